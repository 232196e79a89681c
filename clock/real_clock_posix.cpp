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

void clock_real_sleep_until_ns(int64_t deadline)
{
    const timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
    // A signal that asks the show to stop is seen by the caller after the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}
