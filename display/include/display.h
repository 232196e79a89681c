// The show's screen: a graphics driver of its own under Allegro. Like a VGA
// card, the 8-bit 640x480 screen lives in memory with a 256-entry palette of
// 6-bit components, and a scan-out once per display frame shows it, scaled to
// the window with black bars, through SDL2's video. The scan-out is the
// retrace that the sound system's frame timer follows.
#pragma once

#include <cstdint>
#include <string>

constexpr int display_width = 640;
constexpr int display_height = 480;

// ---- for start-up and the console

// After allegro_init: the driver goes first in Allegro's list, so that
// set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) picks it. Where SDL's video
// cannot start, Allegro goes on to its own drivers. The sound system's frame
// timer follows the scan-outs once start-up ties it to display_next_retrace.
void display_install();

// Before set_gfx_mode: the display's refresh rate as start-up measured it, in
// milli-hertz, 0 where it could not be measured. The window's own display
// mode reports whole hertz at best; this reading, finer, is taken where the
// two agree, and stands alone where the window reports none.
void display_use_refresh(uint32_t mhz);

// Instead of allegro_init where no X display is reachable (a Wayland
// desktop): Allegro's system without any display server, with this driver as
// its one graphics driver, whose window is SDL's. False, with the reason,
// where there is no compositor the window can live on, or Allegro could not
// start even so.
bool display_allegro_without_x(std::string* why);

// True while this driver holds Allegro's screen.
bool display_active();

// A key pressed in the show window (modifiers alone and Alt+Enter do not
// count), its close button, or the window lost. Takes nothing.
bool display_key_waiting();

// Before the graphics library shuts down: no scan-out shows anything after
// this, so the window goes with the last picture the script drew.
void display_freeze();

// The window or its X connection was lost. The default is an orderly stop:
// display_key_waiting() turns true. A handler set here is called instead,
// once, on the scan-out thread.
using display_lost_handler = void (*)(const char* why);
void display_on_lost(display_lost_handler handler);
void display_report_lost(const char* why);

// ---- for programs that run the show without a window (the video recorder)

// One 6-bit palette entry, as the VGA's DAC holds it.
struct display_rgb {
    uint8_t r, g, b;
};

// Before set_gfx_mode: no window at all, the screen is only memory. On the
// real clock the scan-outs run by themselves at rate_mhz milli-hertz. On a
// clock of the program's own (clock_use) they run only when the program calls
// display_scan_out, on the frames of the clock's frame grid, and a wait for
// the retrace is a wait on the clock for the next frame's moment. 0 puts the
// window back.
void display_use_memory_only(uint32_t rate_mhz);

// With a clock of the program's own: one scan-out now (the hook runs on the
// caller's thread), as the frame that begins at `when`.
void display_scan_out(int64_t when);

// Called once per scan-out on the scan-out thread with the screen and the
// palette in force at that moment (the palette is in 6-bit components).
// `when` is the scan-out's moment on the clock. nullptr removes the hook.
using display_scanout_hook = void (*)(const uint8_t* pixels, const display_rgb* palette, int64_t when);
void display_on_scanout(display_scanout_hook hook);

// The screen memory (640 x 480 bytes, row after row) and a copy of the
// palette in force, for a program that looks between scan-outs.
const uint8_t* display_memory();
void display_palette(display_rgb out[256]);

// ---- the retrace

// The clock time of the first scan-out after `after`, or 0 while no scan-out
// runs. Safe from any thread.
int64_t display_next_retrace(int64_t after);

// The scan-out rate in force, in milli-hertz (0 while none runs).
uint32_t display_rate_mhz();

// True while the scan-outs follow the display's own retrace: the presents
// were measured at start-up to wait for it. False where they run from the
// clock at the display's rate.
bool display_synchronised();
// What that measurement found, in words (empty before the first mode set).
std::string display_sync_note();

// What the scan-out has done since the mode was set, for benchmarks.
struct display_stats {
    int64_t scanouts = 0;     // frames scanned out (a still picture's frames, slept through, count)
    int64_t wakes = 0;        // of those, the ones that the scan-out thread looked at
    int64_t presents = 0;     // of those, the ones that changed the picture
    int64_t max_gap_ns = 0;   // longest time between two presented frames...
    int64_t last_gap_ns = 0;  // ...and the last such gap
    int64_t convert_ns = 0;   // time spent converting and uploading, in all
    int64_t comparisons = 0;  // scan-outs that compared the screen line by line with the window
    int64_t kept_copies = 0;  // presents copied from a kept scaled picture instead of scaled
    int window_w = 0, window_h = 0;
    int picture_x = 0, picture_y = 0, picture_w = 0, picture_h = 0;
    bool fullscreen = false;
};
// With reset_gap the longest gap starts again from zero after this reading.
display_stats display_read_stats(bool reset_gap = false);
