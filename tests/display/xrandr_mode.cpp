/*
 * Works out a mode's timings, registers the mode with the X server, offers it to the first output
 * and switches the first CRTC to it.
 */
#include "xrandr_mode.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace harness {

// For 640x480 at 60000 mHz the totals are 800 and 507, giving a dot clock of 24336000 Hz. The
// product before the division passes 32 bits, hence the casts. The 3 extra lines keep the vertical
// sync, which ends at height + 2, inside the total.
mode_timing timing_for_rate(int width, int height, uint32_t mhz)
{
    mode_timing t{width, height, 0, width + width / 4, height + height / 20 + 3};
    t.dot_clock_hz = uint64_t(t.htotal) * uint64_t(t.vtotal) * mhz / 1000;
    return t;
}

bool set_screen_mode(const std::string& display, const mode_timing& t)
{
    std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(display.c_str()), XCloseDisplay);
    if (!d)
        return false;
    const Window root = DefaultRootWindow(d.get());
    std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> res(
        XRRGetScreenResourcesCurrent(d.get(), root), XRRFreeScreenResources);
    if (!res || res->ncrtc < 1 || res->noutput < 1)
        return false;
    // The server refuses a mode name it already has, so each call in this process takes a new one.
    static int serial = 0;
    std::string name = "test" + std::to_string(++serial);
    XRRModeInfo m{};
    m.name = name.data();
    m.nameLength = unsigned(name.size());
    m.width = unsigned(t.width);
    m.height = unsigned(t.height);
    m.dotClock = t.dot_clock_hz;
    m.hSyncStart = unsigned(t.width + 8);
    m.hSyncEnd = unsigned(t.width + 16);
    m.hTotal = unsigned(t.htotal);
    m.vSyncStart = unsigned(t.height + 1);
    m.vSyncEnd = unsigned(t.height + 2);
    m.vTotal = unsigned(t.vtotal);
    m.modeFlags = t.flags;
    const RRMode id = XRRCreateMode(d.get(), root, &m);
    if (!id)
        return false;
    // A CRTC accepts only modes that its outputs list, so this comes before the switch.
    XRRAddOutputMode(d.get(), res->outputs[0], id);
    XRRCrtcInfo* c = XRRGetCrtcInfo(d.get(), res.get(), res->crtcs[0]);
    if (!c)
        return false;
    // Position, rotation and outputs are passed back as they were; only the mode changes.
    const Status s = XRRSetCrtcConfig(d.get(), res.get(), res->crtcs[0], CurrentTime, c->x, c->y, id,
                                      c->rotation, c->outputs, c->noutput);
    XRRFreeCrtcInfo(c);
    XSync(d.get(), False);
    return s == RRSetConfigSuccess;
}

}  // namespace harness
