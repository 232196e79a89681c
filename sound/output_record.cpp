// The recorder's card: the mixer is asked for sound only when the recorder
// wants a frame's samples, never by a device or a thread.
#include <atomic>

#include "sound_internal.h"
#include "sound_record.h"

namespace snd {
namespace {

std::atomic<bool> selected{false};
std::atomic<bool> open_{false};

}  // namespace

bool record_selected() { return selected.load(); }

void record_open() { open_.store(true); }

void record_close() { open_.store(false); }

bool record_is_open() { return open_.load(); }

}  // namespace snd

using namespace snd;

void snd_record_select(bool on) { selected.store(on); }

bool snd_record_mix(void* out, int frames)
{
    if (!record_is_open() || frames < 0)
        return false;
    // Nothing sits in a device ahead of these samples.
    mixer_fill(static_cast<uint8_t*>(out), frames, 0);
    return true;
}

bool snd_record_tick(int64_t next_deadline) { return record_is_open() && timer_tick_now(next_deadline); }
