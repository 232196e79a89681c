/*
 * Routes time reads, sleeps and word waits to whichever clock source the atomic pointer holds, and
 * works out frame moments from a shared grid. Loads of the pointer acquire what the release store
 * in clock_use published. Sleeps pass through one helper that runs the calling thread's hooks on
 * the real clock only. The grid's origin and rate change under one mutex, so readers get a
 * matching pair.
 */
#include "time_source.h"

#include <mutex>

namespace {

const clock_source real_source = {clock_real_now_ns, clock_real_sleep_until_ns, nullptr};
std::atomic<const clock_source*> source{&real_source};

std::mutex grid_lock;
int64_t grid_origin = 0;  // under grid_lock
uint32_t grid_rate = 0;   // under grid_lock; 0: no grid

// Floor division that also holds for moments before the origin.
int64_t floor_div(__int128 a, __int128 b)
{
    __int128 q = a / b;
    // Division truncates toward zero: -7 / 2 gives -3 with a remainder, so the differing signs
    // take it down to -4.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return int64_t(q);
}

int64_t start_of(int64_t origin, uint32_t rate, int64_t n)
{
    // In 64 bits the product would overflow past about 9.2 million frames, some 42 hours at 60000
    // mHz.
    return origin + floor_div(__int128(n) * 1'000'000'000'000, rate);
}

}  // namespace

int64_t clock_now_ns() { return source.load(std::memory_order_acquire)->now_ns(); }

namespace {

thread_local void (*sleep_before)(int64_t until) = nullptr;
thread_local void (*sleep_after)() = nullptr;

void sleep_until(const clock_source* s, int64_t deadline)
{
    if (!sleep_before || s != &real_source) {
        s->sleep_until_ns(deadline);
        return;
    }
    sleep_before(deadline);
    s->sleep_until_ns(deadline);
    sleep_after();
}

}  // namespace

void clock_sleep_until_ns(int64_t deadline) { sleep_until(source.load(std::memory_order_acquire), deadline); }

void clock_sleep_ns(int64_t duration)
{
    // One load serves both calls, so the deadline is read from the same clock that sleeps to it.
    const clock_source* s = source.load(std::memory_order_acquire);
    sleep_until(s, s->now_ns() + duration);
}

void clock_set_sleep_hooks(void (*before)(int64_t until), void (*after)())
{
    // Both hooks are set or neither, which lets sleep_until test only the first.
    sleep_before = after ? before : nullptr;
    sleep_after = before ? after : nullptr;
}

void clock_wait_change(const std::atomic<uint32_t>& word, uint32_t seen)
{
    const clock_source* s = source.load(std::memory_order_acquire);
    if (s->wait_change) {
        s->wait_change(&word, seen);
        return;
    }
    while (word.load(std::memory_order_acquire) == seen)
        word.wait(seen, std::memory_order_acquire);
}

void clock_wait_change_due(const std::atomic<uint32_t>& word, uint32_t seen, int64_t (*due)(),
                           void (*at_due)())
{
    const int64_t margin = clock_real_wake_margin_ns();
    if (margin > 0 && source.load(std::memory_order_acquire) == &real_source) {
        int64_t slept_to = 0;
        // A due moment of 0, or one that has not moved later, ends the loop.
        for (int64_t d = due(); d > slept_to && word.load(std::memory_order_acquire) == seen; d = due()) {
            clock_real_sleep_until_ns(d + margin);
            slept_to = d;
            if (at_due)
                at_due();
        }
    }
    clock_wait_change(word, seen);
}

void clock_use(const clock_source* next)
{
    source.store(next ? next : &real_source, std::memory_order_release);
}

bool clock_is_real() { return source.load(std::memory_order_acquire) == &real_source; }

void clock_set_frame_grid(int64_t origin_ns, uint32_t rate_mhz)
{
    std::lock_guard<std::mutex> l(grid_lock);
    grid_origin = origin_ns;
    grid_rate = rate_mhz;
}

bool clock_frame_grid(int64_t* origin_ns, uint32_t* rate_mhz)
{
    std::lock_guard<std::mutex> l(grid_lock);
    if (origin_ns)
        *origin_ns = grid_origin;
    if (rate_mhz)
        *rate_mhz = grid_rate;
    return grid_rate != 0;
}

int64_t clock_frame_start_ns(int64_t n)
{
    std::lock_guard<std::mutex> l(grid_lock);
    return grid_rate ? start_of(grid_origin, grid_rate, n) : 0;
}

int64_t clock_frame_after(int64_t t)
{
    std::lock_guard<std::mutex> l(grid_lock);
    if (!grid_rate)
        return 0;
    // The last frame that begins at or before t, then the one after it.
    int64_t n = floor_div(__int128(t - grid_origin) * grid_rate, 1'000'000'000'000);
    // Frame starts are rounded down, so the estimate can be one short: at 60000 mHz, origin 0 and
    // t = 16666666 it gives 0, though frame 1 begins exactly then. The result must be frame 2, at
    // 33333333.
    while (start_of(grid_origin, grid_rate, n + 1) <= t)
        ++n;
    while (start_of(grid_origin, grid_rate, n) > t)
        --n;
    return start_of(grid_origin, grid_rate, n + 1);
}
