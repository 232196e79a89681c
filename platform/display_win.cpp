// The display on Windows is the system's own, with no connection of the
// show's to lose: a window that goes away reaches the show through the
// window's own events. What there is to look after is the keyboard: at its
// start Allegro's Windows system opens a window of its own (which the show's
// screen, drawn through SDL, never uses), and that window takes the keyboard
// from the console, where the prompt waits for its key. It goes from the
// screen and the console has the keyboard again.
#include <allegro.h>
#include <winalleg.h>

#include "host_display.h"

bool host_watch_display(void (*)(const char*))
{
    // Called once after the library's start and again after the graphics
    // mode is set, when the show's own window has the keyboard. There is no
    // thread to start, so the watch never fails to.
    static bool first = true;
    if (!first)
        return true;
    first = false;
    if (HWND own = win_get_window())
        ShowWindow(own, SW_HIDE);
    if (HWND console = GetConsoleWindow())
        SetForegroundWindow(console);
    return true;
}

void host_display_closing() {}

void host_display_closed() {}
