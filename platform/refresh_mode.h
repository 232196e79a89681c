// What the hosts' refresh files share: the range a reading must lie in and
// the rate of a video mode from its timings.
#pragma once

#include <cstdint>

// XRandR's mode flags that change a mode's rate, by value, so that a host
// without X11's headers reads them the same (refresh_x11.cpp checks them).
constexpr unsigned long mode_interlace = 0x10;
constexpr unsigned long mode_double_scan = 0x20;

// A reading in milli-hertz as it is, or 0 when it lies outside 35-250 Hz.
constexpr uint32_t refresh_in_range(uint64_t mhz)
{
    return mhz >= 35000 && mhz <= 250000 ? uint32_t(mhz) : 0;
}
