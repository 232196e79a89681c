// The frames' arithmetic and counts, whoever takes the frames: the scan-out
// thread (scanout.cpp) or the page's frame callback (scanout_web.cpp).
#include <algorithm>

#include "display_internal.h"

namespace dsp {

int64_t frame_after(int64_t base, int64_t period, int64_t after)
{
    if (base == 0 || period <= 0)
        return 0;
    if (after < base)
        return base;
    return base + ((after - base) / period + 1) * period;
}

uint32_t frame_rate_mhz(int64_t period)
{
    return uint32_t((int64_t(1'000'000'000'000) + period / 2) / period);
}

void count_present(display_stats* stats, int64_t* last_present, int64_t t, int64_t work_ns)
{
    stats->presents++;
    stats->convert_ns += work_ns;
    if (*last_present) {
        stats->last_gap_ns = t - *last_present;
        stats->max_gap_ns = std::max(stats->max_gap_ns, stats->last_gap_ns);
    }
    *last_present = t;
}

}  // namespace dsp
