#include "virtual_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "time_source.h"

namespace {

std::atomic<int64_t> now{0};
std::thread::id driver;

// Event state, touched only by the driving thread.
bool running = false;
virtual_clock_events events;
int64_t lead = 0;
int64_t next_tick = 0;  // frame whose tick is due next
int64_t next_scan = 0;  // frame whose scan-out is due next

// Other threads sleeping on the virtual time.
std::mutex sleepers_lock;
std::condition_variable sleepers;
std::multiset<int64_t> asleep;    // under sleepers_lock: the deadline of each sleeping thread
std::condition_variable settled;  // a thread began or ended a sleep
uint64_t epoch = 0;               // under sleepers_lock: a new one ends every sleep

int64_t tick_time(int64_t frame) { return clock_frame_start_ns(frame) - lead; }

void set_now(int64_t t)
{
    {
        std::lock_guard<std::mutex> l(sleepers_lock);
        now.store(t, std::memory_order_release);
    }
    sleepers.notify_all();
}

// Runs the next event if it falls at or before `deadline` (a scan-out only
// when its moment lies strictly before it: a wait for a frame's moment ends
// before that frame is shown). False when none is due.
bool run_next(int64_t deadline)
{
    if (!running)
        return false;
    const int64_t t_scan = clock_frame_start_ns(next_scan);
    const int64_t t_tick = tick_time(next_tick);
    // A frame's tick comes before its scan-out, its scan-out before the next tick.
    if (next_scan < next_tick && t_scan < deadline) {
        set_now(t_scan);
        const int64_t f = next_scan++;
        if (events.scan_out)
            events.scan_out(f);
        return true;
    }
    if (next_tick <= next_scan && t_tick <= deadline) {
        set_now(std::max(t_tick, now.load(std::memory_order_relaxed)));
        const int64_t f = next_tick++;
        if (events.tick)
            events.tick(f);
        return true;
    }
    return false;
}

int64_t virtual_now() { return now.load(std::memory_order_acquire); }

void virtual_sleep_until(int64_t deadline)
{
    if (std::this_thread::get_id() != driver) {
        std::unique_lock<std::mutex> l(sleepers_lock);
        if (now.load(std::memory_order_acquire) >= deadline)
            return;
        const uint64_t seen = epoch;
        const auto mine = asleep.insert(deadline);
        settled.notify_all();
        sleepers.wait(l, [&] { return now.load(std::memory_order_acquire) >= deadline || epoch != seen; });
        asleep.erase(mine);
        settled.notify_all();
        return;
    }
    while (run_next(deadline)) {}
    if (deadline > now.load(std::memory_order_relaxed))
        set_now(deadline);
}

void virtual_wait_change(const std::atomic<uint32_t>* word, uint32_t seen)
{
    if (std::this_thread::get_id() != driver || !running) {
        // Only another thread could change it: wait as on the real clock.
        while (word->load(std::memory_order_acquire) == seen)
            word->wait(seen, std::memory_order_acquire);
        return;
    }
    while (word->load(std::memory_order_acquire) == seen) {
        if (!run_next(INT64_MAX)) {
            std::fprintf(stderr, "--[ The virtual clock has no event left to wait for.\n");
            std::abort();
        }
    }
}

const clock_source virtual_source = {virtual_now, virtual_sleep_until, virtual_wait_change};

}  // namespace

void virtual_clock_use(int64_t start_ns)
{
    driver = std::this_thread::get_id();
    running = false;
    set_now(start_ns);
    clock_use(&virtual_source);
}

void virtual_clock_start_frames(uint32_t rate_mhz, int64_t lead_ns, const virtual_clock_events& e)
{
    lead = lead_ns;
    events = e;
    next_tick = next_scan = 0;
    clock_set_frame_grid(virtual_now() + lead_ns, rate_mhz);
    running = true;
}

int64_t virtual_clock_frames_scanned() { return running || next_scan ? next_scan : 0; }

void virtual_clock_stop_frames() { running = false; }

bool virtual_clock_run_threads(int64_t until, int threads, int64_t real_limit_ns)
{
    for (;;) {
        int64_t step = until;
        {
            std::unique_lock<std::mutex> l(sleepers_lock);
            const bool ok = settled.wait_for(l, std::chrono::nanoseconds(real_limit_ns), [&] {
                return int(asleep.size()) == threads &&
                    (asleep.empty() || *asleep.begin() > now.load(std::memory_order_relaxed));
            });
            if (!ok)
                return false;
            if (now.load(std::memory_order_relaxed) >= until)
                return true;
            if (!asleep.empty())
                step = std::min(step, *asleep.begin());
        }
        virtual_sleep_until(step);
    }
}

void virtual_clock_leave()
{
    running = false;
    clock_set_frame_grid(0, 0);
    clock_use(nullptr);
    {
        std::lock_guard<std::mutex> l(sleepers_lock);
        ++epoch;
    }
    sleepers.notify_all();
}
