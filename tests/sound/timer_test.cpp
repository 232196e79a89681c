// The timer thread: its rate, how it treats a late tick, and that closing
// really ends the callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "sound.h"
#include "sound_info.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr size_t max_ticks = 4096;
std::array<int64_t, max_ticks> tick_times;  // read only after snd_close has joined the thread
std::atomic<size_t> ticks{0};
std::atomic<int> stall_at{-1};  // the tick that sleeps for a while
std::atomic<int> stall_ms{0};

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

void on_tick()
{
    const size_t n = ticks.load();
    if (n < max_ticks)
        tick_times[n] = now_ns();
    ticks.store(n + 1);
    if (int(n) == stall_at.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms.load()));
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

TEST_F(timer, late_tick_is_not_made_up_in_a_burst)
{
    // 100 Hz; the fifth tick takes 55 ms, five periods and a half.
    stall_at = 4;
    stall_ms = 55;
    ASSERT_TRUE(snd_set_timer(100000, false, on_tick, nullptr, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    snd_close();
    const size_t n = std::min(ticks.load(), max_ticks);
    ASSERT_GT(n, 12u);
    // The tick after the stall comes on the grid (at the next deadline still
    // ahead), not at once: no two ticks back to back. (A tick that a busy
    // machine woke some milliseconds late may be followed by one on time.)
    for (size_t i = 5; i < n; i++)
        EXPECT_GT(tick_times[i] - tick_times[i - 1], 1'000'000) << "tick " << i;
    // About 6 deadlines were passed over, so 400 ms gave ~34 ticks, not ~40.
    EXPECT_LT(n, 38u);
    EXPECT_GT(n, 28u);
}

TEST_F(timer, refuses_rate_zero_and_runs_nothing)
{
    EXPECT_FALSE(snd_set_timer(0, true, on_tick, nullptr, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks.load(), 0u);
}

TEST_F(timer, a_new_rate_replaces_the_old_one)
{
    ASSERT_TRUE(snd_set_timer(1000000, false, on_tick, nullptr, nullptr));  // 1000 Hz
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(snd_set_timer(50000, false, on_tick, nullptr, nullptr));  // 50 Hz
    const size_t before = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const size_t during = ticks.load() - before;
    EXPECT_GT(before, 50u);
    EXPECT_NEAR(double(during), 20.0, 3.0);
}

TEST_F(timer, no_tick_after_close_returns)
{
    stall_at = 30;  // one tick is still running when close is called
    stall_ms = 40;
    ASSERT_TRUE(snd_set_timer(1000000, false, on_tick, nullptr, nullptr));
    while (ticks.load() <= 30)
        std::this_thread::yield();
    ASSERT_TRUE(snd_close());
    const int64_t closed = now_ns();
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
