// The console in the page: the text screen is the page's 80x25 text mode,
// which reads the program's standard output as a terminal would, and the
// keys come from the page's keyboard, already as DOS gave them (a byte, or a
// lead byte and a scan code), so nothing here decodes escape sequences.
// Closing the tab is the page's hang-up: it asks the show to stop, and the
// show ends through its shutdown as on a stop signal.
#include <clocale>
#include <csignal>
#include <cstdio>

#include "console.h"
#include "console_internal.h"
#include "page_web.h"

namespace {

int stop_signal() { return web_closing() ? SIGHUP : 0; }

}  // namespace

// The page's terminal takes UTF-8, which the C library's locale then names
// (console_put_cp437 converts to it).
void console_open() { std::setlocale(LC_CTYPE, ""); }

// The page has no signals to take back.
void console_catch_signals() {}

// The ways out that skip the shutdown are the tab's end, which takes the
// in-memory files with it.
void console_at_abrupt_exit(void (*)()) {}

int console_stop_signal() { return stop_signal(); }

void console_restore() {}

int console_wake_fd() { return -1; }

// The page's text screen keeps its size.
bool console_take_redraw() { return false; }

int getch()
{
    for (;;) {
        if (web_key_count() > 0)
            return web_key_take();
        if (stop_signal())
            return 27;
        web_wait(-1);
    }
}

int kbhit()
{
    if (stop_signal() || web_keystrokes() > 0)
        return 1;
    return console_window_keys() && console_window_key_waiting() ? 1 : 0;
}

bool console_wait_key()
{
    while (web_key_count() == 0 && !stop_signal())
        web_wait(-1);
    return true;
}
