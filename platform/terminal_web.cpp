// The terminal in the page: the text screen is the page's 80x25 text mode,
// which reads the program's standard output as a terminal would (in code
// page 437, as the VGA's text mode showed it), and the keys come from the
// page's keyboard already as DOS gave them (a byte, or a lead byte and a
// scan code), so nothing here decodes escape sequences. Every wait for a key
// hands control back to the browser.
#include <cstdio>

#include "host_process.h"
#include "host_terminal.h"
#include "page_web.h"

void host_terminal_open()
{
    // The first call of the program: its waits and its graphics library's
    // system go through the page from here on.
    page_clock_install();
    page_allegro_system_install();
}

// The page keeps no mode of the terminal's to put back.
void host_terminal_restore() {}

int host_getch()
{
    for (;;) {
        if (web_key_count() > 0)
            return web_key_take();
        if (host_stop_signal())
            return 27;
        web_wait(-1);
    }
}

bool host_kbhit() { return host_stop_signal() != 0 || web_keystrokes() > 0; }

bool host_wait_key()
{
    while (web_key_count() == 0 && !host_stop_signal())
        web_wait(-1);
    return true;
}

bool host_input_waiting() { return web_key_count() > 0; }

namespace {
bool quiet = false;
}

void host_text_mode()
{
    static const char clear[] = "\033[0m\033[2J\033[H";
    host_put_screen(clear, sizeof clear - 1);
}

// The page's text mode is the show's standard output.
void host_put_screen(const char* bytes, size_t size)
{
    if (quiet)
        return;
    std::fflush(stdout);
    std::fwrite(bytes, 1, size, stdout);
    std::fflush(stdout);
}

void host_quiet_screens() { quiet = true; }

// The page's text mode is a VGA text mode: its character set is code page
// 437 itself.
void host_put_cp437(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool host_terminal_size(int* rows, int* cols)
{
    *rows = 25;
    *cols = 80;
    return true;
}
