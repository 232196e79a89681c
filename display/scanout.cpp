// The scan-out: once per display frame the screen and the palette in force
// are taken as they are at that moment (the drawing side does not stop for
// it, as a VGA card does not) and shown. Where the presents wait for the
// display, the frames' moments are the display's own retraces, phase-locked
// to the presents' returns; elsewhere they are a grid on the clock at the
// display's rate. Either is the retrace that the frame timer follows.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <exception>
#include <thread>

#include "display_internal.h"
#include "host_process.h"
#include "retrace_lock.h"
#include "time_source.h"

namespace dsp {
namespace {

constexpr uint32_t fallback_rate_mhz = 70000;

std::thread worker;
std::atomic<bool> screen_up{false};  // the scan-out thread has told its start how it went
std::atomic<bool> stop_flag{false};
std::atomic<bool> freeze_flag{false};
std::atomic<display_scanout_hook> hook{nullptr};

// The grid: scan-out k is at base + k * period. It is also the clock's frame
// grid, so that whoever else needs the frames' moments finds them there.
std::atomic<int64_t> grid_base{0}, grid_period{0};
std::atomic<bool> by_clock{false};

// Where the presents follow the display: the phase lock, which the scan-out
// thread feeds and the timer asks.
std::atomic<bool> synced{false};
std::mutex sync_lock;
retrace_lock grid;      // under sync_lock
std::string sync_note;  // under stats_lock

std::mutex stats_lock;
display_stats stats;  // under stats_lock
int64_t last_present = 0;
int64_t last_looked = 0;  // the clock grid's last frame that the thread looked at

alignas(64) uint8_t snapshot[display_width * display_height];

// Reads the screen while the show may be drawing into it: a frame can catch
// a blit half done, as the picture on a VGA card could.
void take_snapshot() { __builtin_memcpy(snapshot, memory(), sizeof snapshot); }

// The retrace at t: whoever waited for it goes on, the window's events are
// read, and the frame is taken. The palette in force goes to `pal` (its
// generation is returned), the hook in force to *h, which has seen the frame.
uint64_t take_frame(int64_t t, bool windowed, int64_t blank, display_rgb* pal, display_scanout_hook* h)
{
    const bool someone_waited = scanout_done(t);
    if (windowed)
        window_pump();
    if (someone_waited)
        clock_sleep_until_ns(t + blank);
    // A copy only for a hook, which must see one moment's screen; the
    // window reads the memory itself, as a VGA card's output did.
    *h = hook.load(std::memory_order_acquire);
    if (*h)
        take_snapshot();
    const uint64_t gen = read_palette(pal);
    if (*h)
        (*h)(snapshot, pal, t);
    return gen;
}

// The frame is read a moment after its retrace, as a CRT's beam starts after
// the vertical blank: a palette set or a picture drawn by whoever waited for
// the retrace still makes this frame. With nobody waiting there is nothing to
// wait for.
int64_t blank_of(int64_t period) { return std::min<int64_t>(1'000'000, period / 8); }

// The frames of the clock grid after the last one the thread looked at, up
// to `t`: those it slept through showed the picture as it stood. 0 off the
// clock grid and before the first frame; stats_lock held.
int64_t grid_frames_to(int64_t t)
{
    const int64_t period = grid_period.load(std::memory_order_acquire);
    if (grid_base.load(std::memory_order_acquire) == 0 || period <= 0 || last_looked == 0)
        return 0;
    return std::max<int64_t>(0, (t - last_looked) / period);
}

void count_frame(bool windowed, const frame_out& shown, int64_t t)
{
    std::lock_guard<std::mutex> l(stats_lock);
    stats.scanouts += std::max<int64_t>(1, grid_frames_to(t));
    stats.wakes++;
    last_looked = t;
    if (windowed)
        presented_geometry(&stats);
    if (shown.changed)
        count_present(&stats, &last_present, t, shown.work_ns);
}

// The scan-outs where the presents wait for the display. Each present
// returns when the display took the frame before it: that return, on the
// phase-locked grid, is the retrace. The frame read just after it goes out
// with the next present and shows from the retrace after, as the picture
// drawn after a VGA's retrace showed in the frame that followed.
void run_synced(const presenter& p, const std::vector<int64_t>& stamps, int64_t period)
{
    {
        std::lock_guard<std::mutex> l(sync_lock);
        grid.start(stamps.data(), stamps.size(), period);
    }
    grid_period.store(period, std::memory_order_release);
    synced.store(true, std::memory_order_release);
    clock_set_frame_grid(stamps.back() + period, uint32_t(int64_t(1'000'000'000'000) / period));
    scanouts_started(false);
    display_rgb pal[256];
    const int64_t blank = blank_of(period);
    int64_t returned = stamps.back();
    while (!stop_flag.load(std::memory_order_acquire)) {
        int64_t t = 0;
        {
            std::lock_guard<std::mutex> l(sync_lock);
            t = grid.feed(returned);
            grid_period.store(grid.period(), std::memory_order_release);
        }
        // A present that came back without waiting (the window hidden, the
        // window lost) leaves the retrace ahead: the clock waits for it.
        clock_sleep_until_ns(t);
        if (stop_flag.load(std::memory_order_acquire))
            break;
        display_scanout_hook h = nullptr;
        const uint64_t gen = take_frame(t, true, blank, pal, &h);
        frame_out shown;
        p.present({h ? snapshot : memory(), pal, gen}, !freeze_flag.load(std::memory_order_acquire), &shown);
        returned = clock_now_ns();
        count_frame(true, shown, t);
    }
    synced.store(false, std::memory_order_release);
    grid_period.store(0, std::memory_order_release);
    clock_set_frame_grid(0, 0);
    scanouts_stopped();
    p.close();
    window_close();
}

// Where the frames come from the clock, a frame with nothing new to show
// would only show the window's picture again: the thread sleeps instead,
// until a drawing, a palette, a wait for the retrace or an event of the
// window wakes it, and then takes the next frame of the grid. It still looks
// once a second (the comparison for writes that went round Allegro's
// routines), and every few frames where the window's events cannot be
// waited for.
constexpr int64_t idle_limit_ns = 1'000'000'000;
constexpr int64_t events_unwaitable_frames = 4;

void sleep_while_nothing_new(uint64_t seen, int64_t period, bool windowed)
{
    if (hook.load(std::memory_order_acquire) || stop_flag.load(std::memory_order_acquire))
        return;
    bool window_events = false;
    if (windowed) {
        // Everything the window has for us is taken first: the wait below
        // only sees what arrives after.
        window_pump();
        if (window_needs_frame())
            return;
        window_events = window_events_waitable();
    }
    const int64_t unwaitable = windowed && !window_events ? events_unwaitable_frames * period : idle_limit_ns;
    sleep_until_news(seen, clock_now_ns() + unwaitable, window_events);
}

void run(const presenter* p, uint32_t rate_mhz)
{
    const bool windowed = p != nullptr;
    const int64_t period = int64_t(1'000'000'000'000) / int64_t(rate_mhz);
    const int64_t base = clock_now_ns() + period;
    grid_period.store(period, std::memory_order_release);
    grid_base.store(base, std::memory_order_release);
    clock_set_frame_grid(base, rate_mhz);
    scanouts_started(false);
    display_rgb pal[256];
    int64_t k = 0;
    const int64_t blank = blank_of(period);
    while (!stop_flag.load(std::memory_order_acquire)) {
        const int64_t t = base + k * period;
        clock_sleep_until_ns(t);
        if (stop_flag.load(std::memory_order_acquire))
            break;
        // Read before the frame: news after this point gets a frame of its own.
        const uint64_t seen = scanout_news();
        display_scanout_hook h = nullptr;
        const uint64_t gen = take_frame(t, windowed, blank, pal, &h);
        frame_out shown;
        if (windowed)
            p->present({h ? snapshot : memory(), pal, gen}, !freeze_flag.load(std::memory_order_acquire),
                       &shown);
        count_frame(windowed, shown, t);
        sleep_while_nothing_new(seen, period, windowed);
        // A frame missed or slept through is not made up: on to the next one
        // still ahead.
        const int64_t now = clock_now_ns();
        k = now < base ? k + 1 : std::max(k + 1, (now - base) / period + 1);
    }
    grid_base.store(0, std::memory_order_release);
    clock_set_frame_grid(0, 0);
    scanouts_stopped();
    if (windowed) {
        p->close();
        window_close();
    }
}

}  // namespace

bool scanout_start(uint32_t memory_only_rate_mhz, std::string* why)
{
    if (worker.joinable())
        return true;
    stop_flag.store(false);
    freeze_flag.store(false);
    {
        std::lock_guard<std::mutex> l(stats_lock);
        stats = {};
        last_present = last_looked = 0;
        sync_note.clear();
    }
    const bool windowed = memory_only_rate_mhz == 0;
    // On a clock that only moves when its driver waits, a thread of its own
    // would see the frames at whatever moment the scheduler gave it: the
    // driver runs each scan-out itself, on the frames of its own grid.
    if (!windowed && !clock_is_real()) {
        by_clock.store(true, std::memory_order_release);
        scanouts_started(true);
        return true;
    }
    // The window is opened on the thread that will pump its events and draw
    // into it: SDL's video wants one thread for all of that.
    std::mutex m;
    std::condition_variable cv;
    int state = 0;  // 0 waiting, 1 open, -1 failed
    std::string reason;
    auto scan_out_body = [&, windowed, memory_only_rate_mhz] {
        host_name_thread("scan-out");
        uint32_t rate = memory_only_rate_mhz;
        bool ok = true;
        const presenter* p = nullptr;
        std::vector<int64_t> stamps;
        retrace_verdict verdict;
        if (windowed) {
            std::string w;
            ok = window_open(&w);
            if (ok) {
                rate = window_rate_mhz();
                if (rate == 0)
                    rate = measured_refresh();
                // Whether the presents can follow the display is measured,
                // never assumed: a driver may accept the request to wait for
                // the retrace and not wait, or wait on a pace of its own.
                p = &open_presenter(rate, &verdict, &stamps);
                if (rate == 0)
                    rate = fallback_rate_mhz;
            }
            std::lock_guard<std::mutex> l(m);
            reason = w;
        } else {
            verdict.why = "the screen is only memory";
        }
        {
            std::lock_guard<std::mutex> l(stats_lock);
            sync_note = verdict.why;
        }
        {
            std::lock_guard<std::mutex> l(m);
            screen_up.store(ok);
            state = ok ? 1 : -1;
        }
        cv.notify_all();
        if (ok && p && p->follows_retrace)
            run_synced(*p, stamps, verdict.period_ns);
        else if (ok)
            run(p, rate);
    };
    // No room left for what the screen allocates (a tight address-space
    // limit): before the screen is up the mode is refused, afterwards the
    // screen is lost; never an exception that ends the process by abort.
    // The start's locals are only touched while it still waits for them.
    screen_up.store(false);
    auto scan_out = [&, body = scan_out_body] {
        try {
            body();
        } catch (const std::bad_alloc&) {
            if (screen_up.load()) {
                display_report_lost("no memory was left for the screen");
                return;
            }
            {
                std::lock_guard<std::mutex> l(m);
                reason = "no memory was left for the screen";
                state = -1;
            }
            cv.notify_all();
        }
    };
    // Under a tight limit on threads or address space there may be no room
    // for one more: the mode is refused, as for any screen that cannot start.
    try {
        worker = std::thread(scan_out);
    } catch (const std::exception& e) {  // std::system_error, or std::bad_alloc making it
        if (why)
            *why = std::string("no thread could be started for the screen (") + e.what() + ")";
        return false;
    }
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return state != 0; });
    if (state < 0) {
        l.unlock();
        worker.join();
        if (why)
            *why = reason;
        return false;
    }
    // Until the first scan-out the drawing side may not wait for one.
    while (!scanouts_running())
        std::this_thread::yield();
    return true;
}

void scanout_once(int64_t when)
{
    display_rgb pal[256];
    take_snapshot();
    read_palette(pal);
    scanout_done(when);
    if (display_scanout_hook h = hook.load(std::memory_order_acquire))
        h(snapshot, pal, when);
    std::lock_guard<std::mutex> l(stats_lock);
    stats.scanouts++;
    stats.wakes++;
}

void scanout_stop()
{
    if (by_clock.exchange(false)) {
        scanouts_stopped();
        return;
    }
    if (!worker.joinable())
        return;
    stop_flag.store(true, std::memory_order_release);
    note_news();
    // An exit that starts on the scan-out thread itself (a library's own
    // handler) runs the graphics library's shutdown there: a thread cannot
    // wait for its own end, and the process is ending anyway.
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

void scanout_freeze()
{
    freeze_flag.store(true, std::memory_order_release);
    note_news();
}

bool frozen() { return freeze_flag.load(std::memory_order_acquire); }

}  // namespace dsp

void display_on_scanout(display_scanout_hook h)
{
    dsp::hook.store(h, std::memory_order_release);
    dsp::note_news();
}

int64_t display_next_retrace(int64_t after)
{
    if (dsp::by_clock.load(std::memory_order_acquire))
        return clock_frame_after(after);
    if (dsp::synced.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> l(dsp::sync_lock);
        return dsp::grid.next_after(after);
    }
    return dsp::frame_after(dsp::grid_base.load(std::memory_order_acquire),
                            dsp::grid_period.load(std::memory_order_acquire), after);
}

uint32_t display_rate_mhz()
{
    if (dsp::by_clock.load(std::memory_order_acquire)) {
        int64_t origin = 0;
        uint32_t mhz = 0;
        return clock_frame_grid(&origin, &mhz) ? mhz : 0;
    }
    const int64_t period = dsp::grid_period.load(std::memory_order_acquire);
    const bool running =
        dsp::synced.load(std::memory_order_acquire) || dsp::grid_base.load(std::memory_order_acquire) != 0;
    if (!running || period <= 0)
        return 0;
    return dsp::frame_rate_mhz(period);
}

void display_scan_out(int64_t when)
{
    if (dsp::by_clock.load(std::memory_order_acquire))
        dsp::scanout_once(when);
}

bool display_synchronised() { return dsp::synced.load(std::memory_order_acquire); }

std::string display_sync_note()
{
    std::lock_guard<std::mutex> l(dsp::stats_lock);
    return dsp::sync_note;
}

display_stats display_read_stats(bool reset_gap)
{
    std::lock_guard<std::mutex> l(dsp::stats_lock);
    display_stats s = dsp::stats;
    s.scanouts += dsp::grid_frames_to(clock_now_ns());
    if (reset_gap)
        dsp::stats.max_gap_ns = 0;
    return s;
}
