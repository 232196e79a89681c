// The silent card in the page: a browser interval mixes and throws the sound
// away at the pace a real card would take it, so that the music still moves
// on in real time. Beside a real card nothing watches it: the page's audio
// output is the browser's, which keeps its pace while the page lives (and
// before the first key it is held, as the music is).
#include <emscripten.h>
#include <emscripten/eventloop.h>

#include <algorithm>
#include <vector>

#include "sound_output.h"

namespace snd {
namespace {

// A buffer every 40 ms, as the native silent card mixes.
constexpr int ticks_per_second = 25;

int interval = 0;
out_format format;
int64_t start = 0;
int64_t mixed = 0;  // frames mixed since start
std::vector<uint8_t> buffer;

// Mixes up to the clock's now: an interval that came late catches up, but
// never by more than a second (a page that was held in the background).
void mix_due(void*)
{
    const int64_t due = (clock_now_ns() - start) * format.rate / 1'000'000'000;
    if (due - mixed > format.rate)
        mixed = due - format.rate;
    while (mixed < due) {
        const int frames = int(std::min<int64_t>(due - mixed, format.rate / ticks_per_second));
        mixer_fill(buffer.data(), frames, 0);
        mixed += frames;
    }
}

}  // namespace

bool null_open(const out_format& f)
{
    null_close();
    format = f;
    buffer.assign(size_t(f.rate / ticks_per_second + 1) * size_t(f.frame_bytes()), 0);
    start = clock_now_ns();
    mixed = 0;
    interval = int(emscripten_set_interval(mix_due, 1000.0 / ticks_per_second, nullptr));
    return true;
}

// Nothing to start beside the page's audio: the card plays on by itself.
bool null_watch(const out_format&) { return true; }

void null_close()
{
    if (interval)
        emscripten_clear_interval(interval);
    interval = 0;
}

}  // namespace snd
