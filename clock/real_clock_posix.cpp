// The real clock on POSIX hosts: CLOCK_MONOTONIC, and absolute sleeps on it,
// which land within a few microseconds on Linux.
#include <time.h>

#include <cerrno>

#include "time_source.h"

int64_t clock_real_now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Linux wakes a sleeper up to its timer slack (50 us) past the deadline, and
// on a virtual machine some 50 us more: two sleepers on the same deadline wake
// within about this of each other.
int64_t clock_real_wake_margin_ns() { return 100'000; }

void clock_real_sleep_until_ns(int64_t deadline)
{
    const timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    // A signal that asks the show to stop is seen by the caller after the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}
