// The frame clock: a beat waits for the next tick, never for missed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Each tick of the timer below: when it ran, the deadline it was for, and
// whether the beat's thread ran it.
struct tick_record {
    int64_t at, deadline;
    bool on_beat;
};
std::array<tick_record, 1024> tick_log;
std::atomic<size_t> ticks_logged{0};
std::thread::id beat_thread;

void logged_tick()
{
    const size_t n = ticks_logged.load();
    if (n < tick_log.size())
        tick_log[n] = {clock_now_ns(), snd_next_tick_ns(), std::this_thread::get_id() == beat_thread};
    ticks_logged.store(n + 1);
    frame_tick();
}

struct tick_share {
    size_t ticks = 0, on_beat = 0;
    int64_t longest_gap = 0;
};

tick_share ticks_between(size_t from, size_t to)
{
    tick_share s;
    to = std::min(to, tick_log.size());
    for (size_t i = from; i < to; ++i) {
        ++s.ticks;
        s.on_beat += tick_log[i].on_beat;
        if (i > from)
            s.longest_gap = std::max(s.longest_gap, tick_log[i].at - tick_log[i - 1].at);
    }
    return s;
}

// On the real clock the beat runs each tick itself once it has slept to it;
// in a sleep of its own none is run; the timer's thread runs them only while
// the beat stays away elsewhere, and then without a gap much longer than its
// wait past a deadline (60 ms). The bounds are loose: what is tested is
// who runs the ticks, not how punctually (a benchmark figure).
TEST(next_frame, the_beat_runs_the_ticks_and_the_timer_thread_only_backs_it_up)
{
    snd_startup();
    snd_init();
    beat_thread = std::this_thread::get_id();
    ticks_logged = 0;
    ASSERT_TRUE(snd_set_timer(100000, false, logged_tick, nullptr, nullptr));  // 100 Hz
    for (int i = 0; i < 50; ++i)
        ::wait_frame();
    const size_t waited = ticks_logged.load();
    std::this_thread::sleep_for(300ms);  // away, in a sleep that is not the clock's
    const size_t away = ticks_logged.load();
    clock_sleep_ns(300'000'000);  // a pause of the beat's own, as the flash's
    const size_t slept = ticks_logged.load();
    // Back from a short absence (shorter than the timer's wait), the next wait
    // still ends at a tick due after it began, not at one left over from before.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(35ms);
        const int64_t entered = clock_now_ns();
        ::wait_frame();
        const size_t n = ticks_logged.load();
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, tick_log.size());
        EXPECT_GE(tick_log[n - 1].deadline, entered)
            << "return " << i << " was at a tick due before the wait";
    }
    snd_close();

    const tick_share in_waits = ticks_between(0, waited);
    EXPECT_GE(in_waits.on_beat * 10, in_waits.ticks * 8)
        << in_waits.on_beat << " of " << in_waits.ticks << " ticks in the waits ran on the beat";
    const tick_share while_away = ticks_between(waited, away);
    EXPECT_GE(while_away.ticks, 15u) << "the timer's thread let the ticks stop while the beat was away";
    EXPECT_EQ(while_away.on_beat, 0u);
    EXPECT_LT(while_away.longest_gap, 200'000'000);
    // In the beat's own pause no tick is run, by either thread; the one due
    // at its end is the beat's.
    const tick_share in_sleep = ticks_between(away, slept);
    EXPECT_GE(in_sleep.ticks, 1u);
    EXPECT_LE(in_sleep.ticks, 2u) << "ticks were run in a pause of the beat's own";
    EXPECT_EQ(in_sleep.on_beat, in_sleep.ticks);
    clock_set_sleep_hooks(nullptr, nullptr);
}

}  // namespace
