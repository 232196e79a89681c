// The display's watch in the page: the page's canvas cannot be lost while
// the page lives, so there is nothing to watch; a report from the screen
// still ends the show through the handler, as elsewhere.
#include "console.h"

namespace {
void (*lost_handler)(const char*) = nullptr;
}

void console_watch_display(void (*lost)(const char* reason)) { lost_handler = lost; }

void console_display_lost(const char* reason)
{
    if (lost_handler)
        lost_handler(reason);
}

void console_display_closing() {}
void console_display_closed() {}
