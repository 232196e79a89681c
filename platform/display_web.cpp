// The display's watch in the page: the page's canvas cannot be lost while
// the page lives, so there is nothing to watch.
#include "host_display.h"

void host_watch_display(void (*)(const char*)) {}
void host_display_closing() {}
void host_display_closed() {}
