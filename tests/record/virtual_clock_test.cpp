// The recorder's clock: the frame grid, the order of a frame's events, waits
// that run time on, and the sound system's card and timer driven from it;
// and the real clock's wait for a word that is due to change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "module_render.h"
#include "sound.h"
#include "sound_info.h"
#include "sound_record.h"
#include "time_source.h"
#include "virtual_clock.h"
#include "xm_fixture.h"

namespace {

struct grid_case {
    uint32_t rate_mhz;
    int64_t origin;
};

class frame_grid : public ::testing::TestWithParam<grid_case> {
protected:
    void TearDown() override { clock_set_frame_grid(0, 0); }
};

TEST_P(frame_grid, frames_begin_at_exact_multiples_of_the_period_without_drift)
{
    const grid_case c = GetParam();
    clock_set_frame_grid(c.origin, c.rate_mhz);
    for (int64_t n : {int64_t(-3), int64_t(0), int64_t(1), int64_t(7), int64_t(1000), int64_t(600'000),
                      int64_t(100'000'000)}) {
        const auto exact = __int128(n) * 1'000'000'000'000;
        // The start is the exact moment rounded down, never further off.
        const int64_t start = clock_frame_start_ns(n);
        EXPECT_LE(__int128(start - c.origin) * c.rate_mhz, exact) << "frame " << n;
        EXPECT_GT(__int128(start - c.origin + 1) * c.rate_mhz, exact) << "frame " << n;
        // The frame after a moment is strictly after it.
        EXPECT_EQ(clock_frame_after(start - 1), start) << "frame " << n;
        EXPECT_EQ(clock_frame_after(start), clock_frame_start_ns(n + 1)) << "frame " << n;
        EXPECT_EQ(clock_frame_after(start + 1), clock_frame_start_ns(n + 1)) << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(rates, frame_grid,
                         ::testing::Values(grid_case{60000, 0}, grid_case{70000, 5'000'000'123},
                                           grid_case{59940, 1'000'000'000}, grid_case{144000, -77},
                                           grid_case{70086, 123'456'789'012}),
                         [](const auto& p) { return "mhz" + std::to_string(p.param.rate_mhz); });

TEST(frame_grid_unset, gives_no_moments)
{
    clock_set_frame_grid(0, 0);
    EXPECT_FALSE(clock_frame_grid(nullptr, nullptr));
    EXPECT_EQ(clock_frame_start_ns(5), 0);
    EXPECT_EQ(clock_frame_after(12345), 0);
}

// What the events saw, in order.
struct seen_event {
    char kind;  // 't' tick, 's' scan-out
    int64_t frame;
    int64_t at;
};
std::vector<seen_event> log_of_events;
std::atomic<uint32_t> ticks{0};

void on_tick(int64_t f)
{
    log_of_events.push_back({'t', f, clock_now_ns()});
    ticks.fetch_add(1, std::memory_order_release);
    ticks.notify_all();
}
void on_scan(int64_t f) { log_of_events.push_back({'s', f, clock_now_ns()}); }

class virtual_clock : public ::testing::Test {
protected:
    static constexpr int64_t start = 1'000'000'000;
    static constexpr int64_t lead = 100'000;
    void SetUp() override
    {
        log_of_events.clear();
        ticks.store(0);
        virtual_clock_use(start);
    }
    void TearDown() override { virtual_clock_leave(); }
    void start_frames(uint32_t rate) { virtual_clock_start_frames(rate, lead, {on_tick, on_scan}); }
};

TEST_F(virtual_clock, stands_still_while_the_program_works_and_moves_only_on_waits)
{
    EXPECT_EQ(clock_now_ns(), start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(clock_now_ns(), start);
    clock_sleep_ns(5'000'000'000);  // five virtual seconds, at once
    EXPECT_EQ(clock_now_ns(), start + 5'000'000'000);
    EXPECT_TRUE(log_of_events.empty()) << "events before frames started";
}

TEST_F(virtual_clock, runs_each_frames_tick_then_its_scan_out_in_order_up_to_the_moment_waited_for)
{
    start_frames(60000);
    const int64_t t0 = start + lead;
    ASSERT_EQ(clock_frame_start_ns(0), t0);
    const int64_t t3 = clock_frame_start_ns(3);
    clock_sleep_until_ns(t3);  // a wait for the retrace of frame 3
    ASSERT_EQ(log_of_events.size(), 7u);
    for (int64_t f = 0; f < 3; ++f) {
        EXPECT_EQ(log_of_events[size_t(2 * f)].kind, 't');
        EXPECT_EQ(log_of_events[size_t(2 * f)].frame, f);
        EXPECT_EQ(log_of_events[size_t(2 * f)].at, clock_frame_start_ns(f) - lead);
        EXPECT_EQ(log_of_events[size_t(2 * f + 1)].kind, 's');
        EXPECT_EQ(log_of_events[size_t(2 * f + 1)].frame, f);
        EXPECT_EQ(log_of_events[size_t(2 * f + 1)].at, clock_frame_start_ns(f));
    }
    // Frame 3 has ticked but is not shown yet: what is drawn now is in it.
    EXPECT_EQ(log_of_events[6].kind, 't');
    EXPECT_EQ(log_of_events[6].frame, 3);
    EXPECT_EQ(clock_now_ns(), t3);
    EXPECT_EQ(virtual_clock_frames_scanned(), 3);
    clock_sleep_until_ns(t3);
    EXPECT_EQ(log_of_events.size(), 7u) << "a wait for the moment already reached ran events";
    clock_sleep_until_ns(t3 + 1);
    ASSERT_EQ(log_of_events.size(), 8u);
    EXPECT_EQ(log_of_events[7].kind, 's');
    EXPECT_EQ(log_of_events[7].frame, 3);
}

TEST_F(virtual_clock, a_wait_for_a_change_runs_time_on_to_the_tick_that_makes_it)
{
    start_frames(70000);
    // Frame 0's tick is due at once, as the frames start.
    clock_wait_change(ticks, ticks.load());
    EXPECT_EQ(ticks.load(), 1u);
    EXPECT_EQ(clock_now_ns(), clock_frame_start_ns(0) - lead);
    for (uint32_t beat = 1; beat < 200; ++beat) {
        clock_wait_change(ticks, ticks.load());
        ASSERT_EQ(ticks.load(), beat + 1);
        ASSERT_EQ(clock_now_ns(), clock_frame_start_ns(beat) - lead);
        ASSERT_EQ(virtual_clock_frames_scanned(), beat);
    }
}

// The moment a wait is told its word is due to change.
std::atomic<int64_t> told_due{0};
int64_t due_told() { return told_due.load(); }

// Told when the tick is due, the wait still runs time on only to the tick
// that makes the change: it never sleeps on the real clock in place of the
// virtual one (a due moment an hour of real time ahead would hang it).
TEST_F(virtual_clock, a_wait_told_when_the_change_is_due_runs_time_on_to_the_tick_alone)
{
    start_frames(70000);
    told_due = clock_real_now_ns() + 3'600'000'000'000;  // an hour ahead
    for (uint32_t beat = 0; beat < 20; ++beat) {
        clock_wait_change_due(ticks, ticks.load(), due_told);
        ASSERT_EQ(ticks.load(), beat + 1);
        ASSERT_EQ(clock_now_ns(), clock_frame_start_ns(beat) - lead);
    }
}

TEST_F(virtual_clock, delays_in_whole_frames_end_just_before_the_frame_they_reach)
{
    // The flash waits 200 and 100 ms: whole frames at 60 and 70 Hz.
    for (uint32_t rate : {60000u, 70000u}) {
        log_of_events.clear();
        virtual_clock_use(start);
        start_frames(rate);
        clock_wait_change(ticks, ticks.load());
        const int64_t frames_in_200ms = rate / 5000;
        clock_sleep_ns(200'000'000);
        EXPECT_EQ(virtual_clock_frames_scanned(), frames_in_200ms) << rate;
        EXPECT_LT(clock_now_ns(), clock_frame_start_ns(frames_in_200ms)) << rate;
    }
}

TEST_F(virtual_clock, another_thread_sleeping_on_it_wakes_once_the_time_is_past_its_deadline)
{
    start_frames(60000);
    std::atomic<bool> woke{false};
    const int64_t deadline = clock_frame_start_ns(10);
    std::thread other([&] {
        clock_sleep_until_ns(deadline);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load()) << "woke while the virtual time stood still";
    clock_sleep_until_ns(deadline + 1);
    other.join();
    EXPECT_TRUE(woke.load());
}

// Threads of their own on the clock, run in step with the driving thread:
// each sees every moment it slept to, however long it takes to get up.
TEST_F(virtual_clock, runs_other_threads_in_step_each_waking_at_every_moment_it_slept_to)
{
    constexpr int64_t ms = 1'000'000;
    std::atomic<bool> stop{false};
    std::vector<int64_t> woke_a, woke_b;  // read only while both threads sleep
    const auto sleeper = [&](std::vector<int64_t>* log, int64_t period) {
        return std::thread([&stop, log, period] {
            while (!stop.load()) {
                clock_sleep_ns(period);
                if (stop.load())
                    break;
                log->push_back(clock_now_ns() - start);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // slow to get up
            }
        });
    };
    std::thread a = sleeper(&woke_a, 3 * ms), b = sleeper(&woke_b, 5 * ms);
    EXPECT_TRUE(virtual_clock_run_threads(start + 30 * ms, 2, 10'000 * ms));
    EXPECT_EQ(clock_now_ns(), start + 30 * ms);
    std::vector<int64_t> want_a, want_b;
    for (int64_t t = 3 * ms; t <= 30 * ms; t += 3 * ms)
        want_a.push_back(t);
    for (int64_t t = 5 * ms; t <= 30 * ms; t += 5 * ms)
        want_b.push_back(t);
    EXPECT_EQ(woke_a, want_a);
    EXPECT_EQ(woke_b, want_b);
    // Waiting for a third thread that never comes gives up, and moves nothing.
    EXPECT_FALSE(virtual_clock_run_threads(start + 60 * ms, 3, 100 * ms));
    EXPECT_EQ(clock_now_ns(), start + 30 * ms);
    // Leaving the clock ends their sleeps.
    stop = true;
    virtual_clock_leave();
    a.join();
    b.join();
}

std::atomic<uint32_t> sound_ticks{0};
void count_sound_tick()
{
    sound_ticks.fetch_add(1, std::memory_order_release);
    sound_ticks.notify_all();
}

// The sound system on the recorder's card: its timer has no thread, and its
// sound is libxmp's own rendering of the module, sample for sample.
// On the real clock, a wait told when its word is due to change returns once
// it has changed, whether the writer changes it at that moment, long after
// it, or the moment told is past or unknown; never before the change.
TEST(real_clock_wait, returns_once_the_word_changed_whenever_the_writer_changes_it)
{
    clock_use(nullptr);
    struct wait_case {
        const char* name;
        int64_t due_in;     // from the start; 0: no due moment given
        int64_t change_in;  // when the writer changes the word
    };
    const wait_case cases[] = {
        {"at the moment told", 20'000'000, 20'000'000},
        {"30 ms after the moment told", 10'000'000, 40'000'000},
        {"with the moment told already past", -5'000'000, 15'000'000},
        {"with no moment told", 0, 15'000'000},
    };
    for (const wait_case& c : cases) {
        std::atomic<uint32_t> word{7};
        std::atomic<int64_t> changed_at{0};
        const int64_t t0 = clock_now_ns();
        std::thread writer([&] {
            clock_sleep_until_ns(t0 + c.change_in);
            changed_at.store(clock_now_ns());
            word.store(8, std::memory_order_release);
            word.notify_all();
        });
        told_due = c.due_in ? t0 + c.due_in : 0;
        clock_wait_change_due(word, 7, due_told);
        const uint32_t after = word.load(std::memory_order_acquire);
        const int64_t returned = clock_now_ns();
        writer.join();
        EXPECT_EQ(after, 8u) << c.name;
        EXPECT_NE(changed_at.load(), 0) << c.name;
        EXPECT_GE(returned, changed_at.load()) << c.name;
    }
}

TEST(record_card, mixes_exactly_the_players_samples_and_ticks_only_when_driven)
{
    xm_fixture::song song;
    song.speed = 3;
    song.bpm = 125;
    const std::string path = testing::TempDir() + "record_card.xm";
    {
        const std::string bytes = xm_fixture::make_xm(song);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    snd_startup();
    ASSERT_TRUE(snd_choose("No Sound", 0, 0));  // 48000 Hz, spline, 16-bit stereo
    snd_record_select(true);
    snd_init();
    EXPECT_EQ(snd_output_device(), "record");
    snd_module* m = snd_load_module(path.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(snd_set_timer(60000, true, count_sound_tick, nullptr, nullptr));
    const uint32_t handle = snd_play(m, true);
    ASSERT_NE(handle, 0u);

    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sound_ticks.load(), 0u) << "a thread ticked the recorder's timer";
    EXPECT_TRUE(snd_record_tick(0));
    EXPECT_EQ(sound_ticks.load(), 1u);

    const int frames = 48000;
    std::vector<int16_t> got(size_t(frames) * 2);
    // Uneven pieces, as a recorder's frames at 70 Hz would be.
    for (int done = 0; done < frames;) {
        const int n = std::min(685 + done % 2, frames - done);
        ASSERT_TRUE(snd_record_mix(got.data() + size_t(done) * 2, n));
        done += n;
    }
    play_status st{};
    ASSERT_TRUE(snd_get_status(handle, &st));
    snd_close();
    snd_record_select(false);

    // The same module rendered by libxmp alone at the same settings.
    const test_support::module_render want = test_support::render_module_file(
        path, {.rate = 48000, .interp = XMP_INTERP_SPLINE, .max_frames = frames});
    std::remove(path.c_str());
    ASSERT_EQ(want.samples.size(), got.size());
    ASSERT_FALSE(want.rows.empty());

    size_t first_diff = got.size();
    for (size_t i = 0; i < got.size() && first_diff == got.size(); ++i)
        if (got[i] != want.samples[i])
            first_diff = i;
    EXPECT_EQ(first_diff, got.size()) << "first differing sample at frame " << first_diff / 2;
    // The status names where the last sample mixed is.
    EXPECT_EQ(st.position, want.rows.back().position);
    EXPECT_EQ(st.row, want.rows.back().row);
}

}  // namespace
