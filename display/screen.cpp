// The memory of the screen, its palette, and the scan-outs as the drawing
// side waits for them.
#include <atomic>
#include <cstring>
#include <mutex>

#include "display_internal.h"
#include "time_source.h"

namespace dsp {
namespace {

alignas(64) uint8_t screen_memory[display_width * display_height];

std::mutex palette_lock;
display_rgb palette[256];  // under palette_lock
uint64_t palette_gen = 0;  // under palette_lock

std::atomic<uint64_t> scanout_count{0};
std::atomic<int64_t> last_scanout{0};
std::atomic<bool> running{false};
std::atomic<int> waiting{0};  // threads waiting for a retrace now
// No scan-out thread: whoever drives the clock runs the scan-outs, and a wait
// for one is a wait for the frame's moment on the clock.
std::atomic<bool> driven{false};

// Drawing on the screen as Allegro's routines report it: each line they are
// about to write counts in lines_begun, and when a routine is done,
// drawings_ended takes that count. Equal, nothing is being drawn.
std::atomic<uint64_t> lines_begun{0}, drawings_ended{0};

}  // namespace

int retrace_waiters() { return waiting.load(); }

uint8_t* memory() { return screen_memory; }

void note_line_drawn() { lines_begun.fetch_add(1, std::memory_order_seq_cst); }

void note_drawing_done()
{
    drawings_ended.store(lines_begun.load(std::memory_order_relaxed), std::memory_order_release);
    note_news();
}

uint64_t drawings_done(bool* under_way)
{
    const uint64_t ended = drawings_ended.load(std::memory_order_acquire);
    *under_way = lines_begun.load(std::memory_order_acquire) != ended;
    return ended;
}

void clear_memory()
{
    std::memset(screen_memory, 0, sizeof screen_memory);
    note_news();
}

void set_palette(const display_rgb* entries, int from, int to)
{
    {
        std::lock_guard<std::mutex> l(palette_lock);
        for (int i = from; i <= to && i < 256; ++i)
            palette[i] = {uint8_t(entries[i].r & 63), uint8_t(entries[i].g & 63), uint8_t(entries[i].b & 63)};
        ++palette_gen;
    }
    note_news();
}

uint64_t read_palette(display_rgb out[256])
{
    std::lock_guard<std::mutex> l(palette_lock);
    std::memcpy(out, palette, sizeof palette);
    return palette_gen;
}

void reset_palette()
{
    {
        std::lock_guard<std::mutex> l(palette_lock);
        std::memset(palette, 0, sizeof palette);
        ++palette_gen;
    }
    note_news();
}

void scanouts_started(bool by_clock)
{
    driven.store(by_clock, std::memory_order_release);
    running.store(true, std::memory_order_release);
}

bool scanout_done(int64_t when)
{
    const bool waited = waiting.load(std::memory_order_acquire) > 0;
    last_scanout.store(when, std::memory_order_release);
    scanout_count.fetch_add(1, std::memory_order_acq_rel);
    scanout_count.notify_all();
    return waited;
}

void scanouts_stopped()
{
    running.store(false, std::memory_order_release);
    scanout_count.fetch_add(1, std::memory_order_acq_rel);
    scanout_count.notify_all();
}

bool scanouts_running() { return running.load(std::memory_order_acquire); }

void wait_next_scanout()
{
    if (driven.load(std::memory_order_acquire)) {
        if (const int64_t next = clock_frame_after(clock_now_ns()))
            clock_sleep_until_ns(next);
        return;
    }
    waiting.fetch_add(1);
    note_news();
    const uint64_t seen = scanout_count.load(std::memory_order_acquire);
    while (scanouts_running() && scanout_count.load(std::memory_order_acquire) == seen)
        scanout_count.wait(seen, std::memory_order_acquire);
    waiting.fetch_sub(1, std::memory_order_acq_rel);
}

void wait_scanout_at(int64_t moment)
{
    if (driven.load(std::memory_order_acquire)) {
        if (const int64_t at = clock_frame_after(moment - 1))
            clock_sleep_until_ns(at);
        return;
    }
    while (scanouts_running() && last_scanout.load(std::memory_order_acquire) < moment)
        wait_next_scanout();
}

}  // namespace dsp

const uint8_t* display_memory() { return dsp::memory(); }

void display_palette(display_rgb out[256]) { dsp::read_palette(out); }
