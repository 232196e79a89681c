// The display's refresh rate in the page: the rate of the browser's frame
// callbacks, which run once per frame of the display the page is on.
#include "host_refresh.h"
#include "page_web.h"

uint32_t host_refresh_mhz()
{
    const uint32_t rate = web_measure_frames(20);
    return rate >= 35000 && rate <= 250000 ? rate : 0;
}

// The page holds no connection of its own to a display.
void host_refresh_release() {}

// A page sees no video mode's timings.
uint32_t host_refresh_from_mode(uint64_t, uint32_t, uint32_t, unsigned long) { return 0; }
