// The display's refresh rate on Windows: the exact rate of the primary
// display's current mode (a ratio, 59.94 Hz where the mode has it), else the
// whole hertz that the display settings give.
#include <windows.h>

#include "host_refresh.h"
#include "refresh_mode.h"

namespace {

// The active path whose source is the primary display (at 0,0).
uint32_t display_config_rate()
{
    UINT32 paths = 0, modes = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes) != ERROR_SUCCESS || paths == 0)
        return 0;
    DISPLAYCONFIG_PATH_INFO path[16];
    DISPLAYCONFIG_MODE_INFO mode[32];
    paths = paths > 16 ? 16 : paths;
    modes = modes > 32 ? 32 : modes;
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths, path, &modes, mode, nullptr) != ERROR_SUCCESS)
        return 0;
    for (UINT32 p = 0; p < paths; ++p) {
        const UINT32 s = path[p].sourceInfo.modeInfoIdx;
        if (s < modes && mode[s].infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE &&
            (mode[s].sourceMode.position.x != 0 || mode[s].sourceMode.position.y != 0))
            continue;
        const DISPLAYCONFIG_RATIONAL r = path[p].targetInfo.refreshRate;
        if (r.Denominator != 0)
            return refresh_in_range(uint64_t(r.Numerator) * 1000 / r.Denominator);
    }
    return 0;
}

}  // namespace

uint32_t host_refresh_mhz()
{
    if (const uint32_t exact = display_config_rate())
        return exact;
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    // 0 and 1 stand for the hardware's default: no reading.
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm) || dm.dmDisplayFrequency <= 1)
        return 0;
    return refresh_in_range(uint64_t(dm.dmDisplayFrequency) * 1000);
}

void host_refresh_release() {}
