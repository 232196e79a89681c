// The mixer's listener as a device's reports move it: a device that asks
// for a buffer at real-time pace and tells how much it still holds, on the
// virtual clock, so that every moment is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sound_info.h"
#include "sound.h"
#include "sound_internal.h"
#include "time_source.h"
#include "virtual_clock.h"
#include "xm_fixture.h"

namespace {

constexpr int rate = 44100, frames = 1024;
constexpr int64_t start = 1'000'000'000;

int64_t ns_of(int64_t f) { return f * 1'000'000'000 / rate; }

class mixer_reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        virtual_clock_use(start);
        snd::out_format f;
        f.rate = rate;
        snd::mixer_open(f);
    }
    void TearDown() override
    {
        snd::mixer_close();
        virtual_clock_leave();
    }
    // Buffer n is asked for at n buffers' time; the device then holds
    // `latency` frames ahead of it. Between two buffers the listener is
    // looked at every millisecond: it must never go back.
    void buffer(int64_t n, int latency)
    {
        const int64_t at = t0 + ns_of(n * frames);
        // Before the first buffer nothing is heard.
        for (int64_t t = clock_now_ns(); n > 0 && t < at; t += 1'000'000) {
            clock_sleep_until_ns(t);
            look();
        }
        clock_sleep_until_ns(at);
        if (n > 0)
            look();
        ASSERT_TRUE(snd::mixer_fill(out.data(), frames, latency));
        look();
        mixed = (n + 1) * frames;
    }
    void look()
    {
        const int64_t h = snd_frames_heard();
        EXPECT_GE(h, last) << "the listener went back at " << clock_now_ns() - t0 << " ns";
        last = h;
    }
    // The frame the last report names for now.
    int64_t named(int64_t n, int latency) const
    {
        return n * frames - latency +
            std::min<int64_t>(frames, (clock_now_ns() - t0 - ns_of(n * frames)) * rate / 1'000'000'000);
    }

    // Room for the largest buffer either test asks for, 16-bit stereo.
    std::vector<uint8_t> out = std::vector<uint8_t>(size_t(2 * frames) * 4);
    int64_t t0 = start;  // when buffer 0 is asked for
    int64_t last = -1'000'000, mixed = 0;
};

// A server's graph that grows its quantum mid-stream says it holds more: once
// that has lasted, the listener stands still until the frame the new report
// names catches up, then follows the report exactly. A report that holds
// less moves it on at once; rough reports a few milliseconds short or long
// never put it back, and one buffer's report of a quantum more does not
// stand it still.
TEST_F(mixer_reports, the_listener_follows_a_report_that_grows_or_shrinks_and_never_goes_back)
{
    struct phase {
        int latency;  // what the device says it holds, for each of `buffers`
        int buffers;
        int lag;          // frames the listener falls behind the wall clock over the phase
        int follows = 0;  // for one buffer: the report the listener must keep to meanwhile
    };
    const phase phases[] = {
        {2048, 10, 0},
        {2048 + 1536, 10, 1536},  // the graph grew by more than a buffer's worth
        {2048 + 1536 + 88, 1, 0},
        {2048 + 1536 - 88, 1, 0},                 // rough by 2 ms either way
        {2048 + 1536, 8, 88},                     // from the short report back to the true one
        {2048 + 1536 + 1024, 1, 0, 2048 + 1536},  // a quantum more for one buffer (PipeWire's, now and then)
        {2048 + 1536, 10, 0},                     // is no growth: the listener never stood still for it
        {1024, 10, -2560},                        // and shrank
    };
    int64_t n = 0;
    for (const phase& p : phases) {
        SCOPED_TRACE("latency " + std::to_string(p.latency));
        const int64_t heard_before = snd_frames_heard(), time_before = clock_now_ns();
        for (int k = 0; k < p.buffers; ++k, ++n) {
            buffer(n, p.latency);
            if (HasFatalFailure())
                return;
        }
        if (p.follows) {
            clock_sleep_until_ns(clock_now_ns() + ns_of(frames / 2));
            look();
            EXPECT_EQ(snd_frames_heard(), named(n - 1, p.follows)) << "the listener stood still for it";
        }
        if (p.buffers < 8)
            continue;
        // Long enough for the listener to have caught up with the report.
        EXPECT_EQ(snd_frames_heard(), named(n - 1, p.latency));
        // Half a buffer on, still in step with it.
        clock_sleep_until_ns(clock_now_ns() + ns_of(frames / 2));
        look();
        EXPECT_EQ(snd_frames_heard(), named(n - 1, p.latency));
        if (n > p.buffers) {
            const int64_t elapsed = (clock_now_ns() - time_before) * rate / 1'000'000'000;
            EXPECT_NEAR(double(snd_frames_heard() - heard_before), double(elapsed - p.lag), 2.0);
        }
    }
}

// A device that stalls is dropped and the silent card mixes on in buffers
// of its own; a device that asks again (here just after one of those, with
// buffers smaller than it) is fed the silence owed for what the silent card
// mixed past the listener, over several of its buffers, then the music.
// Across the whole of it the listener moves on in real time: no jump ahead
// when the device comes back.
TEST_F(mixer_reports, a_device_taken_up_again_holds_the_listener_to_real_time)
{
    constexpr int fallback_frames = 1764;  // the silent card's 40 ms
    constexpr int64_t fallback_ns = 40'000'000, stall_ns = 25 * fallback_ns;
    constexpr int back_frames = 256;
    // The device comes back at every few milliseconds of the silent card's
    // buffer: just after one, the silent card has mixed far more past the
    // listener than one buffer of the device's.
    for (int64_t offset_ms = 0; offset_ms < 40; offset_ms += 3) {
        SCOPED_TRACE("back " + std::to_string(offset_ms) + " ms into a buffer of the silent card");
        snd::mixer_close();
        snd::out_format f;
        f.rate = rate;
        snd::mixer_open(f);
        snd::mixer_watch();
        t0 = clock_now_ns();
        last = -1'000'000;
        // The device plays on for long enough to have settled, then stalls.
        int64_t n = 0;
        for (; ns_of(n * frames) < 2'500'000'000; ++n) {
            buffer(n, 2048);
            if (HasFatalFailure())
                return;
        }
        const int64_t stalled = clock_now_ns();
        // The watch looks every 10 ms until it drops the device; then the
        // silent card mixes a buffer every 40 ms with what it was given to hold.
        int fallback_latency = 0;
        int64_t t = stalled;
        while (!snd::mixer_take_over(&fallback_latency)) {
            t += 10'000'000;
            clock_sleep_until_ns(t);
            ASSERT_LT(t - stalled, 1'000'000'000) << "the stalled device was never dropped";
        }
        const int64_t dropped = t, back = dropped + stall_ns + offset_ms * 1'000'000;
        int64_t next_fallback = dropped, next_device = back;
        bool fallback_on = true;
        std::vector<std::pair<int64_t, int64_t>> seen;  // (time, frame heard) from the drop on
        while (clock_now_ns() < back + 300'000'000) {
            const int64_t now = clock_now_ns();
            if (fallback_on && now >= next_fallback) {
                fallback_on = snd::mixer_fill_fallback(out.data(), fallback_frames, fallback_latency);
                next_fallback += fallback_ns;
            }
            if (now >= next_device) {
                snd::mixer_fill(out.data(), back_frames, 512);
                next_device += ns_of(back_frames);
            }
            seen.emplace_back(now, snd_frames_heard());
            clock_sleep_until_ns(
                std::min({now + 1'000'000, fallback_on ? next_fallback : INT64_MAX, next_device}));
        }
        EXPECT_FALSE(fallback_on) << "the device was never taken up again";
        EXPECT_EQ(snd::mixer_away().times, 1);
        for (size_t i = 1; i < seen.size(); ++i) {
            const int64_t moved = seen[i].second - seen[i - 1].second;
            const int64_t due = (seen[i].first - seen[i - 1].first) * rate / 1'000'000'000;
            ASSERT_NEAR(double(moved), double(due), 2.0)
                << "at " << (seen[i].first - back) / 1'000'000 << " ms from the device's return";
        }
    }
}

}  // namespace

namespace {

// How long the status is sure to stay on its row, against what it then
// does: a device that asks for 40 ms at a time and holds the buffer before
// it (the silent card), one that asks for 1024 frames and holds two
// buffers, and the silent card asking 8 ms late for one buffer in seven and
// on time again for the next (its deadlines are absolute), which sets the
// listener back and then on at once. Songs of long rows, short rows and one
// tick a row. The status is looked at every millisecond, now and 20 ms
// ahead; from each look, no later look into the time it was sure of may
// name a later row (an earlier one, where the listener stands still for a
// late buffer, may). And the time told must be worth having: most of a
// long row.
TEST(mixer_steady, the_status_stays_on_its_row_as_long_as_it_is_sure_to)
{
    // Where a look falls this close to where the row changes, the rounding
    // of each frame's moment decides; the listener of a card that reports
    // what it holds also steps by a fraction of a millisecond at a report
    // (the caller of the status keeps a margin of 5 ms for that).
    // The silent card mixes one buffer ahead: two at the start, then one a
    // tick, each after the one it holds.
    struct device {
        const char* name;
        int frames, latency;
        int64_t rounding;
        bool ahead = false;
        int64_t late = 0;  // for one buffer in seven
    };
    const device devices[] = {{"the silent card", 1764, 1764, 100'000, true},
                              {"a card that holds two buffers", 1024, 2048, 1'000'000},
                              {"the silent card, late now and then", 1764, 1764, 100'000, true, 8'000'000}};
    struct tempo {
        int speed, bpm;
    };
    const tempo tempos[] = {{6, 125}, {3, 200}, {1, 250}};
    for (const device& d : devices)
        for (const tempo& t : tempos) {
            SCOPED_TRACE(std::string(d.name) + ", speed " + std::to_string(t.speed) + " at " +
                         std::to_string(t.bpm) + " bpm");
            virtual_clock_use(start);
            snd::out_format f;
            f.rate = rate;
            snd::mixer_open(f);
            xm_fixture::song s;
            s.pattern_rows = {16, 8};
            s.orders = {0, 1, 0};
            s.speed = t.speed;
            s.bpm = t.bpm;
            const std::string bytes = xm_fixture::make_xm(s);
            snd_module* m = snd::player_load_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            ASSERT_NE(m, nullptr);
            const uint32_t h = snd::player_play(m, true);
            ASSERT_NE(h, 0u);
            std::vector<uint8_t> out(size_t(d.frames) * 4);
            constexpr int64_t ms = 1'000'000, span = 3'000'000'000;
            constexpr int64_t aheads[] = {0, 20 * ms};
            const int64_t rounding = d.rounding;
            // The status of each moment, as each look saw it, and what it was sure of.
            struct look {
                int64_t at;
                int row_key;
                int64_t sure[2];
                int key_ahead[2];
            };
            std::vector<look> looks;
            int64_t next_buffer = start, buffers = 0;
            for (int64_t now = start; now < start + span; now += ms) {
                clock_sleep_until_ns(now);
                if (now >= next_buffer + (buffers % 7 == 6 ? d.late : 0)) {
                    if (d.ahead && buffers == 0) {
                        ASSERT_TRUE(snd::mixer_fill(out.data(), d.frames, 0));
                    }
                    ASSERT_TRUE(snd::mixer_fill(out.data(), d.frames, d.latency));
                    next_buffer += ns_of(d.frames);
                    ++buffers;
                }
                look l{now, 0, {0, 0}, {0, 0}};
                for (int a = 0; a < 2; ++a) {
                    play_status st{};
                    ASSERT_TRUE(snd::player_status(h, &st, aheads[a]));
                    // Named in play order: the rows only go on, never back.
                    l.key_ahead[a] = st.loop_count * 1'000'000 + st.position * 1000 + st.row;
                    l.sure[a] = snd::player_steady_ns(h, aheads[a]);
                }
                l.row_key = l.key_ahead[0];
                looks.push_back(l);
            }
            snd::mixer_close();
            virtual_clock_leave();
            // Each moment's row as it is heard at that moment.
            double told = 0, left = 0;
            size_t wrong = 0;
            for (size_t i = 0; i < looks.size(); ++i)
                for (int a = 0; a < 2; ++a) {
                    const int64_t from = looks[i].at + aheads[a], to = from + looks[i].sure[a];
                    size_t j = i;
                    while (j < looks.size() && looks[j].at < from)
                        ++j;
                    const size_t first = j;
                    for (; j < looks.size() && looks[j].at < to - rounding; ++j)
                        if (looks[j].at >= from + rounding && looks[j].row_key > looks[i].key_ahead[a] &&
                            wrong++ < 5)
                            ADD_FAILURE()
                                << "sure of " << looks[i].sure[a] / ms << " ms at "
                                << (looks[i].at - start) / ms << " ms, " << aheads[a] / ms
                                << " ms ahead; another row came " << (looks[j].at - from) / ms << " ms on";
                    // What was left of the row then, where the looks reach.
                    size_t k = first;
                    while (k < looks.size() && looks[k].row_key <= looks[i].key_ahead[a])
                        ++k;
                    if (k < looks.size() && first < looks.size() && looks[i].at > start + 200 * ms) {
                        told += double(looks[i].sure[a]);
                        left += double(looks[k].at - from);
                    }
                }
            EXPECT_EQ(wrong, 0u);
            const double share = left > 0 ? told / left : 0;
            std::printf("  %s, speed %d at %d bpm: sure of %.0f %% of what was left of the row\n", d.name,
                        t.speed, t.bpm, share * 100);
            if (t.speed >= 3) {
                EXPECT_GE(share, 0.5) << "the time told is too short to be worth a sleep";
            }
        }
}

}  // namespace
