// What the files of the sound system share among themselves.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sound.h"
#include "sound_info.h"
#include "time_source.h"

namespace snd {

// ---- settings.cpp: the cards, qualities and modes, and the choices in force
struct card_entry {
    std::string driver;  // SDL driver name, "" for No Sound
    std::string label;
};
struct quality_entry {
    int rate;
    int interp;  // XMP_INTERP_*
    const char* label;
};
struct mode_entry {
    int bits;
    int channels;
    const char* label;
};
struct choices {
    int card = 0, quality = 0, mode = 0;
};

const std::vector<card_entry>& card_list();
const std::vector<quality_entry>& quality_list();
const std::vector<mode_entry>& mode_list();
choices current_choices();
void set_choices(const choices& c);
void reset_settings();  // rebuilds the card list and picks the best card
bool settings_ready();

// ---- the output format every device is opened with
struct out_format {
    int rate = 44100;
    int channels = 2;
    int bits = 16;
    int interp = 1;
    int frame_bytes() const { return channels * bits / 8; }
};

// ---- player.cpp: modules, playbacks and the mixer that feeds a device
void mixer_open(const out_format& f);
// Fills out with frames of the device's format. latency_frames: how many
// frames the device still holds before this buffer starts to sound. False
// once the device has been dropped (out is silence): an output whose device
// could take sound faster than real time then waits out the buffer's length
// itself (wait_out_buffer), so that it writes no more than real time's worth.
bool mixer_fill(uint8_t* out, int frames, int latency_frames);
void wait_out_buffer(int frames, int rate);
// The music clock's keeper. An output whose device has gone away says so (why
// is kept for the line printed at the end). The watch asks, every few
// milliseconds, whether the device has stalled or raced: once it has, the
// device gets only silence and the watch mixes in its place through
// mixer_fill_fallback, with the latency given, so that the music goes on
// from the frame the listener was at, in real time, until a device that
// stalled asks for sound again and is taken up where the music is then.
// The pace is judged only once mixer_watch has said that a watch runs.
void mixer_device_lost(const char* why);
void mixer_watch();
bool mixer_take_over(int* latency_frames);
// False, and nothing mixed, once the device has been taken up again.
bool mixer_fill_fallback(uint8_t* out, int frames, int latency_frames);
std::string mixer_lost_reason();  // "" while the device keeps pace
// Why the device was first dropped, how often and for how long in all
// (until now if it is still away).
struct mixer_absence {
    std::string why;
    int times = 0;
    int64_t ns = 0;
};
mixer_absence mixer_away();
void mixer_close();  // frees every playback and module; the device must be stopped
bool mixer_is_open();
snd_module* player_load(const char* file_name);
snd_module* player_load_bytes(std::vector<uint8_t> bytes);
uint32_t player_play(snd_module* module, bool loop);
// ahead_ns: the status of the music heard that much after now.
bool player_status(uint32_t handle, play_status* status, int64_t ahead_ns = 0);
// How long from that moment on the status is sure to name the same row, as
// far as the music mixed and the length of its row tell; 0 where nothing
// is sure (nothing heard yet, a row that may end at once).
int64_t player_steady_ns(uint32_t handle, int64_t ahead_ns);
double player_latency_ms();

// ---- output_sdl.cpp / output_null.cpp: the devices
// While one lives, stderr goes nowhere: the libraries behind the cards report
// a missing card or server there by themselves (ALSA, libpulse, sndio) and SDL
// logs its disk driver, but a card that is not there must stay silent. Used on
// the main thread while the cards are looked for and opened.
class quiet_stderr {
public:
    quiet_stderr();
    ~quiet_stderr();
    quiet_stderr(const quiet_stderr&) = delete;
    quiet_stderr& operator=(const quiet_stderr&) = delete;

private:
    int saved_ = -1;
};

// sound.cpp: a card counts as usable when its default device opens, through
// the output it will be played on.
bool card_usable(const std::string& driver);
// The silent card's thread: alone (No Sound) or watching a real card and
// standing in for it when it fails. False when no thread could be had.
bool null_open(const out_format& f);
bool null_watch(const out_format& f);
void null_close();
// The frame timer's thread, on each tick: the watch's look at the card, taken
// there so that the watch's own thread need not wake for it; and when the
// ticks stop, the watch looks by itself again.
void null_watch_look();
void null_watch_ticks_end();

// A thread may not be had (a limit on processes, no room for its stack):
// false then, and the caller goes on without it.
template <class... Args> bool start_thread(std::thread& t, Args&&... args) noexcept
{
    try {
        t = std::thread(std::forward<Args>(args)...);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- output_record.cpp: the recorder's card (sound_record.h)
bool record_selected();
void record_open();
void record_close();
bool record_is_open();

// ---- timer.cpp: the thread that stands for the timer interrupt
// Without a thread, the ticks come only from timer_tick_now. False when the
// thread could not be started.
bool timer_start(bool with_thread = true);
bool timer_set(uint32_t rate_mhz, bool sync, snd_callback before, snd_callback in, snd_callback after);
void timer_stop();
// The deadline of the next tick and the period, in clock_now_ns() time; false
// while no tick is due.
bool timer_next_tick(int64_t* deadline, int64_t* period);
// Whether a thread that waits for the ticks may run them itself (the real
// clock, on a host whose sleeps land close to their deadline).
bool timer_beat_may_take();
// For a timer started without a thread: one tick now, the next at next_deadline.
bool timer_tick_now(int64_t next_deadline);

// ---- timer_setup.cpp: what the frame timer does at a tick, and when the
// next one is, alike with a thread (timer.cpp) and in the page (timer_web.cpp)
struct timer_setup {
    int64_t period_ns = 0;
    bool sync = false;
    snd_callback before = nullptr, in = nullptr, after = nullptr;
};
timer_setup timer_setup_for(uint32_t rate_mhz, bool sync, snd_callback before, snd_callback in,
                            snd_callback after);
// One tick: the callbacks in their order.
void timer_fire(const timer_setup& s);
// The deadline one period after `deadline`, or, when that is not after `now`,
// the next one that is: a late tick is not made up.
int64_t timer_deadline_after(int64_t deadline, int64_t period, int64_t now);

}  // namespace snd
