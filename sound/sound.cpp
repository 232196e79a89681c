// The nine operations the show calls, over the settings, the devices, the
// mixer and the timer thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sound_internal.h"
#include "sound_retrace.h"

namespace snd {
namespace {

bool initialised = false;
bool frame_sync = false;  // the frame timer was asked to keep step with the display
// Far beyond anything mixed ahead, short enough that samples in it fit 64 bits.
constexpr int64_t record_status_ahead_ns = 1'000'000'000'000;
std::string device_name;  // "null" or the SDL driver; "" when closed
std::string open_path;    // the library behind the open card
std::string last_lost;    // why the last card opened was dropped, "" when it kept pace

// The cards that speak to their server or device through a library of their
// own, so that the latency is asked of it; the rest go through SDL.
bool output_usable(const std::string& driver)
{
    quiet_stderr quiet;
    if (driver == "pulseaudio")
        return pulse_card_usable(false);
    if (driver == "pipewire")
        return pulse_card_usable(true) || sdl_card_usable(driver);
    if (driver == "alsa")
        return alsa_card_usable();
    return sdl_card_usable(driver);
}

bool output_open(const std::string& driver, const out_format& f)
{
    quiet_stderr quiet;
    open_path = "libpulse";
    if (driver == "pulseaudio")
        return pulse_open(false, f);
    if (driver == "pipewire" && pulse_open(true, f))
        return true;
    open_path = "libasound";
    if (driver == "alsa")
        return alsa_open(f);
    open_path = "SDL";
    return sdl_open(driver, f);
}

void output_close()
{
    pulse_close();
    alsa_close();
    sdl_close();
    open_path.clear();
}

// Once the show has ended, one line says that the music went on without the card.
void report_lost_card()
{
    if (!last_lost.empty())
        std::fprintf(stderr, "--[ Sound: %s; the music went on in real time without it.\n",
                     last_lost.c_str());
    last_lost.clear();
}

}  // namespace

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

    mixer_open(f);
    const std::string& driver = record_selected() ? std::string() : card_list()[size_t(c.card)].driver;
    const bool card_opened = !driver.empty() && output_open(driver, f);
    if (card_opened) {
        device_name = driver;
        null_watch(f);
    } else if (record_selected()) {
        record_open();
        device_name = "record";
    } else {
        null_open(f);
        device_name = "null";
    }
    // The recorder's clock runs the ticks itself (sound_record.h).
    timer_start(!record_is_open());
    initialised = true;
    // A program that ends through exit() while the sound is open (the
    // unpacker does on a damaged file) must not leave the threads running
    // into the teardown of the objects they use.
    static const bool closes_at_exit = std::atexit([] {
                                           snd_close();
                                           report_lost_card();
                                       }) == 0;
    (void)closes_at_exit;
    // A card that would not open is a failure, though everything runs silently.
    return driver.empty() || card_opened;
}

snd_module* snd_load_module(const char* file_name) { return player_load(file_name); }

snd_module* snd_load_module_bytes(const void* bytes, size_t size)
{
    if (!bytes)
        return nullptr;
    const auto* b = static_cast<const uint8_t*>(bytes);
    return player_load_bytes(std::vector<uint8_t>(b, b + size));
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
    int64_t deadline = 0, period = 0;
    int64_t ahead = 0;
    if (frame_sync && timer_next_tick(&deadline, &period))
        ahead = std::max<int64_t>(0, deadline - clock_now_ns()) + period / 2;
    return player_status(handle, status, ahead);
}

bool snd_close()
{
    // The timer first, so that no callback of the show runs after this.
    timer_stop();
    if (initialised)
        last_lost = mixer_lost_reason();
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

std::string snd_output_library() { return initialised ? (device_name == "null" ? "none" : open_path) : ""; }

std::string snd_card_dropped() { return initialised ? mixer_lost_reason() : last_lost; }

double snd_output_latency_ms() { return player_latency_ms(); }
