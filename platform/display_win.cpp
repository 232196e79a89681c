// The display on Windows is the system's own, with no connection of the
// show's to lose: a window that goes away reaches the show through the
// window's own events. Nothing to watch.
#include "host_display.h"

void host_watch_display(void (*)(const char*)) {}

void host_display_closing() {}

void host_display_closed() {}
