// The display's refresh rate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"
#include "sound.h"
#include "sound_info.h"

namespace {

TEST(refresh, rate_from_mode_timings)
{
    struct mode_case {
        uint64_t dot_clock;
        uint32_t htotal, vtotal, want;
    };
    const mode_case cases[] = {
        {148'500'000, 2200, 1125, 60000},                     // 1920x1080 at 60 Hz
        {25'175'000, 800, 525, 59940},                        // 640x480 at 59.94 Hz
        {28'322'000, 900, 449, 70087},                        // 720x400, the VGA text mode
        {31'500'000, 840, 500, 75000},                        // 640x480 at 75 Hz
        {297'000'000, 2200, 1125, 120000}, {0, 800, 525, 0},  // no dot clock, as Xvfb's modes
        {25'175'000, 0, 525, 0},           {25'175'000, 800, 0, 0},
        {10'000'000, 800, 525, 0},        // 23.8 Hz: too slow
        {600'000'000, 1000, 1000, 0},     // 600 Hz: too fast
        {35'000'000, 1000, 1000, 35000},  // both ends are in
        {250'000'000, 1000, 1000, 250000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snd_refresh_from_mode(c.dot_clock, c.htotal, c.vtotal), c.want)
            << c.dot_clock << " / " << c.htotal << " x " << c.vtotal;
}

TEST(refresh, zero_without_a_display)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(snd_measure_refresh(), 0u);
    ::setenv("DISPLAY", ":9999", 1);  // nothing listens there
    EXPECT_EQ(snd_measure_refresh(), 0u);
    if (saved)
        ::setenv("DISPLAY", keep.c_str(), 1);
}

TEST(refresh, zero_on_xvfb_which_reports_no_rate)
{
    harness::xserver x;
    ASSERT_TRUE(x.ok());
    ::setenv("DISPLAY", x.display().c_str(), 1);
    EXPECT_EQ(snd_measure_refresh(), 0u);
}

}  // namespace
