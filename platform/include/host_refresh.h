// The display's refresh rate, as the display server reports its current
// video mode.
#pragma once

#include <cstdint>

// The rate in milli-hertz, or 0 when there is no display, no stable reading,
// or it lies outside 35-250 Hz. The query's connection is kept open until
// host_refresh_release (or the display's watch starts): a server that resets
// when its last client leaves would otherwise reset between the query and the
// graphics library's own connection.
uint32_t host_refresh_mhz();

// Lets the query's connection go (the next query opens another).
void host_refresh_release();

// A display rate in milli-hertz from a video mode's timings and XRandR mode
// flags (an interlaced mode counts its fields, a double-scanned one its
// frames), or 0 when the mode gives none or it lies outside 35-250 Hz.
uint32_t host_refresh_from_mode(uint64_t dot_clock_hz, uint32_t htotal, uint32_t vtotal,
                                unsigned long mode_flags = 0);
