// The measurement that decides whether presents follow the display's retrace,
// and the phase lock to them, on series of present-return moments: steady
// displays at 60 and 144 Hz, returns that jitter, presents that return at
// once, a software renderer's pace, the X virtual framebuffer's own blank (a
// series recorded there), stalls and a change of phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "retrace_lock.h"

using dsp::retrace_judge;
using dsp::retrace_lock;
using dsp::retrace_ruled_out;
using dsp::retrace_verdict;

namespace {

// A small deterministic generator, so that every run sees the same series.
struct lcg {
    uint64_t x;
    // 0 .. 1
    double next()
    {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return double(x >> 11) / double(1ull << 53);
    }
};

// Returns of presents on a display of `hz`: each comes back after its
// retrace by a latency of 40 us plus up to `jitter_us`; the first three
// return at once, as a driver fills its queue. `stall_at` > 0 loses
// `stall_frames` frames there.
std::vector<int64_t> on_display(double hz, size_t n, double jitter_us, uint64_t seed = 1, size_t stall_at = 0,
                                int stall_frames = 0)
{
    lcg r{seed};
    const double period = 1e9 / hz;
    const int64_t t0 = 5'000'000'000;
    std::vector<int64_t> s;
    for (size_t i = 0; i < 3; ++i)
        s.push_back(t0 + int64_t(i) * 150'000);
    double k = 1;
    while (s.size() < n) {
        if (stall_at && s.size() == stall_at)
            k += stall_frames;
        s.push_back(t0 + int64_t(k * period + 40'000 + r.next() * jitter_us * 1000));
        k += 1;
    }
    return s;
}

// Presents that keep a pace of their own, `step_us` apart with `jitter_us`.
std::vector<int64_t> paced(double step_us, size_t n, double jitter_us)
{
    lcg r{7};
    std::vector<int64_t> s;
    int64_t t = 1'000'000'000;
    for (size_t i = 0; i < n; ++i) {
        t += int64_t((step_us + (r.next() - 0.5) * jitter_us) * 1000);
        s.push_back(t);
    }
    return s;
}

// Returns a frame apart on the average, but every other pair of them half a
// frame and one and a half apart: a present that does not follow the retrace
// in between ones that seem to.
std::vector<int64_t> uneven(double hz, size_t n)
{
    const double frames[] = {1, 1, 0.5, 1.5};
    std::vector<int64_t> s;
    double t = 1e9;
    for (size_t i = 0; i < n; ++i) {
        t += frames[i % 4] * 1e9 / hz;
        s.push_back(int64_t(t));
    }
    return s;
}

// Black presents on an X virtual framebuffer at 640x480 with a 60 Hz mode
// set through XRandR, through SDL's OpenGL renderer with vsync asked for:
// microseconds after the first return. The server's simulated blank keeps
// about 62.6 Hz, whatever the mode says.
const std::vector<int64_t> xvfb_us = {
    0,      15792,  31691,  48703,  64420,  80507,  95578,  111611, 127573, 143595, 159637, 175499, 191380,
    207337, 223301, 239271, 255204, 271152, 287307, 303410, 319454, 335476, 351564, 367371, 383452, 399381,
    415261, 431131, 447067, 463102, 479009, 495307, 511490, 527387, 543194, 559145, 575324, 591586, 606787,
    622933, 639129, 655313, 671500, 686727, 702876, 719167, 734741, 750827, 767025};

std::vector<int64_t> from_us(const std::vector<int64_t>& us)
{
    std::vector<int64_t> s;
    for (const int64_t u : us)
        s.push_back(2'000'000'000 + u * 1000);
    return s;
}

struct judge_case {
    const char* name;
    std::vector<int64_t> stamps;
    uint32_t nominal_mhz;
    bool synchronised;
    double hz;             // the period found, when synchronised
    const char* why_has;   // a phrase of the verdict's reason
    bool ruled_out_early;  // already after the first presents
};

void PrintTo(const judge_case& c, std::ostream* os) { *os << c.name; }

class retrace_judging : public ::testing::TestWithParam<judge_case> {};

TEST_P(retrace_judging, tells_a_display_retrace_from_everything_else)
{
    const judge_case& c = GetParam();
    const retrace_verdict v = retrace_judge(c.stamps.data(), c.stamps.size(), c.nominal_mhz);
    EXPECT_EQ(v.synchronised, c.synchronised) << v.why;
    EXPECT_NE(v.why.find(c.why_has), std::string::npos) << v.why;
    if (c.synchronised) {
        EXPECT_NEAR(1e9 / double(v.period_ns), c.hz, c.hz * 3e-4) << v.why;
    } else {
        EXPECT_EQ(v.period_ns, 0);
    }
    EXPECT_EQ(retrace_ruled_out(c.stamps.data(), dsp::retrace_probe_early, c.nominal_mhz), c.ruled_out_early);
    // A series that the whole measurement accepts is never ruled out early.
    if (c.synchronised) {
        EXPECT_FALSE(retrace_ruled_out(c.stamps.data(), c.stamps.size(), c.nominal_mhz));
    }
}

const size_t full = dsp::retrace_probe_presents;

INSTANTIATE_TEST_SUITE_P(
    series, retrace_judging,
    ::testing::Values(
        judge_case{"steady_60hz", on_display(60, full, 100), 60000, true, 60, "wait for the retrace", false},
        judge_case{"steady_144hz", on_display(144, full, 100), 144000, true, 144, "wait for the retrace",
                   false},
        judge_case{"ntsc_rate_reported_in_whole_hertz", on_display(59.94, full, 100), 60000, true, 59.94,
                   "wait for the retrace", false},
        judge_case{"jitter_of_a_millisecond_at_60hz", on_display(60, full, 1000, 3), 60000, true, 60,
                   "wait for the retrace", false},
        judge_case{"jitter_of_a_millisecond_at_144hz", on_display(144, full, 1000, 4), 144000, true, 144,
                   "wait for the retrace", false},
        judge_case{"a_stall_of_six_frames", on_display(60, full, 200, 5, 25, 6), 60000, true, 60,
                   "wait for the retrace", false},
        judge_case{"presents_return_at_once", paced(300, full, 100), 60000, false, 0, "return at once", true},
        judge_case{"a_software_renderer_at_46_per_second", paced(21700, full, 400), 60000, false, 0,
                   "pace of their own", true},
        judge_case{"the_x_virtual_framebuffer_blank", from_us(xvfb_us), 60000, false, 0, "pace of their own",
                   true},
        judge_case{"a_pace_just_off_the_display", on_display(61.5, full, 100), 60000, false, 0,
                   "pace of their own", false},
        judge_case{"no_rate_reported", on_display(60, full, 100), 0, false, 0, "reports no refresh rate",
                   true},
        judge_case{"frames_of_half_and_one_and_a_half", uneven(60, full), 60000, false, 0, "not steady",
                   false},
        judge_case{"too_few_presents", on_display(60, 14, 100), 60000, false, 0, "only 14", false}),
    [](const ::testing::TestParamInfo<judge_case>& i) { return std::string(i.param.name); });

// A lock started from a measurement of `hz` and fed `frames` more returns.
struct locked {
    retrace_lock lock;
    std::vector<int64_t> stamps;
    double period;
    explicit locked(double hz, double jitter_us, size_t frames, uint64_t seed = 11, size_t stall_at = 0,
                    int stall_frames = 0)
        : stamps(on_display(hz, full + frames, jitter_us, seed, stall_at, stall_frames)), period(1e9 / hz)
    {
        const retrace_verdict v = retrace_judge(stamps.data(), full, uint32_t(hz * 1000 + 0.5));
        lock.start(stamps.data(), full, v.synchronised ? v.period_ns : int64_t(period));
    }
    // The true retrace a return belongs to: 40 us and the jitter before it.
    int64_t retrace_of(int64_t stamp) const
    {
        const double k = double(stamp - 5'000'000'000 - 40'000) / period;
        return 5'000'000'000 + int64_t(double(int64_t(k)) * period);
    }
};

struct lock_case {
    const char* name;
    double hz, jitter_us;
    size_t stall_at;
    int stall_frames;
};

void PrintTo(const lock_case& c, std::ostream* os) { *os << c.name; }

class retrace_locking : public ::testing::TestWithParam<lock_case> {};

// Frame by frame, the moment the lock gives each return is that frame's
// retrace, one per frame, and the timer's question "the retrace after the
// one I ticked for" names the next frame's: never the same one twice, never
// one skipped.
TEST_P(retrace_locking, gives_each_frame_its_retrace_once)
{
    const lock_case& c = GetParam();
    locked l(c.hz, c.jitter_us, 1200, 13, c.stall_at ? full + c.stall_at : 0, c.stall_frames);
    int64_t ticked = l.lock.next_after(l.stamps[full - 1]);
    int64_t previous = 0;
    double worst = 0;
    int ticks = 0;
    for (size_t i = full; i < l.stamps.size(); ++i) {
        const int64_t t = l.lock.feed(l.stamps[i]);
        const int64_t truth = l.retrace_of(l.stamps[i]);
        worst = std::max(worst, std::fabs(double(t - truth)));
        if (previous) {
            ASSERT_GT(double(t - previous), 0.9 * l.period) << "two scan-outs in one frame at " << i;
        }
        previous = t;
        // The timer ticks for every retrace up to this one, each once.
        while (ticked <= t + int64_t(l.period / 2)) {
            const int64_t next = l.lock.next_after(ticked);
            ASSERT_NEAR(double(next - ticked), l.period, l.period / 8) << "the timer's retraces at " << i;
            ticked = next;
            ++ticks;
        }
    }
    // The grid sits where the returns are: 40 us after the retrace plus the
    // jitter's middle.
    EXPECT_LT(worst, 40'000 + c.jitter_us * 1000 + 300'000) << "off the retraces";
    EXPECT_NEAR(double(l.lock.period()), l.period, l.period / 1000) << "the period was not found";
    EXPECT_EQ(l.lock.relocks(), 0);
    EXPECT_NEAR(double(ticks), double(previous - l.stamps[full - 1]) / l.period, 2.0);
}

INSTANTIATE_TEST_SUITE_P(series, retrace_locking,
                         ::testing::Values(lock_case{"steady_60hz", 60, 100, 0, 0},
                                           lock_case{"steady_144hz", 144, 100, 0, 0},
                                           lock_case{"ntsc", 59.94, 300, 0, 0},
                                           lock_case{"jitter_of_a_millisecond_at_144hz", 144, 1000, 0, 0},
                                           lock_case{"a_stall_of_twenty_frames", 60, 200, 300, 20},
                                           lock_case{"a_stall_of_half_a_second_at_144hz", 144, 200, 500, 72}),
                         [](const ::testing::TestParamInfo<lock_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(retrace_lock, a_present_that_returns_at_once_leaves_the_retrace_ahead)
{
    locked l(60, 100, 100);
    for (size_t i = full; i < l.stamps.size(); ++i)
        l.lock.feed(l.stamps[i]);
    const int64_t last = l.lock.last();
    const int64_t period = l.lock.period();
    // The window hidden: presents come straight back, a fraction of a
    // millisecond after the one before. Each gets the next retrace, ahead.
    int64_t now = l.stamps.back();
    int64_t expect = last;
    for (int i = 0; i < 30; ++i) {
        now += 300'000;
        const int64_t t = l.lock.feed(now);
        EXPECT_NEAR(double(t - expect), double(period), 1.0) << "return " << i;
        expect = t;
        EXPECT_GT(t, now - period / 4) << "a retrace already past";
        now = std::max(now, t);  // the scan-out waits for it on the clock
    }
    EXPECT_EQ(l.lock.relocks(), 0);
}

TEST(retrace_lock, a_return_in_mid_frame_does_not_move_the_grid)
{
    locked l(60, 100, 200);
    for (size_t i = full; i < l.stamps.size(); ++i)
        l.lock.feed(l.stamps[i]);
    const int64_t ahead = l.lock.at(1000), period = l.lock.period();
    const int64_t half = l.stamps.back() + int64_t(l.period * 1.5);
    const int64_t t = l.lock.feed(half);
    EXPECT_EQ(l.lock.outliers(), 1);
    EXPECT_EQ(l.lock.at(1000), ahead);
    EXPECT_EQ(l.lock.period(), period);
    EXPECT_NEAR(double(t), double(l.retrace_of(l.stamps.back())) + l.period, 300'000.0)
        << "it belongs to the retrace before it";
}

TEST(retrace_lock, a_new_phase_for_good_is_taken_within_eight_frames)
{
    locked l(60, 100, 100);
    for (size_t i = full; i < l.stamps.size(); ++i)
        l.lock.feed(l.stamps[i]);
    // The display's timing starts anew a third of a frame later.
    const int64_t shift = int64_t(l.period / 3);
    int64_t s = l.stamps.back();
    int64_t t = 0;
    for (int i = 0; i < 30; ++i) {
        s += int64_t(l.period) + (i == 0 ? shift : 0);
        t = l.lock.feed(s);
    }
    EXPECT_EQ(l.lock.relocks(), 1);
    EXPECT_NEAR(double(t), double(s), 200'000.0) << "not locked to the new phase";
    EXPECT_NEAR(double(l.lock.next_after(t) - t), l.period, 10'000.0);
}

}  // namespace

namespace {

// A blank whose every frame comes up to 0.4 ms late, for good, as a timer's
// does on a busy machine (Xvfb's): a rate 1.2 % off the measurement and a
// phase that wanders. The lock follows it without losing it.
TEST(retrace_lock, follows_a_blank_that_drifts)
{
    lcg r{21};
    const double period = 1e9 / 60;
    std::vector<int64_t> s;
    double t = 5e9;
    for (size_t i = 0; i < 1200; ++i) {
        t += period + (i < full ? 0.0 : r.next() * 400'000);
        s.push_back(int64_t(t));
    }
    retrace_lock lock;
    lock.start(s.data(), full, int64_t(period));
    int64_t previous = lock.last();
    double worst = 0;
    for (size_t i = full; i < s.size(); ++i) {
        const int64_t moment = lock.feed(s[i]);
        ASSERT_GT(double(moment - previous), 0.9 * period) << "two scan-outs in one frame at " << i;
        ASSERT_LT(double(moment - previous), 1.1 * period) << "a frame lost at " << i;
        previous = moment;
        if (i > full + 100)
            worst = std::max(worst, std::fabs(double(moment - s[i])));
    }
    EXPECT_EQ(lock.relocks(), 0);
    EXPECT_EQ(lock.outliers(), 0);
    EXPECT_LT(worst, 1'000'000) << "the grid fell behind the blank";
    EXPECT_NEAR(double(lock.period()), period + 200'000, 50'000) << "the period did not follow";
}

}  // namespace
