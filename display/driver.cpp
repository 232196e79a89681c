// The driver as Allegro sees it: a linear 8-bit screen over memory of its own,
// a palette hook and a retrace hook. Everything else Allegro does itself.
#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "display_internal.h"
#include "time_source.h"

namespace dsp {
namespace {

// A VGA card's retrace came 70 times a second, and Allegro's fades take one
// retrace per step on that assumption. Waits for the retrace keep that pace
// on displays of any rate (each still ends on a scan-out), so that a fade
// lasts as long at 144 Hz as at 60.
constexpr int64_t vga_retrace_ns = 1'000'000'000 / 70;

uint32_t memory_only_rate = 0;
uint32_t measured_rate = 0;
std::atomic<bool> active{false};
std::atomic<bool> key_seen{false}, close_seen{false}, lost_seen{false};
std::atomic<display_lost_handler> lost_handler{nullptr};
std::once_flag lost_once;
int64_t last_retrace_wait = 0;  // main thread only
// Allegro loads its default palette right after the mode is set. A VGA card
// after a mode set shows black until the program sets colours of its own, and
// the script draws its first picture before its first fade: under the
// library's colours that picture would flash up before the fade begins.
bool mode_fresh = false;  // main thread only

GFX_DRIVER* self();

// The screen's own bank hooks. Allegro's drawing routines ask the bitmap for
// each line they write and tell its vtable when they are done (on a linear
// screen the answer is just the line), so the screen learns when it was drawn
// on, and the scan-out need not compare a screen that nobody touched.
GFX_VTABLE screen_vtable;

uintptr_t screen_write_bank(BITMAP* b, int line)
{
    note_line_drawn();
    return reinterpret_cast<uintptr_t>(b->line[line]);
}

void screen_unwrite_bank(BITMAP*) { note_drawing_done(); }

BITMAP* driver_init(int w, int h, int v_w, int v_h, int color_depth)
{
    if (w != display_width || h != display_height || color_depth != 8 || (v_w && v_w != w) ||
        (v_h && v_h != h)) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "this driver gives 640x480 at 8 bits only");
        return nullptr;
    }
    clear_memory();
    reset_palette();
    key_seen = close_seen = lost_seen = false;
    std::string why;
    if (!scanout_start(memory_only_rate, &why)) {
        std::string line = "SDL video: " + why;
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, line.c_str());
        return nullptr;
    }
    GFX_DRIVER* d = self();
    d->w = w;
    d->h = h;
    d->linear = TRUE;
    d->vid_mem = display_width * display_height;
    BITMAP* b = _make_bitmap(w, h, reinterpret_cast<uintptr_t>(memory()), d, 8, display_width);
    if (!b) {
        scanout_stop();
        return nullptr;
    }
    screen_vtable = *b->vtable;
    screen_vtable.unwrite_bank = reinterpret_cast<void*>(&screen_unwrite_bank);
    b->vtable = &screen_vtable;
    b->write_bank = reinterpret_cast<void*>(&screen_write_bank);
    last_retrace_wait = 0;
    mode_fresh = true;
    active = true;
    driver_hold_background(true);
    return b;
}

void driver_exit(BITMAP*)
{
    if (active)
        driver_hold_background(false);
    active = false;
    scanout_stop();
}

void driver_vsync() { wait_next_scanout(); }

void driver_set_palette(const RGB* p, int from, int to, int retracesync)
{
    if (mode_fresh) {
        mode_fresh = false;
        if (from == 0 && to == 255 && std::equal(p, p + 256, default_palette, [](const RGB& a, const RGB& b) {
                return a.r == b.r && a.g == b.g && a.b == b.b;
            }))
            return;
    }
    if (retracesync) {
        // Back-to-back waits (the steps of a fade) keep to the VGA's pace;
        // after a pause the next retrace is the next scan-out.
        const int64_t now = clock_now_ns();
        const int64_t paced = last_retrace_wait + vga_retrace_ns;
        const int64_t target = paced + vga_retrace_ns > now ? paced : now;
        wait_scanout_at(target);
        last_retrace_wait = target;
    }
    static_assert(sizeof(RGB) == 4);
    display_rgb entries[256];
    for (int i = from; i <= to && i < 256; ++i)
        entries[i] = {uint8_t(p[i].r), uint8_t(p[i].g), uint8_t(p[i].b)};
    set_palette(entries, from, to);
}

GFX_DRIVER driver = {
    AL_ID('S', 'H', 'O', 'W'),
    empty_string,
    empty_string,
    "Show screen",
    driver_init,
    driver_exit,
    nullptr,  // scroll
    driver_vsync,
    driver_set_palette,
    nullptr,
    nullptr,
    nullptr,  // request_scroll, poll_scroll, enable_triple_buffer
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // video bitmaps
    nullptr,
    nullptr,  // system bitmaps
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // mouse
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // drawing_mode, save/restore_video_state, set_blender_mode
    nullptr,  // fetch_mode_list
    display_width,
    display_height,
    TRUE,  // linear
    0,
    0,
    display_width* display_height,
    0,
    FALSE,  // windowed
};

GFX_DRIVER* self() { return &driver; }

}  // namespace

GFX_DRIVER* driver_record() { return &driver; }

uint32_t measured_refresh() { return measured_rate; }

void note_key() { key_seen.store(true, std::memory_order_release); }
void note_close() { close_seen.store(true, std::memory_order_release); }

}  // namespace dsp

void display_install()
{
    dsp::driver.name = dsp::driver.desc = get_config_text("Show screen");
    dsp::driver_register(&dsp::driver);
}

void display_use_refresh(uint32_t mhz) { dsp::measured_rate = mhz; }

bool display_active() { return dsp::active.load(std::memory_order_acquire); }

bool display_key_waiting()
{
    return dsp::key_seen.load(std::memory_order_acquire) || dsp::close_seen.load(std::memory_order_acquire) ||
        dsp::lost_seen.load(std::memory_order_acquire);
}

void display_freeze() { dsp::scanout_freeze(); }

void display_on_lost(display_lost_handler handler) { dsp::lost_handler.store(handler); }

void display_report_lost(const char* why)
{
    dsp::lost_seen.store(true, std::memory_order_release);
    if (display_lost_handler h = dsp::lost_handler.load())
        std::call_once(dsp::lost_once, [&] { h(why ? why : ""); });
}

void display_use_memory_only(uint32_t rate_mhz) { dsp::memory_only_rate = rate_mhz; }
