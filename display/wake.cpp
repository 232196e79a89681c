// The scan-out thread's sleep while nothing is new, and the wake-up that ends
// it. With a window whose events SDL can wait for, the thread sleeps in SDL's
// own wait, so that an event of the window wakes it at once, and news reaches
// it as an event of its own; otherwise (the screen only memory, a video
// driver that cannot wait) it sleeps on a condition variable. Both run on
// every host SDL and the C++ library run on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "display_internal.h"
#include "time_source.h"

namespace dsp {
namespace {

// Whatever may change the next frame counts in `news`. The news is counted
// before the idle flag is read, and the flag set before the news is read
// (both sequentially consistent), so that one side always sees the other;
// the wake itself is sent under sleep_lock, which the sleeper takes to end
// its sleep, so that no wake reaches a window after the sleep that wanted it.
std::atomic<uint64_t> news{0};
std::atomic<bool> idle{false};
std::mutex sleep_lock;
std::condition_variable woken;  // under sleep_lock
bool by_window = false;         // under sleep_lock: the sleep is the window's event wait

}  // namespace

void note_news()
{
    news.fetch_add(1);
    if (!idle.load())
        return;
    std::lock_guard<std::mutex> l(sleep_lock);
    if (!idle.exchange(false))
        return;
    if (by_window)
        window_wake();
    else
        woken.notify_one();
}

uint64_t scanout_news() { return news.load(); }

void sleep_until_news(uint64_t seen, int64_t until, bool window_events)
{
    std::unique_lock<std::mutex> l(sleep_lock);
    by_window = window_events;
    idle.store(true);
    while (idle.load() && news.load() == seen && retrace_waiters() == 0) {
        const int64_t left = until - clock_now_ns();
        if (left <= 0)
            break;
        if (!window_events) {
            woken.wait_for(l, std::chrono::nanoseconds(left));
            continue;
        }
        l.unlock();
        const bool event = window_wait_event(left);
        l.lock();
        if (event)
            break;
    }
    idle.store(false);
}

}  // namespace dsp
