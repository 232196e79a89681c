// The console as the show calls it, in the manner of the DOS console library,
// over a POSIX terminal and, once the show window is open, its keyboard.
#pragma once

// Text mode 3 (80x25 colour): grey on black, screen cleared, cursor top left.
void textmode(int mode);

// One byte of keyboard input, without echo, waiting for it. Cursor and
// function keys, Alt and a key, and keys DOS had no code for give two bytes:
// a lead byte (0 or 0xE0, never 27) and then a scan code, as on DOS. A letter
// beyond ASCII gives its byte in code page 437. A lone Esc gives 27. End of
// input, or a signal that asks the show to stop, gives 27 as well.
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

// The first call of the process. Opens descriptors 0, 1 and 2 on /dev/null
// where they are closed (a closed stdin is then the end of input), puts the
// terminal into non-canonical mode without echo for the whole run, and
// catches the signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the show to
// stop (see console_stop_signal), a second one of them leaves at once; every
// other signal whose default ends the process still does so, after the
// terminal is restored and the hook of console_at_abrupt_exit has run.
// Ctrl-Z gives the terminal back while the show is suspended.
void console_open();

// Takes the signals back from a library that installed its own handlers
// (Allegro does so in allegro_init).
void console_catch_signals();

// What must be done on the ways out that skip the shutdown (a second stop
// signal, a fatal signal): runs inside a signal handler, so it may use
// async-signal-safe calls only.
void console_at_abrupt_exit(void (*hook)());

// Waits until a keystroke is waiting (true; getch then takes it at once) or
// the terminal wants a redraw because it was resized or the show was
// continued after a suspension (false).
bool console_wait_key();

// The display's watch, from allegro_init on, again after each library that
// may have put in an I/O error handler of its own. When the X display goes
// away (the server ended, the connection killed), or stops answering while
// the show is asked to stop (a key waiting, a stop signal, the shutdown
// under way), `lost` runs on whichever thread found it, with a reason, and
// must end the process.
void console_watch_display(void (*lost)(const char* reason));

// A graphics driver's own report that its window or display is gone: runs
// the same `lost`.
void console_display_lost(const char* reason);

// Around the graphics library's shutdown: from closing on, a display that does
// not answer is lost; once closed, the watch ends.
void console_display_closing();
void console_display_closed();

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
