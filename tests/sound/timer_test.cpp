// The timer thread: its rate, how it treats a late tick, and that closing
// really ends the callbacks. Where a test asks when each tick came, the timer
// runs on the virtual clock, in step with this thread: the moments are then
// exact, however late the machine runs the timer's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sound.h"
#include "sound_info.h"
#include "time_source.h"
#include "virtual_clock.h"

namespace {

constexpr size_t max_ticks = 4096;
// Read only after snd_close has joined the thread, or while the thread sleeps
// on the virtual clock.
std::array<int64_t, max_ticks> tick_times;
std::atomic<size_t> ticks{0};
std::atomic<int> stall_at{-1};  // the tick that takes a while
std::atomic<int> stall_ms{0};

constexpr int64_t ms = 1'000'000;

// The moment of each tick, on the clock in force; the tick that stalls takes
// its time on that clock too.
void on_tick()
{
    const size_t n = ticks.load();
    if (n < max_ticks)
        tick_times[n] = clock_now_ns();
    ticks.store(n + 1);
    if (int(n) == stall_at.load())
        clock_sleep_ns(stall_ms.load() * ms);
}

class timer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ticks = 0;
        stall_at = -1;
        ASSERT_TRUE(snd_startup());
        ASSERT_TRUE(snd_choose("No Sound", 1, 0));
        ASSERT_TRUE(snd_init());
    }
    void TearDown() override { snd_close(); }
};

struct rate_case {
    uint32_t mhz;
    double seconds;
};

class timer_rate : public timer, public ::testing::WithParamInterface<rate_case> {};

TEST_P(timer_rate, ticks_at_the_requested_rate)
{
    const rate_case c = GetParam();
    ASSERT_TRUE(snd_set_timer(c.mhz, true, on_tick, nullptr, nullptr));
    std::this_thread::sleep_for(std::chrono::duration<double>(c.seconds));
    snd_close();
    const size_t n = std::min(ticks.load(), max_ticks);
    ASSERT_GT(n, 10u);
    const double expected = c.mhz / 1000.0;
    // Over the whole run, first tick to last: no drift allowed beyond 2 %.
    const double measured = double(n - 1) / (double(tick_times[n - 1] - tick_times[0]) * 1e-9);
    EXPECT_NEAR(measured, expected, expected * 0.02);
    // And the count itself: one tick per period from registration on.
    EXPECT_NEAR(double(n), expected * c.seconds, expected * c.seconds * 0.02 + 2);
}

INSTANTIATE_TEST_SUITE_P(rates, timer_rate,
                         ::testing::Values(rate_case{70000, 2.0}, rate_case{59940, 2.0},
                                           rate_case{144000, 1.5}),
                         [](const auto& p) { return std::to_string(p.param.mhz) + "_mhz"; });

// The timer's thread on the virtual clock, which this thread moves on.
class timer_on_the_clock : public timer {
protected:
    static constexpr int64_t start = 1'000'000'000;
    void SetUp() override
    {
        virtual_clock_use(start);
        timer::SetUp();
    }
    void TearDown() override
    {
        virtual_clock_leave();
        timer::TearDown();
    }
    // Runs the clock on to start + at, in step with the two threads that
    // wait on it: the timer's, and the No Sound card's, which mixes on it.
    static void run_to(int64_t at)
    {
        ASSERT_TRUE(virtual_clock_run_threads(start + at, 2, 10'000 * ms))
            << "the timer's thread and the card's did not both sleep on the clock";
    }
    static std::vector<int64_t> ticks_since_start()
    {
        std::vector<int64_t> v(tick_times.begin(),
                               tick_times.begin() + long(std::min(ticks.load(), max_ticks)));
        for (int64_t& t : v)
            t -= start;
        return v;
    }
};

TEST_F(timer_on_the_clock, late_tick_is_not_made_up_in_a_burst)
{
    // 100 Hz; the fifth tick takes 55 ms, five periods and a half.
    stall_at = 4;
    stall_ms = 55;
    ASSERT_TRUE(snd_set_timer(100000, false, on_tick, nullptr, nullptr));
    ASSERT_NO_FATAL_FAILURE(run_to(400 * ms));
    // Ticks at 10 to 50 ms; the one at 50 ends at 105, so the deadlines of 60
    // to 100 are passed over, not run back to back: the next tick comes on
    // the grid, at 110 ms, and the grid goes on from there.
    std::vector<int64_t> want;
    for (int64_t k = 1; k <= 40; ++k)
        if (k <= 5 || k >= 11)
            want.push_back(k * 10 * ms);
    EXPECT_EQ(ticks_since_start(), want);
}

TEST_F(timer, refuses_rate_zero_and_runs_nothing)
{
    EXPECT_FALSE(snd_set_timer(0, true, on_tick, nullptr, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks.load(), 0u);
}

TEST_F(timer_on_the_clock, a_new_rate_replaces_the_old_one)
{
    ASSERT_TRUE(snd_set_timer(1000000, false, on_tick, nullptr, nullptr));  // 1000 Hz
    ASSERT_NO_FATAL_FAILURE(run_to(100 * ms));
    const size_t before = ticks.load();
    EXPECT_EQ(before, 100u) << "one tick a millisecond";
    ASSERT_TRUE(snd_set_timer(50000, false, on_tick, nullptr, nullptr));  // 50 Hz
    ASSERT_NO_FATAL_FAILURE(run_to(500 * ms));
    const std::vector<int64_t> t = ticks_since_start();
    ASSERT_GE(t.size(), before + 2);
    // The new rate counts from when the thread takes it, at the end of the
    // millisecond it was sleeping through: the first tick one new period
    // after that, and every one after it a period apart.
    EXPECT_GE(t[before], 120 * ms);
    EXPECT_LE(t[before], 121 * ms);
    for (size_t i = before + 1; i < t.size(); ++i)
        EXPECT_EQ(t[i] - t[i - 1], 20 * ms) << "tick " << i;
    EXPECT_EQ(t.size() - before, size_t((500 * ms - t[before]) / (20 * ms) + 1));
}

TEST_F(timer, no_tick_after_close_returns)
{
    stall_at = 30;  // one tick is still running when close is called
    stall_ms = 40;
    ASSERT_TRUE(snd_set_timer(1000000, false, on_tick, nullptr, nullptr));
    while (ticks.load() <= 30)
        std::this_thread::yield();
    ASSERT_TRUE(snd_close());
    const int64_t closed = clock_now_ns();
    const size_t at_close = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks.load(), at_close);
    // Close waited for the callback that was running when it was called.
    EXPECT_GE(closed - tick_times[30], 40'000'000);
}

TEST(timer_lifecycle, needs_init_and_close_is_always_safe)
{
    EXPECT_TRUE(snd_close());  // never initialised
    ASSERT_TRUE(snd_startup());
    EXPECT_FALSE(snd_set_timer(70000, true, on_tick, nullptr, nullptr));
    ASSERT_TRUE(snd_choose("No Sound", 1, 0));
    ASSERT_TRUE(snd_init());
    EXPECT_TRUE(snd_set_timer(70000, true, on_tick, nullptr, nullptr));
    EXPECT_TRUE(snd_close());
    EXPECT_TRUE(snd_close());
    EXPECT_FALSE(snd_set_timer(70000, true, on_tick, nullptr, nullptr));
}

}  // namespace
