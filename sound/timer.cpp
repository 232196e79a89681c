// The timer thread, which plays the part of the timer interrupt: it calls the
// show's frame tick once per period, on absolute deadlines so that the rate
// does not drift. Asked to keep step with the display, and given a display
// that tells its retraces, it ticks a moment before each retrace instead.
//
// A thread that waits for every tick anyway (the show's beat) may run each
// tick itself once it is due (snd_take_due_tick). The timer thread then
// leaves the ticks to it and only backs it up: it sleeps to a while past the
// next deadline and runs a tick itself only if that one is still not taken.
// On a virtual machine a wake of a sleeping thread costs more than the tick,
// and the beat wakes at every tick whoever runs it.

#include <atomic>
#include <chrono>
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

// While the beat runs the ticks, how far past a deadline the timer thread
// sleeps before it runs a tick the beat has not taken (the beat is away: a
// pause of the show's own, a fade). The ticks then go on from the thread
// until the beat takes one again. Longer saves a few more wakes; every tick
// in that gap is late, and the card's watch looks that much later.
constexpr int64_t backstop_ns = 60'000'000;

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

// When the next tick is due and what it runs, for whichever thread runs it.
struct schedule {
    bool on = false;  // ticks are due: the thread runs, and the setup has callbacks
    timer_setup setup;
    int64_t deadline = 0;    // the next tick's moment
    int64_t retrace_at = 0;  // the retrace it is for, 0 on the clock alone
    int64_t last_retrace = 0;
};
std::mutex tick_lock;  // one tick at a time; taken after `lock`, never before it
schedule ticks;        // under tick_lock
// Set by a beat that takes the ticks; cleared when the thread finds one not taken.
std::atomic<bool> beat_takes{false};
// Until when the beat waits for no tick (snd_pause_ticks): none is run.
std::atomic<int64_t> paused_until{0};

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

bool has_callbacks(const timer_setup& s) { return s.period_ns > 0 && (s.before || s.in || s.after); }

// Under tick_lock: the next tick, a moment before the next retrace, or at
// `on_the_clock` without one; published for the status and the beat.
void plan_tick(int64_t on_the_clock)
{
    const int64_t period = ticks.setup.period_ns;
    ticks.retrace_at = next_retrace(ticks.setup, ticks.last_retrace);
    ticks.deadline = ticks.retrace_at ? ticks.retrace_at - tick_lead(period) : on_the_clock;
    publish(ticks.retrace_at ? ticks.retrace_at : ticks.deadline, period, ticks.deadline);
}

// Under tick_lock: the first tick of a new setup, one period from now or a
// moment before the next retrace.
void start_schedule(const timer_setup& s)
{
    ticks = {};
    ticks.setup = s;
    ticks.on = has_callbacks(s);
    if (ticks.on)
        plan_tick(clock_now_ns() + s.period_ns);
    else
        publish(0, 0);
}

// Under tick_lock: the tick that is due, and the one after it.
void run_tick()
{
    timer_fire(ticks.setup);
    null_watch_look();
    if (ticks.retrace_at)
        ticks.last_retrace = ticks.retrace_at;
    plan_tick(timer_deadline_after(ticks.deadline, ticks.setup.period_ns, clock_now_ns()));
}

// Under tick_lock: runs the tick if it is due; true if it did.
bool run_tick_if_due()
{
    if (!ticks.on || clock_now_ns() < ticks.deadline)
        return false;
    run_tick();
    return true;
}

// The ticks go to a beat only on the real clock and where a sleep to a
// deadline lands close enough to it for the beat to sleep to the tick.
bool beat_may_take() { return clock_is_real() && clock_real_wake_margin_ns() > 0; }

// Under tick_lock: from now on the beat takes the ticks, waiting for none
// before `until` (0: for the next one); false while no tick is due.
bool beat_claims(int64_t until)
{
    if (!ticks.on)
        return false;
    beat_takes.store(true, std::memory_order_release);
    paused_until.store(until, std::memory_order_release);
    return true;
}

void run()
{
    host_name_thread("frame timer");
    for (;;) {
        uint64_t seen = 0;
        {
            std::unique_lock<std::mutex> l(lock);
            const auto ticking = [] { return stopping || has_callbacks(setup); };
            if (!ticking()) {
                l.unlock();
                null_watch_ticks_end();
                l.lock();
            }
            changed.wait(l, ticking);
            if (stopping)
                return;
            seen = setup.generation;
        }
        int64_t deadline = 0;
        {
            std::lock_guard<std::mutex> t(tick_lock);
            deadline = ticks.deadline;
        }
        const bool backing_up = beat_takes.load(std::memory_order_acquire);
        if (backing_up)
            deadline = std::max(deadline, paused_until.load(std::memory_order_acquire));
        bool interrupted = false;
        if (backing_up) {
            // One long wait on the real clock, cut short only by close or a
            // new setup.
            std::unique_lock<std::mutex> l(lock);
            changed.wait_for(l, std::chrono::nanoseconds(deadline + backstop_ns - clock_now_ns()),
                             [&] { return stopping || setup.generation != seen; });
            if (stopping)
                return;
            interrupted = setup.generation != seen;
        } else {
            // Sleep to the deadline in slices, looking out for close and for a new rate.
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
        }
        if (interrupted)
            continue;
        std::lock_guard<std::mutex> t(tick_lock);
        const int64_t now = clock_now_ns(), paused = paused_until.load(std::memory_order_acquire);
        if (!backing_up) {
            if (now >= paused)
                run_tick_if_due();
            continue;
        }
        // A tick still not taken long after its deadline (or the beat's pause
        // ended): the beat is away, and the ticks are the thread's until it
        // takes one again. One that has only just come due (the wait ends on
        // the grid of deadlines) is the beat's, which is waking for it.
        if (ticks.on && now - std::max(ticks.deadline, paused) >= backstop_ns / 2) {
            beat_takes.store(false, std::memory_order_release);
            run_tick();
        }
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
        if (!driven) {
            std::lock_guard<std::mutex> t(tick_lock);
            start_schedule(setup);
        }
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
    {
        std::lock_guard<std::mutex> t(tick_lock);
        ticks = {};
    }
    beat_takes.store(false, std::memory_order_release);
    paused_until.store(0, std::memory_order_release);
    null_watch_ticks_end();
    publish(0, 0);
}

bool timer_next_tick(int64_t* deadline, int64_t* period)
{
    *deadline = next_deadline.load(std::memory_order_acquire);
    *period = next_period.load(std::memory_order_relaxed);
    return *deadline > 0 && *period > 0;
}

bool timer_beat_may_take() { return beat_may_take(); }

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

void snd_take_due_tick()
{
    if (!snd::beat_may_take())
        return;
    std::lock_guard<std::mutex> t(snd::tick_lock);
    if (snd::beat_claims(0))
        snd::run_tick_if_due();
}

void snd_pause_ticks(int64_t until)
{
    if (!snd::beat_may_take())
        return;
    std::lock_guard<std::mutex> t(snd::tick_lock);
    snd::beat_claims(until);
}
