// The real clock on Windows: the performance counter, and sleeps on a
// waitable timer. Windows' own sleeps land on its scheduler tick, 1 to
// 15.6 ms late, which would shake the beat by a frame; a high-resolution
// waitable timer (Windows 10 1803 on) wakes within about half a millisecond.
// Where the system has none, the tick is raised to 1 ms for the process.
#include <windows.h>

#include <timeapi.h>

#include "time_source.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

int64_t counter_rate()
{
    static const int64_t rate = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return int64_t(f.QuadPart);
    }();
    return rate;
}

HANDLE make_timer()
{
    HANDLE t =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (t)
        return t;
    static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)raised;
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// One timer per thread: a timer set again by another thread would move the
// first one's wake-up.
struct thread_timer {
    HANDLE handle = make_timer();
    ~thread_timer()
    {
        if (handle)
            CloseHandle(handle);
    }
};

}  // namespace

int64_t clock_real_now_ns()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const int64_t rate = counter_rate();
    return c.QuadPart / rate * 1'000'000'000 + c.QuadPart % rate * 1'000'000'000 / rate;
}

// Half a millisecond late at best: a beat that slept past another thread's
// deadline would start that much later.
int64_t clock_real_wake_margin_ns() { return 0; }

void clock_real_sleep_until_ns(int64_t deadline)
{
    thread_local thread_timer timer;
    for (;;) {
        const int64_t left = deadline - clock_real_now_ns();
        if (left <= 0)
            return;
        if (!timer.handle) {
            Sleep(DWORD(left / 1'000'000 + 1));
            continue;
        }
        // A negative due time is relative, in 100 ns units; rounded up, so
        // that the wait never ends before the deadline it was set for.
        LARGE_INTEGER due;
        due.QuadPart = -((left + 99) / 100);
        if (!SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
            Sleep(DWORD(left / 1'000'000 + 1));
            continue;
        }
        WaitForSingleObject(timer.handle, INFINITE);
    }
}
