// The rate of a video mode from its timings, the same on every host that
// reads a mode's timings.
#include "refresh_mode.h"

#include "host_refresh.h"

uint32_t host_refresh_from_mode(uint64_t dot_clock_hz, uint32_t htotal, uint32_t vtotal,
                                unsigned long mode_flags)
{
    uint64_t dots = uint64_t(htotal) * uint64_t(vtotal);
    // An interlaced mode draws half its lines per field and a field is a
    // refresh; a double-scanned one draws every line twice.
    uint64_t fields = 1;
    if (mode_flags & mode_interlace)
        fields = 2;
    if (mode_flags & mode_double_scan)
        dots *= 2;
    if (dot_clock_hz == 0 || dots == 0)
        return 0;
    return refresh_in_range((dot_clock_hz * 1000 * fields + dots / 2) / dots);
}
