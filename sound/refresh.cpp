// Sound operation 3: the display's refresh rate, as the host's display
// server reports it.
#include "host_refresh.h"
#include "sound.h"
#include "sound_info.h"
#include "sound_retrace.h"

uint32_t snd_refresh_from_mode(uint64_t dot_clock_hz, uint32_t htotal, uint32_t vtotal,
                               unsigned long mode_flags)
{
    return host_refresh_from_mode(dot_clock_hz, htotal, vtotal, mode_flags);
}

uint32_t snd_measure_refresh() { return host_refresh_mhz(); }

void snd_release_display() { host_refresh_release(); }
