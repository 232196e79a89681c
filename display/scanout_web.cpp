// The scan-out in the page: the browser's frame callback is the retrace.
// Once per frame the page calls web_frame, which takes the screen and the
// palette in force as they are at that moment and hands the page the frame
// as RGBA when it changed; the page puts it on its canvas, which the browser
// shows with that frame. There is no scan-out thread: the waits for a
// retrace (screen.cpp's clock-driven path) sleep on the clock until the
// middle of the frame before the one they wait for, so that what they set
// afterwards is there when that frame is taken, as on a VGA card a palette
// set in the vertical blank showed in the frame that followed it.
#include <emscripten.h>

#include <cstring>

#include "display_internal.h"
#include "page_web.h"
#include "time_source.h"

namespace dsp {
namespace {

constexpr uint32_t fallback_rate_mhz = 60000;

bool running = false;
bool frozen_now = false;
display_scanout_hook hook = nullptr;
display_stats stats;
int64_t last_frame = 0;  // the last frame callback's moment, 0 before the first
int64_t period_ns = 0;   // the frames' period, smoothed
int64_t last_present = 0;
uint64_t shown_news = 0;  // the screen's news at the last frame handed over
uint64_t shown_palette = 0;
bool shown_any = false;

alignas(16) uint8_t snapshot[display_width * display_height];
alignas(16) uint32_t rgba[display_width * display_height];

void set_grid()
{
    const int64_t p = period_ns ? period_ns : int64_t(1'000'000'000'000) / fallback_rate_mhz;
    const int64_t origin = last_frame ? last_frame - p / 2 : clock_now_ns();
    clock_set_frame_grid(origin, uint32_t(int64_t(1'000'000'000'000) / p));
}

// A frame's interval, unless the page was held (a hidden tab gets none).
void note_interval(int64_t t)
{
    if (!last_frame || t <= last_frame)
        return;
    const int64_t gap = t - last_frame;
    if (period_ns == 0)
        period_ns = gap;
    else if (gap < period_ns * 3 / 2 && gap > period_ns / 2)
        period_ns += (gap - period_ns) / 16;
}

// The palette's 6-bit components as the recorder expands them, the screen's
// bytes through it.
void convert(const display_rgb* palette)
{
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = uint32_t(palette[i].r * 255 / 63) | uint32_t(palette[i].g * 255 / 63) << 8 |
            uint32_t(palette[i].b * 255 / 63) << 16 | 0xFF000000u;
    const uint8_t* pixels = memory();
    for (int i = 0; i < display_width * display_height; ++i)
        rgba[i] = lut[pixels[i]];
}

// What may change the next frame, counted (wake.cpp's count, without the
// wake: no scan-out thread sleeps in the page).
uint64_t news_count = 0;

}  // namespace

void note_news() { ++news_count; }

uint64_t scanout_news() { return news_count; }

bool scanout_start(uint32_t, std::string*)
{
    if (running)
        return true;
    stats = {};
    last_frame = last_present = 0;
    shown_any = false;
    frozen_now = false;
    running = true;
    set_grid();
    scanouts_started(true);
    web_screen_mode(1);
    web_frames(1);
    return true;
}

void scanout_once(int64_t when)
{
    display_rgb pal[256];
    std::memcpy(snapshot, memory(), sizeof snapshot);
    read_palette(pal);
    scanout_done(when);
    if (hook)
        hook(snapshot, pal, when);
    stats.scanouts++;
    stats.wakes++;
}

void scanout_stop()
{
    if (!running)
        return;
    running = false;
    scanouts_stopped();
    clock_set_frame_grid(0, 0);
    web_frames(0);
    web_screen_mode(0);
}

void scanout_freeze() { frozen_now = true; }

bool frozen() { return frozen_now; }

}  // namespace dsp

// The page's frame callback at t_ms (the page's clock, in milliseconds): the
// frame's RGBA (640x480, 4 bytes a pixel) when the page must put it on the
// canvas, else nullptr.
extern "C" EMSCRIPTEN_KEEPALIVE const uint32_t* web_frame(double t_ms)
{
    using namespace dsp;
    if (!running)
        return nullptr;
    const int64_t t = int64_t(t_ms * 1e6);
    note_interval(t);
    last_frame = t;
    set_grid();
    scanout_done(t);
    display_rgb pal[256];
    const uint64_t palette_gen = read_palette(pal);
    if (hook) {
        std::memcpy(snapshot, memory(), sizeof snapshot);
        hook(snapshot, pal, t);
    }
    stats.scanouts++;
    stats.wakes++;
    const uint64_t news = scanout_news();
    if (frozen_now || (shown_any && news == shown_news && palette_gen == shown_palette))
        return nullptr;
    const double t0 = emscripten_get_now();
    convert(pal);
    shown_news = news;
    shown_palette = palette_gen;
    shown_any = true;
    count_present(&stats, &last_present, t, int64_t((emscripten_get_now() - t0) * 1e6));
    return dsp::rgba;
}

void display_on_scanout(display_scanout_hook h) { dsp::hook = h; }

// The next frame callback's moment after `after`, by the frames' period.
int64_t display_next_retrace(int64_t after)
{
    return dsp::running ? dsp::frame_after(dsp::last_frame, dsp::period_ns, after) : 0;
}

uint32_t display_rate_mhz()
{
    using namespace dsp;
    if (!running || !period_ns)
        return 0;
    return frame_rate_mhz(period_ns);
}

void display_scan_out(int64_t when) { dsp::scanout_once(when); }

// The frames are the browser's own, which follow the display.
bool display_synchronised() { return dsp::running && dsp::period_ns != 0; }

std::string display_sync_note() { return "the page's frames come from the browser's frame callback"; }

display_stats display_read_stats(bool reset_gap)
{
    display_stats s = dsp::stats;
    s.window_w = s.picture_w = display_width;
    s.window_h = s.picture_h = display_height;
    if (reset_gap)
        dsp::stats.max_gap_ns = 0;
    return s;
}
