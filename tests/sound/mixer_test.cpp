// The mixer's listener as a device's reports move it: a device that asks
// for a buffer at real-time pace and tells how much it still holds, on the
// virtual clock, so that every moment is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound_info.h"
#include "sound_internal.h"
#include "time_source.h"
#include "virtual_clock.h"

namespace {

constexpr int rate = 44100, frames = 1024;
constexpr int64_t start = 1'000'000'000;

int64_t ns_of(int64_t f) { return f * 1'000'000'000 / rate; }

class mixer_reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        virtual_clock_use(start);
        snd::mixer_open(snd::out_format{});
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
        const int64_t at = start + ns_of(n * frames);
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
        EXPECT_GE(h, last) << "the listener went back at " << clock_now_ns() - start << " ns";
        last = h;
    }
    // The frame the last report names for now.
    int64_t named(int64_t n, int latency) const
    {
        return n * frames - latency +
            std::min<int64_t>(frames, (clock_now_ns() - start - ns_of(n * frames)) * rate / 1'000'000'000);
    }

    std::vector<uint8_t> out = std::vector<uint8_t>(size_t(frames) * 4);
    int64_t last = -1'000'000, mixed = 0;
};

// A server's graph that grows its quantum mid-stream says it holds more: the
// listener stands still until the frame the new report names catches up,
// then follows the report exactly. A report that holds less moves it on at
// once; rough reports a few milliseconds short or long never put it back.
TEST_F(mixer_reports, the_listener_follows_a_report_that_grows_or_shrinks_and_never_goes_back)
{
    struct phase {
        int latency;  // what the device says it holds, for each of `buffers`
        int buffers;
        int lag;  // frames the listener falls behind the wall clock over the phase
    };
    const phase phases[] = {
        {2048, 10, 0},
        {2048 + 1536, 10, 1536},  // the graph grew by more than a buffer's worth
        {2048 + 1536 + 88, 1, 0},
        {2048 + 1536 - 88, 1, 0},  // rough by 2 ms either way
        {2048 + 1536, 8, 88},      // from the short report back to the true one
        {1024, 10, -2560},         // and shrank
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

}  // namespace
