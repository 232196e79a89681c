// The display's refresh rate in the page: the rate of the browser's frame
// callbacks, which run once per frame of the display the page is on.
#include "page_web.h"
#include "sound.h"
#include "sound_retrace.h"

uint32_t snd_measure_refresh()
{
    const uint32_t rate = web_measure_frames(20);
    return rate >= 35000 && rate <= 250000 ? rate : 0;
}

// The page holds no connection of its own to a display.
void snd_release_display() {}
