// The display's watch in the page: the page's canvas cannot be lost while
// the page lives, so there is nothing to watch; and no display server, X or
// Wayland, stands behind it (Allegro's system is the page's own).
#include "host_display.h"
#include "host_wayland.h"

bool host_watch_display(void (*)(const char*)) { return true; }
void host_display_closing() {}
void host_display_closed() {}

bool host_wayland_ready(std::string* why)
{
    if (why)
        *why = "a web page has no Wayland compositor";
    return false;
}

bool host_wayland_watch(void (*)(const char*)) { return false; }
void host_wayland_closing() {}
void host_wayland_closed() {}
