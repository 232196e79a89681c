// The X display as the graphics library finds it: DISPLAY, opened.
#include <X11/Xlib.h>

#include <cstdlib>

#include "host_probe.h"

bool host_x_display_answers()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !name[0])
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
