// The console as the show calls it, in the manner of the DOS console library,
// over the host's terminal and, once the show window is open, its keyboard.
#pragma once

#include "host_terminal.h"

// Text mode 3 (80x25 colour): grey on black, screen cleared, cursor top left.
void textmode(int mode);

// One byte of keyboard input, without echo, waiting for it. Cursor and
// function keys, Alt and a key, and keys DOS had no code for give two bytes:
// a lead byte (0 or 0xE0, never 27) and then a scan code (host_scan_code),
// as on DOS. A letter beyond ASCII gives its byte in code page 437. A lone
// Esc gives 27. End of input, or a signal that asks the show to stop, gives
// 27 as well.
int getch();

// Non-zero when a whole keystroke is waiting (in the terminal or, once the
// show window is open, in the window, or the window's close button was
// pressed, or a signal asked the show to stop). Takes nothing. The pending
// second byte of a two-byte code does not count.
int kbhit();

// A blocking wait of ms milliseconds.
void delay(unsigned ms);

// ---- called by the show's start-up and shutdown ----

// The first call of the process: the terminal in the show's mode for the
// whole run (see host_terminal_open) and the signals caught (see
// host_catch_signals).
void console_open();

// After the graphics mode is set: the window's keys and close button count
// for kbhit(). A screen of the show's own that has its own window gives
// `screen_keys` (true when a key, its close button or the window's loss is
// waiting there); with nullptr, the graphics library's own keyboard and close
// button are installed and count, and its timer, so that its fades take
// their time.
void console_window_opened(bool (*screen_keys)());

// Before the graphics library is shut down.
void console_window_closing();

// Writes a text stored in code page 437 to standard output, converted to the
// console's character set.
void console_put_cp437(const char* text);

// Puts the terminal back as it was found. Safe to call more than once.
void console_restore();
