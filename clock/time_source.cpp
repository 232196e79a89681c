#include "time_source.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

const clock_source real_source = {clock_real_now_ns, clock_real_sleep_until_ns};
std::atomic<const clock_source*> source{&real_source};

}  // namespace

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

int64_t clock_now_ns() { return source.load(std::memory_order_acquire)->now_ns(); }

void clock_sleep_until_ns(int64_t deadline)
{
    source.load(std::memory_order_acquire)->sleep_until_ns(deadline);
}

void clock_sleep_ns(int64_t duration)
{
    const clock_source* s = source.load(std::memory_order_acquire);
    s->sleep_until_ns(s->now_ns() + duration);
}

void clock_use(const clock_source* next)
{
    source.store(next ? next : &real_source, std::memory_order_release);
}

bool clock_is_real() { return source.load(std::memory_order_acquire) == &real_source; }
