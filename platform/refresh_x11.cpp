// The display's refresh rate, read from the X server's current video mode
// through XRandR.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "host_refresh.h"
#include "refresh_mode.h"

static_assert(mode_interlace == RR_Interlace && mode_double_scan == RR_DoubleScan);

namespace {

// The rate of the mode shown by one CRTC, 0 when it shows none.
uint32_t crtc_rate(Display* dpy, XRRScreenResources* res, RRCrtc crtc)
{
    XRRCrtcInfo* info = XRRGetCrtcInfo(dpy, res, crtc);
    if (!info)
        return 0;
    uint32_t rate = 0;
    if (info->mode != None) {
        for (int i = 0; i < res->nmode; i++) {
            const XRRModeInfo& m = res->modes[i];
            if (m.id == info->mode)
                rate = host_refresh_from_mode(m.dotClock, m.hTotal, m.vTotal, m.modeFlags);
        }
    }
    XRRFreeCrtcInfo(info);
    return rate;
}

// The primary output's CRTC, else every active CRTC; the reading counts only
// when they all agree on one rate (within 0.1 Hz).
uint32_t screen_rate(Display* dpy)
{
    const Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    if (!res)
        return 0;
    uint32_t rate = 0;
    const RROutput primary = XRRGetOutputPrimary(dpy, root);
    if (primary != None) {
        if (XRROutputInfo* out = XRRGetOutputInfo(dpy, res, primary)) {
            if (out->crtc != None)
                rate = crtc_rate(dpy, res, out->crtc);
            XRRFreeOutputInfo(out);
        }
    }
    if (rate == 0) {
        bool stable = true;
        for (int i = 0; i < res->ncrtc && stable; i++) {
            const uint32_t r = crtc_rate(dpy, res, res->crtcs[i]);
            if (r == 0)
                continue;
            if (rate == 0)
                rate = r;
            else if (r > rate + 100 || rate > r + 100)
                stable = false;
        }
        if (!stable)
            rate = 0;
    }
    XRRFreeScreenResources(res);
    return rate;
}

// The connection of the query is kept: an X server started without -noreset
// resets when its last client leaves, and the query runs before the graphics
// library has a connection of its own, so closing it then would leave the
// library to meet a server in the middle of its reset.
std::mutex query_lock;
Display* query_display = nullptr;  // under query_lock
std::string query_name;            // the DISPLAY it was opened for

}  // namespace

uint32_t host_refresh_mhz()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return 0;
    std::lock_guard<std::mutex> l(query_lock);
    if (query_display && query_name != name) {
        XCloseDisplay(query_display);
        query_display = nullptr;
    }
    if (!query_display) {
        query_display = XOpenDisplay(name);
        query_name = name;
    }
    Display* dpy = query_display;
    if (!dpy)
        return 0;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    uint32_t rate = 0;
    // Screen resources and the primary output came with XRandR 1.3.
    if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 3)))
        rate = screen_rate(dpy);
    return rate;
}

void host_refresh_release()
{
    std::lock_guard<std::mutex> l(query_lock);
    if (query_display)
        XCloseDisplay(query_display);
    query_display = nullptr;
    query_name.clear();
}
