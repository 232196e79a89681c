// The frame clock: a beat waits for the next tick, never for missed ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "beat.h"
#include "sound.h"

namespace {

using namespace std::chrono_literals;

TEST(wait_frame, after_missed_ticks_waits_for_exactly_one_new_tick)
{
    for (int i = 0; i < 5; ++i)
        frame_tick();  // ticks that landed while nobody waited
    const uint32_t before = frame_count.load();

    std::atomic<bool> returned{false};
    std::atomic<uint32_t> seen_on_return{0};
    std::thread beat([&] {
        wait_frame();
        seen_on_return = frame_count.load();
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load()) << "returned at once, as if the missed ticks counted";
    frame_tick();
    beat.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(seen_on_return.load(), before + 1);
}

TEST(wait_frame, survives_the_counter_wrapping)
{
    frame_count.store(0xFFFFFFFFu);
    std::thread beat([] { wait_frame(); });
    std::this_thread::sleep_for(20ms);
    frame_tick();
    beat.join();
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
        wait_frame();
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
