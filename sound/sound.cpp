// The nine operations the show calls, over the settings, the devices, the
// mixer and the timer thread.
#include <fcntl.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0  // Windows: no descriptor is inherited unless asked for
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "sound_output.h"
#include "sound_retrace.h"

namespace snd {
namespace {

bool initialised = false;
bool frame_sync = false;  // the frame timer was asked to keep step with the display
// Far beyond anything mixed ahead, short enough that samples in it fit 64 bits.
constexpr int64_t record_status_ahead_ns = 1'000'000'000'000;
std::string device_name;  // "null" or the SDL driver; "" when closed
std::string last_lost;    // why the last card opened was dropped, "" when it kept pace
mixer_absence last_away;  // the last card opened: how often it was away

const output* open_output = nullptr;  // the record that plays, nullptr when closed

// A card is every record of its name: it counts as usable when one of them
// opens its default device, and it plays through the first that opens.
bool output_usable(const std::string& name)
{
    quiet_stderr quiet;
    for (const output* o : outputs())
        if (name == o->name && o->present(o->name) && o->probe(o->name))
            return true;
    return false;
}

bool output_open(const std::string& name, const out_format& f)
{
    quiet_stderr quiet;
    for (const output* o : outputs()) {
        if (name == o->name && o->present(o->name) && o->open(o->name, f)) {
            open_output = o;
            return true;
        }
    }
    return false;
}

void output_close()
{
    if (open_output)
        open_output->close();
    open_output = nullptr;
}

// Once the show has ended, one line says that the music went on without the
// card, and for how long.
void report_lost_card()
{
    if (last_away.times > 0)
        std::fprintf(stderr,
                     "--[ Sound: %s; the sound was away %d %s, %.1f s in all, and the music went on in real "
                     "time without it.\n",
                     last_away.why.c_str(), last_away.times, last_away.times == 1 ? "time" : "times",
                     double(last_away.ns) / 1e9);
    last_away = {};
}

}  // namespace

quiet_stderr::quiet_stderr()
{
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null_fd >= 0)
        ::dup2(null_fd, 2);
    if (null_fd >= 0)
        ::close(null_fd);
}

quiet_stderr::~quiet_stderr()
{
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
}

bool card_usable(const std::string& driver) { return output_usable(driver); }

}  // namespace snd

using namespace snd;

bool snd_startup()
{
    reset_settings();
    return true;
}

bool snd_init()
{
    if (initialised)
        return true;
    if (!settings_ready())
        reset_settings();
    const choices c = current_choices();
    const quality_entry& q = quality_list()[size_t(c.quality)];
    const mode_entry& m = mode_list()[size_t(c.mode)];
    out_format f;
    f.rate = q.rate;
    f.interp = q.interp;
    f.bits = m.bits;
    f.channels = m.channels;

    // Whatever the card does, the music needs the silent card's thread (alone,
    // or as the watch beside a real card) and the timer's: without either
    // the show cannot keep time, and nothing of the sound system is left
    // running.
    try {
        mixer_open(f);
        bool running = false;
        if (record_selected()) {
            record_open();
            device_name = "record";
            running = true;
        } else {
            const std::string& card = card_list()[size_t(c.card)].driver;
            if (!card.empty() && output_open(card, f)) {
                device_name = card;
                running = null_watch(f);
            } else {
                device_name = "null";
                running = output_open("", f);
            }
        }
        // The recorder's clock runs the ticks itself (sound_record.h).
        if (!running || !timer_start(!record_is_open())) {
            snd_close();
            return false;
        }
    } catch (const std::bad_alloc&) {
        snd_close();
        return false;
    }
    initialised = true;
    // A program that ends through exit() while the sound is open (the
    // unpacker does on a damaged file) must not leave the threads running
    // into the teardown of the objects they use.
    static const bool closes_at_exit = std::atexit([] {
                                           snd_close();
                                           report_lost_card();
                                       }) == 0;
    (void)closes_at_exit;
    return true;
}

snd_module* snd_load_module(const char* file_name) { return player_load(file_name); }

snd_module* snd_load_module_bytes(const void* bytes, size_t size)
{
    if (!bytes)
        return nullptr;
    const auto* b = static_cast<const uint8_t*>(bytes);
    try {
        return player_load_bytes(std::vector<uint8_t>(b, b + size));
    } catch (const std::bad_alloc&) {
        return nullptr;  // the copy itself found no room
    }
}

bool snd_set_timer(uint32_t rate_mhz, bool sync, snd_callback before_retrace, snd_callback in_retrace,
                   snd_callback after_retrace)
{
    if (!initialised || !timer_set(rate_mhz, sync, before_retrace, in_retrace, after_retrace))
        return false;
    frame_sync = sync;
    return true;
}

uint32_t snd_play(snd_module* module, bool loop) { return initialised ? player_play(module, loop) : 0; }

namespace {

// How far after `now` the status looks: with a frame timer that keeps step
// with the display, to the middle of the frame after the next tick (below);
// 0 otherwise. `period` gets the timer's, where there is one.
int64_t status_ahead_ns(int64_t now, int64_t* period = nullptr)
{
    int64_t deadline = 0, p = 0;
    if (!frame_sync || !timer_next_tick(&deadline, &p))
        return 0;
    if (period)
        *period = p;
    return std::max<int64_t>(0, deadline - now) + p / 2;
}

}  // namespace

// With a frame timer that keeps step with the display, what a program draws
// after the status and the next tick is on the screen during the frame that
// follows that tick: the status names the music heard in the middle of it, so
// that a row is shown on the frame nearest to where it is heard.
bool snd_get_status(uint32_t handle, play_status* status)
{
    if (!initialised)
        return false;
    // The recorder mixes each frame's sound at the tick before that frame, and
    // what is drawn after the next tick shows for the whole frame: the status
    // names the last sample mixed (player_status looks no further), the end
    // of the frame in which a row that starts in it first shows.
    if (record_is_open())
        return player_status(handle, status, record_status_ahead_ns);
    return player_status(handle, status, status_ahead_ns(clock_now_ns()));
}

namespace {

// Before the first tick whose status may name another row, by this much:
// the listener moves on a little faster than the clock where a device's
// reports say it holds less than before, and the retraces the ticks follow
// are not exactly a period apart.
constexpr int64_t steady_margin_ns = 5'000'000;
// The longest the thread that asks is told it may sleep: its keys wait as
// long.
constexpr int64_t steady_most_ns = 100'000'000;

}  // namespace

int64_t snd_steady_until(uint32_t handle)
{
    if (!initialised || !frame_sync || record_is_open() || !timer_beat_may_take())
        return 0;
    // From the moment the next tick's status names, as snd_get_status reads
    // it; tick k after it names k periods later.
    int64_t period = 0;
    const int64_t due = snd_next_tick_ns(), ahead = status_ahead_ns(clock_now_ns(), &period);
    if (due <= 0 || period <= 0)
        return 0;
    const int64_t steady = std::min(player_steady_ns(handle, ahead), steady_most_ns) - steady_margin_ns;
    if (steady <= 0)
        return 0;
    // The first tick whose moment may be past the change; the one before it
    // is the last that is sure to read the same row. Worth a sleep only past
    // the next tick, which the caller waits for anyway.
    const int64_t first_unsure = (steady + period - 1) / period;
    return first_unsure < 2 ? 0 : due + (first_unsure - 1) * period;
}

bool snd_close()
{
    // The timer first, so that no callback of the show runs after this.
    timer_stop();
    if (initialised) {
        last_away = mixer_away();
        last_lost = mixer_lost_reason();
    }
    null_close();
    output_close();
    record_close();
    mixer_close();
    snd_release_display();
    initialised = false;
    frame_sync = false;
    device_name.clear();
    return true;
}

std::string snd_output_device() { return device_name; }

std::string snd_output_library()
{
    if (!initialised)
        return "";
    return device_name == "null" ? "none" : open_output ? open_output->library : "";
}

std::string snd_card_dropped() { return initialised ? mixer_lost_reason() : last_lost; }

double snd_output_latency_ms() { return player_latency_ms(); }
