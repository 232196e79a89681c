// The frame clock: a beat waits for the next tick, never for missed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Before the beat's names, which hide the status's type behind its variable.
#include "sound_internal.h"

#include "beat.h"
#include "show.h"
#include "sound.h"
#include "sound_info.h"
#include "xm_fixture.h"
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

// On the real clock and the silent card, with a song of 120 ms rows, the
// beat sleeps through the frames of a row that no cue is for, and still sees
// each row that a cue is for on the frame it would have seen it on had it
// woken for every frame: a thread beside it reads the status as the beat
// would have for the frame before (a frame and a half ahead, as far as the
// music is mixed), every half millisecond. A cue's row is waited frame by
// frame, as its actions run on every frame of it. The show's table has cues
// at position 0 row 1, and at rows 0 and 8 of the positions after it.
TEST(next_frame, sleeps_through_a_row_that_no_cue_is_for_and_is_back_for_the_next)
{
    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose("No Sound", 1, 0));
    ASSERT_TRUE(snd_init());
    xm_fixture::song song;
    song.pattern_rows = {9};
    song.orders = {0, 0, 0, 0, 0};
    song.speed = 6;
    song.bpm = 125;  // 20 ms ticks, 120 ms rows
    const std::string bytes = xm_fixture::make_xm(song);
    snd_module* m = snd_load_module_bytes(bytes.data(), bytes.size());
    ASSERT_NE(m, nullptr);
    play_handle = snd_play(m, true);
    ASSERT_NE(play_handle, 0u);
    beat_thread = std::this_thread::get_id();
    ticks_logged = 0;
    constexpr int64_t period = 1'000'000'000'000 / 70000, run_ns = 3'000'000'000;
    ASSERT_TRUE(snd_set_timer(70000, true, logged_tick, nullptr, nullptr));
    const auto key = [](const struct play_status& st) { return st.position * 1000 + st.row; };
    // (time, row) at each change of the row the beat would have read
    std::vector<std::pair<int64_t, int>> reads;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        int last = -1;
        while (!done.load()) {
            struct play_status st {};
            if (snd::player_status(play_handle, &st, period * 3 / 2) && key(st) != last) {
                last = key(st);
                reads.emplace_back(clock_now_ns(), last);
            }
            std::this_thread::sleep_for(500us);
        }
    });
    struct beat {
        int64_t at;  // when next_frame returned: a tick had just run
        int key;
        bool cue_row;
    };
    std::vector<beat> beats;
    const int64_t end = clock_now_ns() + run_ns;
    while (clock_now_ns() < end) {
        ::next_frame();
        beats.push_back(
            {clock_now_ns(), music_position * 1000 + music_row, cue_at(music_position, music_row)});
    }
    done = true;
    reader.join();
    snd_close();
    clock_set_sleep_hooks(nullptr, nullptr);
    play_handle = 0;

    size_t cue_rows_seen = 0, late = 0, cue_row_beats = 0, cue_row_frames = 0;
    for (size_t i = 1; i < beats.size(); ++i) {
        const beat& b = beats[i];
        if (!b.cue_row)
            continue;
        if (b.key == beats[i - 1].key) {
            ++cue_row_beats;
            cue_row_frames += size_t((b.at - beats[i - 1].at + period / 2) / period);
            continue;
        }
        ++cue_rows_seen;
        // This beat's status was read at the tick before it; the tick
        // before that one read the status for that tick. The rows only go up.
        const int64_t read_before = b.at - 2 * period - 1'000'000;
        int then = -1;
        for (const auto& r : reads)
            if (r.first <= read_before)
                then = r.second;
        if (then >= b.key && late++ < 5)
            ADD_FAILURE() << "row " << b.key << " seen a frame late, at " << b.at / 1'000'000 << " ms";
    }
    EXPECT_EQ(late, 0u);
    // Every cue's row that came was seen.
    size_t cue_rows = 0;
    for (const auto& r : reads)
        cue_rows += r.first < end - 2 * period && cue_at(r.second / 1000, r.second % 1000);
    EXPECT_GE(cue_rows, 4u);
    EXPECT_EQ(cue_rows_seen, cue_rows);
    // Without the sleeps there is a beat every frame, 8.4 to a row.
    EXPECT_LT(beats.size() * 2, size_t(run_ns / period))
        << beats.size() << " beats in " << run_ns / period << " frames";
    EXPECT_EQ(cue_row_beats, cue_row_frames) << "a frame of a cue's row was slept through";
}

}  // namespace
