// The timer thread, which plays the part of the timer interrupt: it calls the
// show's frame tick once per period, on absolute deadlines so that the rate
// does not drift. Asked to keep step with the display, and given a display
// that tells its retraces, it ticks a moment before each retrace instead.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_process.h"
#include "sound_internal.h"
#include "sound_retrace.h"

namespace snd {

namespace {

// A sleep is cut into slices no longer than this so that closing never waits
// for a long period to end.
constexpr int64_t max_slice_ns = 20'000'000;

struct timer_state : timer_setup {
    uint64_t generation = 0;
};

std::mutex lock;
std::condition_variable changed;
timer_state setup;      // under lock
bool stopping = false;  // under lock
std::atomic<bool> stop_flag{false};
std::thread worker;
bool driven = false;  // started without a thread: ticks come from timer_tick_now
// The next tick's deadline and the period, for the play status; 0 while no
// tick is due. Where the ticks follow the retrace that deadline is the
// retrace's, and next_tick_at the moment the tick itself is due, for the beat
// that waits for it.
std::atomic<int64_t> next_deadline{0}, next_period{0}, next_tick_at{0};
std::atomic<snd_retrace_source> retrace{nullptr};

// How long before a retrace the tick comes: enough for the beat that it wakes
// to draw what it draws before the scan-out takes the screen.
int64_t tick_lead(int64_t period) { return std::min<int64_t>(2'000'000, period / 4); }

// The next retrace to tick for, after the last one ticked for; 0 without one.
int64_t next_retrace(const timer_setup& s, int64_t last)
{
    const snd_retrace_source source = retrace.load(std::memory_order_acquire);
    if (!s.sync || !source)
        return 0;
    return source(std::max(last, clock_now_ns()));
}

void publish(int64_t deadline, int64_t period, int64_t tick_at = 0)
{
    next_tick_at.store(tick_at, std::memory_order_relaxed);
    next_period.store(period, std::memory_order_relaxed);
    next_deadline.store(deadline, std::memory_order_release);
}

void run()
{
    host_name_thread("frame timer");
    uint64_t seen = ~uint64_t(0);
    timer_setup now_setup;
    int64_t deadline = 0;
    int64_t retrace_at = 0;  // the retrace the coming tick is for, 0 on the clock alone
    int64_t last_retrace = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(lock);
            const auto ticking = [] {
                return stopping || (setup.period_ns > 0 && (setup.before || setup.in || setup.after));
            };
            if (!ticking()) {
                l.unlock();
                null_watch_ticks_end();
                l.lock();
            }
            changed.wait(l, ticking);
            if (stopping)
                return;
            if (setup.generation != seen) {
                seen = setup.generation;
                now_setup = setup;
                deadline = clock_now_ns() + now_setup.period_ns;
                last_retrace = 0;
                retrace_at = next_retrace(now_setup, last_retrace);
                if (retrace_at)
                    deadline = retrace_at - tick_lead(now_setup.period_ns);
                publish(retrace_at ? retrace_at : deadline, now_setup.period_ns, deadline);
            }
        }
        // Sleep to the deadline in slices, looking out for close and for a new rate.
        bool interrupted = false;
        for (;;) {
            const int64_t t = clock_now_ns();
            if (t >= deadline)
                break;
            clock_sleep_until_ns(deadline - t > max_slice_ns ? t + max_slice_ns : deadline);
            if (stop_flag.load(std::memory_order_acquire))
                return;
            std::lock_guard<std::mutex> l(lock);
            if (setup.generation != seen) {
                interrupted = true;
                break;
            }
        }
        if (interrupted)
            continue;

        timer_fire(now_setup);
        null_watch_look();

        if (retrace_at)
            last_retrace = retrace_at;
        retrace_at = next_retrace(now_setup, last_retrace);
        if (retrace_at) {
            deadline = retrace_at - tick_lead(now_setup.period_ns);
            publish(retrace_at, now_setup.period_ns, deadline);
            continue;
        }
        deadline = timer_deadline_after(deadline, now_setup.period_ns, clock_now_ns());
        publish(deadline, now_setup.period_ns, deadline);
    }
}

}  // namespace

bool timer_start(bool with_thread)
{
    if (worker.joinable() || driven)
        return true;
    {
        std::lock_guard<std::mutex> l(lock);
        setup = {};
        stopping = false;
    }
    if (!with_thread) {
        driven = true;
        return true;
    }
    stop_flag.store(false, std::memory_order_release);
    return start_thread(worker, run);
}

bool timer_set(uint32_t rate_mhz, bool sync, snd_callback before, snd_callback in, snd_callback after)
{
    if (rate_mhz == 0 || !(worker.joinable() || driven))
        return false;
    {
        std::lock_guard<std::mutex> l(lock);
        setup = {timer_setup_for(rate_mhz, sync, before, in, after), setup.generation + 1};
    }
    changed.notify_all();
    return true;
}

void timer_stop()
{
    if (driven) {
        std::lock_guard<std::mutex> l(lock);
        setup = {};
        driven = false;
    }
    if (!worker.joinable()) {
        publish(0, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> l(lock);
        stopping = true;
    }
    stop_flag.store(true, std::memory_order_release);
    changed.notify_all();
    worker.join();
    null_watch_ticks_end();
    publish(0, 0);
}

bool timer_next_tick(int64_t* deadline, int64_t* period)
{
    *deadline = next_deadline.load(std::memory_order_acquire);
    *period = next_period.load(std::memory_order_relaxed);
    return *deadline > 0 && *period > 0;
}

bool timer_tick_now(int64_t next_deadline)
{
    timer_setup now_setup;
    {
        std::lock_guard<std::mutex> l(lock);
        if (!driven)
            return false;
        now_setup = setup;
    }
    if (!now_setup.before && !now_setup.in && !now_setup.after)
        return false;
    timer_fire(now_setup);
    publish(next_deadline, now_setup.period_ns);
    return true;
}

}  // namespace snd

void snd_follow_retrace(snd_retrace_source source) { snd::retrace.store(source, std::memory_order_release); }

int64_t snd_next_tick_ns() { return snd::next_tick_at.load(std::memory_order_acquire); }
