// getch and kbhit: the terminal's keys, and once the show window is open its
// keys too.
#include "console.h"
#include "console_internal.h"
#include "host_process.h"

void console_open()
{
    host_terminal_open();
    host_catch_signals();
}

void console_restore() { host_terminal_restore(); }

int getch() { return host_getch(); }

int kbhit()
{
    if (host_kbhit())
        return 1;
    if (console_window_keys() && console_window_key_waiting())
        return 1;
    return 0;
}
