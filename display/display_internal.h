// What the files of the display driver share among themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display.h"

struct GFX_DRIVER;

namespace dsp {

// ---- driver.cpp: the graphics driver's record, for Allegro's driver list
GFX_DRIVER* driver_record();

// ---- driver_*.cpp: Allegro's side of the driver on each system
// The driver first in Allegro's list, so that GFX_AUTODETECT picks it.
void driver_register(GFX_DRIVER* driver);
// While the driver holds the screen, Allegro's own background work (which
// it has no use for) held off, or let go again.
void driver_hold_background(bool hold);

// ---- screen.cpp: the memory, the palette and the moments of the scan-outs
uint8_t* memory();
void clear_memory();
// Allegro's routines about to write a line of the screen, and done writing.
void note_line_drawn();
void note_drawing_done();
// How many drawings have ended; *under_way when one has begun and not ended.
// A screen read after this call holds every drawing counted.
uint64_t drawings_done(bool* under_way);
void set_palette(const display_rgb* entries, int from, int to);
// The palette in force and how often it has changed.
uint64_t read_palette(display_rgb out[256]);
void reset_palette();

// Scan-outs as the waiting side sees them.
// A retrace: its frame is read a moment later. True when someone was waiting
// for it (and may now draw into that frame).
bool scanout_done(int64_t when);
void scanouts_stopped();  // wakes every waiter for good
void scanouts_started(bool by_clock);
void wait_next_scanout();
// Returns at the first retrace at or after `moment`, before its frame is read.
void wait_scanout_at(int64_t moment);
bool scanouts_running();
// Threads waiting for a retrace now.
int retrace_waiters();

// ---- wake.cpp: the scan-out thread's sleep while nothing is new
// What may change the next frame, counted: drawings ended, palettes set,
// waits for a retrace begun. note_news counts one more and wakes a sleeping
// scan-out thread.
void note_news();
uint64_t scanout_news();
// Sleeps until `until` on the clock, unless something is new since `seen` or
// somebody waits for a retrace; with `window_events`, also until an event of
// the window arrives (the window open, window_events_waitable()).
void sleep_until_news(uint64_t seen, int64_t until, bool window_events);

// ---- scanout.cpp: the thread
// False (with the reason) when the window cannot be opened.
bool scanout_start(uint32_t memory_only_rate_mhz, std::string* why);
// One scan-out now, on the caller's thread, at the clock's moment `when`.
void scanout_once(int64_t when);
void scanout_stop();
void scanout_freeze();
bool frozen();

// ---- scanout_frames.cpp: the frames' arithmetic and counts, alike for the
// scan-out thread (scanout.cpp) and the page's frame callback (scanout_web.cpp)
// The first frame after `after` on the frames at base + k * period, k >= 0;
// 0 without frames (no base or no period).
int64_t frame_after(int64_t base, int64_t period, int64_t after);
// The rate of frames `period` apart, in millihertz, rounded.
uint32_t frame_rate_mhz(int64_t period);
// A frame put on the screen at t, whose conversion took work_ns: counted,
// with the gap since the last one (*last_present, which becomes t).
void count_present(display_stats* stats, int64_t* last_present, int64_t t, int64_t work_ns);

struct retrace_verdict;

// ---- window.cpp: the window and its events, on the scan-out thread only
// Makes the window, hidden.
bool window_open(std::string* why);
// Shows it, black.
void window_reveal();
// A window made as window_open makes it takes the place of the one there is
// (which a renderer made its own): on the screen, black, before the old one
// goes.
bool window_replace(std::string* why);
void window_close();
struct SDL_Window* window_handle();
// Paints the window's background black where SDL leaves it to the system.
void window_black_background();
// The refresh rate of the display the window is on, milli-hertz, 0 unknown.
uint32_t window_rate_mhz();
void window_pump();
// The window needs a frame drawn anew (it was shown, exposed, resized or
// toggled); window_frame_drawn once one was.
bool window_needs_frame();
void window_needs_frame_anew();
void window_frame_drawn();
bool window_fullscreen();
// True where SDL's video can sleep until the window's next event and be woken
// from another thread; elsewhere its events are only seen when pumped.
bool window_events_waitable();
// Sleeps until an event of the window waits or window_wake is called, at most
// `ns`. True when an event waits.
bool window_wait_event(int64_t ns);
// From any thread, while the window is open: ends a window_wait_event.
void window_wake();

// ---- changes.cpp: what the window shows, line by line, against the screen
// How far the window is known to show the screen: every drawing up to
// `drawn` (as drawings_done counts them) is in it. Only a comparison of the
// memory itself, read after the count, with no drawing under way, gives one.
struct drawn_mark {
    bool valid = false;
    uint64_t drawn = 0;
};
struct shown_picture {
    uint8_t lines[display_width * display_height];
    uint64_t palette_gen = ~uint64_t(0);
    drawn_mark compared;
    // A screen that nobody drew on is still compared once a second, for
    // writes into its memory that do not go through Allegro's routines.
    int64_t last_comparison = 0;
    int64_t comparisons = 0;  // since the window opened
};
// What a look at the screen found: the lines [lo, hi) to draw, and how far
// the window shows the screen once they are shown.
struct change {
    int lo = 0, hi = 0;
    drawn_mark mark;
};
void forget_shown(shown_picture* shown);
// Which lines of the screen differ from what the window shows: all of them
// after a palette change or with `everything`. False when nothing changed.
bool find_change(shown_picture* shown, const uint8_t* pixels, uint64_t palette_gen, bool everything,
                 change* out);
// The change's lines taken into what the window shows, to be drawn from
// there: what the window gets is then exactly what `shown` holds, even when
// the program draws on the screen while the frame goes out, and such a
// drawing differs from `shown` at the next frame's comparison.
const uint8_t* take_lines(shown_picture* shown, const uint8_t* pixels, const change& c);
// The change is on the screen.
void note_shown(shown_picture* shown, const change& c, uint64_t palette_gen);

// ---- presenters.cpp: the ways a frame reaches the window
// One frame to present: the screen (or a snapshot of it) and the palette in
// force with its generation.
struct frame_in {
    const uint8_t* pixels;
    const display_rgb* palette;
    uint64_t palette_gen;
};
struct frame_out {
    bool changed = false;  // the picture changed
    int64_t work_ns = 0;   // what converting and sending it took
};
struct presenter {
    const char* name;
    // Takes the open window. `nominal_mhz` is the rate the display reports
    // (0 unknown); a presenter that follows the retrace measures its presents
    // against it, their return moments in `stamps`. False, with the verdict
    // saying why, when it cannot present there; the window is then one as
    // window_open makes it, on the screen.
    bool (*open)(uint32_t nominal_mhz, retrace_verdict* verdict, std::vector<int64_t>* stamps);
    // One frame; with `draw`, the frame goes into the window first if it
    // differs from what the window shows. False when the window is lost.
    bool (*present)(const frame_in& frame, bool draw, frame_out* out);
    void (*close)();
    // Each present returns once the display took the frame before it: the
    // returns are the retraces. Otherwise the presents return at once and
    // the frames come from the clock, presented only when they changed.
    bool follows_retrace;
};
// The first presenter, in order of preference, that opens on the window.
const presenter& open_presenter(uint32_t nominal_mhz, retrace_verdict* verdict, std::vector<int64_t>* stamps);
// The window's size, where the picture lies in it, and how often it was
// compared line by line.
void presented_geometry(display_stats* s);

// ---- keys, close, loss, the refresh rate handed down (driver.cpp)
// What display_use_refresh was given: the display's rate, 0 unknown.
uint32_t measured_refresh();
void note_key();
void note_close();

}  // namespace dsp
