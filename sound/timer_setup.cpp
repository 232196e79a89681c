// What the frame timer does at a tick and when the next one comes, the same
// whatever runs the ticks: the thread (timer.cpp) or the page (timer_web.cpp).
#include "sound_internal.h"

namespace snd {

timer_setup timer_setup_for(uint32_t rate_mhz, bool sync, snd_callback before, snd_callback in,
                            snd_callback after)
{
    return {int64_t(1'000'000'000'000) / int64_t(rate_mhz), sync, before, in, after};
}

void timer_fire(const timer_setup& s)
{
    if (s.before)
        s.before();
    if (s.in)
        s.in();
    if (s.after)
        s.after();
}

int64_t timer_deadline_after(int64_t deadline, int64_t period, int64_t now)
{
    deadline += period;
    if (deadline <= now)
        deadline += ((now - deadline) / period + 1) * period;
    return deadline;
}

}  // namespace snd
