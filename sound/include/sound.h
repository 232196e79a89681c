// The sound system as the show sees it: nine operations, called from the
// show's main thread in the order below, none of whose results the show
// needs to look at. Behind them: a module player (libxmp), an output device
// (one of SDL's audio drivers, or none) and a timer thread that stands for
// the timer interrupt and drives the show's frame clock.
#pragma once

#include <cstddef>
#include <cstdint>

// The play status, five fields in this order. The show reads position and row.
struct play_status {
    int32_t position;    // index into the song's order list, from 0
    int32_t pattern;     // pattern played at that position
    int32_t row;         // row within that pattern, from 0
    int32_t sync_value;  // last sync value given by the module, -1 before any
    int32_t loop_count;  // how often the song has gone back to its restart position
};

struct snd_module;                // a loaded module; owned by the sound system
using snd_callback = void (*)();  // a timer callback: no arguments, no result

// 1. Every setting back to its default; the default card is the best one found.
bool snd_startup();

// 2. The full-screen 80x25 configuration menu. Keys come from the terminal,
// as the console's getch() gives them. True when accepted, false when left with Esc (or end of input);
// the choices made stay in force either way. Ends on a blank grey-on-black
// screen with the cursor top left.
bool snd_config();

// 3. The display's refresh rate in milli-hertz, or 0 when there is no display,
// no stable reading, or it lies outside 35-250 Hz.
uint32_t snd_measure_refresh();

// 4. Opens the chosen card (silent output when it cannot be opened) and starts
// the timer thread. False only when the sound system cannot run at all (no
// thread or no memory could be had for it): then nothing of it runs.
bool snd_init();

// 5. Loads a module file (XM, S3M, IT or MOD by its first 48 bytes);
// nullptr on failure. The module lives until snd_close().
snd_module* snd_load_module(const char* file_name);
// The same from the module's bytes, as a caller that wrote them holds them.
snd_module* snd_load_module_bytes(const void* bytes, size_t size);

// 6. From now on the timer thread calls before_retrace once per period of
// rate_mhz milli-hertz, on absolute deadlines. With sync the ticks are
// aligned to the display's retrace where a retrace source exists. The other
// two callbacks may be nullptr (the show passes nullptr).
bool snd_set_timer(uint32_t rate_mhz, bool sync, snd_callback before_retrace, snd_callback in_retrace,
                   snd_callback after_retrace);

// The clock time at which the timer thread's next tick is due, or 0 where
// that is not known (no tick due, or ticks that something else drives).
int64_t snd_next_tick_ns();

// For the one thread that waits for every tick (the show's beat), called
// once it has slept to snd_next_tick_ns() and whenever it may have missed
// one: runs the tick that is due, unless the timer thread already has. From
// the first call on, the timer thread leaves the ticks to the caller and
// runs one only when the caller has left it untaken for a while. Nothing
// where the caller cannot sleep to a tick (another clock, hosts whose sleeps
// land late, the page).
void snd_take_due_tick();

// For that same thread, before a sleep in which it waits for no tick: the
// timer thread runs none until `until` (and a while after it, as above), and
// the caller runs the one then due when it is back (snd_take_due_tick); the
// ticks in between are passed over, as a late tick's are. Nothing where
// snd_take_due_tick does nothing.
void snd_pause_ticks(int64_t until);

// For that same thread, after it has read the status of playback `handle`:
// where the ticks to come cannot read another row than it has just read,
// the clock time at which the last of them is due, the one before the tick
// whose status may differ; a thread with nothing to do until the row changes
// may sleep to it (with the ticks paused) in place of waking for each. 0
// where that is not sure or not worth it, and wherever snd_take_due_tick
// does nothing. Never more than a tenth of a second on: a key waits no
// longer than that.
int64_t snd_steady_until(uint32_t handle);

// 7. Starts playing a module; with loop on the song goes on at its restart
// position after its last position. Gives a handle 1-16, or 0 on failure.
uint32_t snd_play(snd_module* module, bool loop);

// 8. Fills status for the music heard now (the samples leaving the device,
// not the ones just mixed); once the frame timer keeps step with the display,
// for the music heard in the middle of the frame after the next tick, where a
// picture drawn after that tick shows. True on success; on failure status is
// untouched.
bool snd_get_status(uint32_t handle, play_status* status);

// 9. Stops every playback, closes the device and stops the timer thread; no
// callback runs after it returns.
bool snd_close();
