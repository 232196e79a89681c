// What the files of the display driver share among themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display.h"

namespace dsp {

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
// What may change the next frame, counted: drawings ended, palettes set,
// waits for a retrace begun. note_news counts one more and wakes an idle
// scan-out thread.
void note_news();
uint64_t scanout_news();
// Idle while nothing is new since `seen` and nobody waits for a retrace: the
// descriptor that becomes readable with the next piece of news, or -1 when
// there is news already (no idling then). idle_end after every idle_begin
// that returned a descriptor.
int idle_begin(uint64_t seen);
void idle_end();

// ---- scanout.cpp: the thread
// False (with the reason) when the window cannot be opened.
bool scanout_start(uint32_t memory_only_rate_mhz, std::string* why);
// One scan-out now, on the caller's thread, at the clock's moment `when`.
void scanout_once(int64_t when);
void scanout_stop();
void scanout_freeze();
bool frozen();

struct retrace_verdict;

// ---- sdl_window.cpp: the window, on the scan-out thread only
// Makes the window, hidden.
bool window_open(std::string* why);
// Shows it, black.
void window_reveal();
// Where the display reports a rate: a renderer that presents with the
// display, measured with black presents (their return moments in `stamps`).
// True when the presents follow the display's retrace: the window then
// presents through window_present. Otherwise the window is one as
// window_open makes it, on the screen, and presents through window_show.
bool window_try_synchronised(uint32_t nominal_mhz, retrace_verdict* verdict, std::vector<int64_t>* stamps);
// Presents a frame and returns once the display took it. With `draw`, the
// snapshot goes into it first if it differs from what the window shows
// (*changed, and the time that took in *work_ns). False when the window is
// lost.
bool window_present(const uint8_t* pixels, const display_rgb* palette, uint64_t palette_gen, bool draw,
                    bool* changed, int64_t* work_ns);
void window_close();
// The refresh rate of the display the window is on, milli-hertz, 0 unknown.
uint32_t window_rate_mhz();
void window_pump();
// The descriptor that the window's events arrive on, -1 where there is none
// to wait on; readable once an event is waiting after window_pump.
int window_event_fd();
// The window needs a frame drawn anew (it was shown, exposed or resized).
bool window_needs_frame();
// Shows the snapshot if it differs from what the window shows. True when it
// presented.
bool window_show(const uint8_t* pixels, const display_rgb* palette, uint64_t palette_gen);
void window_geometry(display_stats* s);

// ---- keys, close, loss (driver.cpp)
void note_key();
void note_close();

}  // namespace dsp
