// The frame timer in the page, which has no thread to stand for the timer
// interrupt. Kept in step with the display, it ticks from the page's frame
// callback (web_timer_frame), once per frame, just before the frame's
// picture is taken; otherwise from a browser time-out on absolute deadlines,
// so that the rate does not drift. A program that drives the ticks itself
// (the recorder's card) gets them only through timer_tick_now, as natively.
#include <emscripten.h>
#include <emscripten/eventloop.h>

#include "sound_internal.h"
#include "sound_retrace.h"

namespace snd {
namespace {

struct timer_setup {
    int64_t period_ns = 0;
    bool sync = false;
    snd_callback before = nullptr, in = nullptr, after = nullptr;
};

bool started = false;
bool driven = false;
timer_setup setup;
int64_t deadline = 0;  // of the next tick from the time-out
int timeout = 0;
int64_t next_deadline = 0, next_period = 0;
snd_retrace_source retrace = nullptr;

bool has_callbacks() { return setup.before || setup.in || setup.after; }

void fire()
{
    if (setup.before)
        setup.before();
    if (setup.in)
        setup.in();
    if (setup.after)
        setup.after();
}

void publish(int64_t d, int64_t p)
{
    next_deadline = d;
    next_period = p;
}

// The display's frames give the ticks while it has frames to follow.
bool frames_tick(int64_t now) { return setup.sync && retrace && retrace(now) != 0; }

void on_timeout(void*);

void arm()
{
    if (timeout)
        emscripten_clear_timeout(timeout);
    timeout = 0;
    if (!started || driven || setup.period_ns <= 0 || !has_callbacks())
        return;
    const double ms = double(deadline - clock_now_ns()) / 1e6;
    timeout = int(emscripten_set_timeout(on_timeout, ms > 0 ? ms : 0, nullptr));
}

void on_timeout(void*)
{
    timeout = 0;
    const int64_t now = clock_now_ns();
    if (!frames_tick(now)) {
        fire();
        publish(deadline + setup.period_ns, setup.period_ns);
    }
    // A late tick is not made up: go on at the next deadline still ahead.
    deadline += setup.period_ns;
    if (deadline <= now)
        deadline += ((now - deadline) / setup.period_ns + 1) * setup.period_ns;
    arm();
}

}  // namespace

bool timer_start(bool with_thread)
{
    if (started)
        return true;
    setup = {};
    started = true;
    driven = !with_thread;
    return true;
}

bool timer_set(uint32_t rate_mhz, bool sync, snd_callback before, snd_callback in, snd_callback after)
{
    if (rate_mhz == 0 || !started)
        return false;
    setup.period_ns = int64_t(1'000'000'000'000) / int64_t(rate_mhz);
    setup.sync = sync;
    setup.before = before;
    setup.in = in;
    setup.after = after;
    deadline = clock_now_ns() + setup.period_ns;
    publish(deadline, setup.period_ns);
    arm();
    return true;
}

void timer_stop()
{
    if (timeout)
        emscripten_clear_timeout(timeout);
    timeout = 0;
    setup = {};
    started = driven = false;
    publish(0, 0);
}

bool timer_next_tick(int64_t* d, int64_t* p)
{
    *d = next_deadline;
    *p = next_period;
    return *d > 0 && *p > 0;
}

bool timer_tick_now(int64_t next)
{
    if (!driven || !has_callbacks())
        return false;
    fire();
    publish(next, setup.period_ns);
    return true;
}

}  // namespace snd

void snd_follow_retrace(snd_retrace_source source) { snd::retrace = source; }

// The page's frame callback, at the frame that begins at t_ms (the page's
// clock, in milliseconds), before the frame's picture is taken: the tick for
// it, and the next one's moment for the play status (one period on: the rate
// was measured from these same frames).
extern "C" EMSCRIPTEN_KEEPALIVE void web_timer_frame(double t_ms)
{
    using namespace snd;
    const int64_t t = int64_t(t_ms * 1e6);
    if (!started || driven || !has_callbacks() || !frames_tick(t))
        return;
    fire();
    publish(t + setup.period_ns, setup.period_ns);
}
