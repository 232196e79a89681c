// The console as the show calls it, in the manner of the DOS console library,
// over a POSIX terminal and, once the show window is open, its keyboard.
#pragma once

// Text mode 3 (80x25 colour): grey on black, screen cleared, cursor top left.
void textmode(int mode);

// One byte of keyboard input, without echo, waiting for it. Cursor and
// function keys give two bytes: a lead byte (0 or 0xE0, never 27) and then a
// scan code, as on DOS. A lone Esc gives 27. End of input, or a signal that
// asks the show to stop, gives 27 as well.
int getch();

// Non-zero when a whole keystroke is waiting (in the terminal or, once the
// show window is open, in the window, or the window's close button was
// pressed, or a signal asked the show to stop). Takes nothing. The pending
// second byte of a two-byte code does not count.
int kbhit();

// A blocking wait of ms milliseconds.
void delay(unsigned ms);

// DOS scan codes of the keys that come as two-byte codes.
enum console_scan_code {
    scan_up = 0x48,
    scan_down = 0x50,
    scan_left = 0x4B,
    scan_right = 0x4D,
    scan_home = 0x47,
    scan_end = 0x4F,
    scan_page_up = 0x49,
    scan_page_down = 0x51,
    scan_insert = 0x52,
    scan_delete = 0x53,
    scan_f1 = 0x3B,
    scan_f10 = 0x44,
    scan_f11 = 0x85,
    scan_f12 = 0x86,
};

// ---- platform hooks, called by the show's start-up and shutdown ----

// Puts the terminal into non-canonical mode without echo for the whole run,
// catches SIGINT, SIGTERM and SIGHUP (they then ask the show to stop, see
// console_stop_signal), and restores the terminal on every way out.
void console_open();

// Takes SIGINT, SIGTERM and SIGHUP back from a library that installed its
// own handlers (Allegro does so in allegro_init).
void console_catch_signals();

// After the graphics mode is set: the window's keys and close button count
// for kbhit(), and the fades of the graphics library take their time.
void console_window_opened();

// Before the graphics library is shut down.
void console_window_closing();

// 0, or the number of the signal that asked the show to stop.
int console_stop_signal();

// Writes a text stored in code page 437 to standard output, converted to the
// console's character set.
void console_put_cp437(const char* text);

// Puts the terminal back as it was found. Safe to call more than once.
void console_restore();
