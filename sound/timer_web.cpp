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

bool started = false;
bool driven = false;
timer_setup setup;
int64_t deadline = 0;  // of the next tick from the time-out
int timeout = 0;
int64_t next_deadline = 0, next_period = 0;
snd_retrace_source retrace = nullptr;

bool has_callbacks() { return setup.before || setup.in || setup.after; }

void fire() { timer_fire(setup); }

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
    deadline = timer_deadline_after(deadline, setup.period_ns, now);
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
    setup = timer_setup_for(rate_mhz, sync, before, in, after);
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

// The page's ticks come from its frame callback, whose moment is the
// browser's.
int64_t snd_next_tick_ns() { return 0; }

void snd_take_due_tick() {}

void snd_pause_ticks(int64_t) {}

namespace snd {
bool timer_beat_may_take() { return false; }
}  // namespace snd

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
