// The frame clock: a beat waits for the next tick, never for missed ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "beat.h"
#include "sound.h"
#include "time_source.h"
#include "virtual_clock.h"

namespace {

using namespace std::chrono_literals;

// The frame timer on the virtual clock: each frame's tick event is a tick of
// the timer, and a wait for a frame runs the clock on to the tick that ends it.
// (Inside the tests `wait_frame` names this fixture: the show's is ::wait_frame.)
class wait_frame : public ::testing::Test {
protected:
    static constexpr int64_t lead = 2'000'000;
    static inline int ticks_run = 0;
    void SetUp() override
    {
        ticks_run = 0;
        virtual_clock_use(1'000'000'000);
        virtual_clock_start_frames(70000, lead,
                                   {[](int64_t) {
                                        ++ticks_run;
                                        frame_tick();
                                    },
                                    nullptr});
    }
    void TearDown() override
    {
        virtual_clock_stop_frames();
        virtual_clock_leave();
    }
};

TEST_F(wait_frame, after_missed_ticks_waits_for_exactly_one_new_tick)
{
    for (int i = 0; i < 5; ++i)
        frame_tick();  // ticks that landed while nobody waited
    const uint32_t before = frame_count.load();
    ::wait_frame();
    EXPECT_EQ(ticks_run, 1) << (ticks_run == 0 ? "returned at once, as if the missed ticks counted"
                                               : "waited for more than one tick");
    EXPECT_EQ(frame_count.load(), before + 1);
    EXPECT_EQ(clock_now_ns(), clock_frame_start_ns(0) - lead) << "did not return at the tick";
    ::wait_frame();
    EXPECT_EQ(ticks_run, 2);
    EXPECT_EQ(clock_now_ns(), clock_frame_start_ns(1) - lead);
}

TEST_F(wait_frame, survives_the_counter_wrapping)
{
    frame_count.store(0xFFFFFFFFu);
    ::wait_frame();
    EXPECT_EQ(ticks_run, 1);
    EXPECT_EQ(frame_count.load(), 0u);
}

TEST(query_refresh_rate, falls_back_to_70_hz_without_a_measurable_display)
{
    // Without an X display the sound system cannot measure the rate.
    unsetenv("DISPLAY");
    query_refresh_rate();
    EXPECT_EQ(refresh_rate, 70000u);
}

TEST(next_frame, beats_follow_the_sound_system_timer)
{
    // The sound system's own timer thread drives the clock, as in the show;
    // a loose bound only, the precise cadence is a benchmark figure.
    snd_startup();
    snd_init();
    ASSERT_TRUE(snd_set_timer(70000, true, frame_tick, nullptr, nullptr));
    const auto start = std::chrono::steady_clock::now();
    int beats = 0;
    while (std::chrono::steady_clock::now() - start < 2s) {
        ::wait_frame();
        ++beats;
    }
    snd_close();
    EXPECT_GT(beats, 126);  // 140 expected at 70 Hz
    EXPECT_LT(beats, 154);
    const uint32_t after_close = frame_count.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frame_count.load(), after_close) << "ticks after the sound system closed";
}

}  // namespace
