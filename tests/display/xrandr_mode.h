// Video modes with real timings on an Xvfb screen, through XRandR: Xvfb's own
// mode has no dot clock, so it reports no refresh rate; a mode made here
// gives the screen the rate (and the flags) a monitor's mode would.
#pragma once

#include <cstdint>
#include <string>

namespace harness {

struct mode_timing {
    int width, height;
    uint64_t dot_clock_hz;
    int htotal, vtotal;
    unsigned long flags = 0;  // RR_Interlace, RR_DoubleScan
};

// A mode of `width` x `height` refreshing at about `mhz` milli-hertz.
mode_timing timing_for_rate(int width, int height, uint32_t mhz);

// Makes the mode and shows it on the screen's one output. False when the
// server refuses.
bool set_screen_mode(const std::string& display, const mode_timing& t);

}  // namespace harness
