// The terminal the show was started from: its mode for the whole run, its
// keys as DOS gave them, its size and its text. A terminal sends cursor and
// function keys as sequences and letters in its own character set; the show
// expects one DOS code per key press and writes code page 437, so the host's
// file turns the one into the other.
#pragma once

#include <cstddef>

// DOS scan codes of the keys that come as two-byte codes.
enum host_scan_code {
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

// The first call of the process. Opens descriptors 0, 1 and 2 on the null
// device where they are closed (a closed stdin is then the end of input),
// takes the character set of the user's locale, and puts the terminal into
// the show's mode for the whole run: keys unechoed, each as it is typed, as
// they waited on DOS.
void host_terminal_open();

// Puts the terminal back as it was found. Safe to call more than once, and
// from a signal handler.
void host_terminal_restore();

// One byte of keyboard input, without echo, waiting for it. Cursor and
// function keys, Alt and a key, and keys DOS had no code for give two bytes:
// a lead byte (0 or 0xE0, never 27) and then a scan code, as on DOS. A letter
// beyond ASCII gives its byte in code page 437. A lone Esc gives 27. End of
// input, or a signal that asks the show to stop, gives 27 as well.
int host_getch();

// True when a whole keystroke is waiting in the terminal, its input has
// ended, or a signal asked the show to stop. The pending second byte of a
// two-byte code does not count.
bool host_kbhit();

// Waits until a keystroke is waiting (true; host_getch then takes it at once)
// or the terminal wants a redraw because it was resized or the show was
// continued after a suspension (false).
bool host_wait_key();

// True when the terminal has input that nobody has read yet (or its input
// ended). Looks without reading: safe from any thread.
bool host_input_waiting();

// Text mode 3 as a terminal can give it: grey on black, cleared, cursor top
// left, on the terminal that shows the text screens (host_put_screen).
// Nothing where there is none.
void host_text_mode();

// Draws part of a text screen where the person sees it: standard output where
// it is a terminal, else the show's own terminal (standard output going to a
// file), else standard output all the same.
void host_put_screen(const char* bytes, size_t size);

// From now on no text screen is drawn anywhere: for a program that shows the
// show's progress in a way of its own on the terminal (the video recorder).
void host_quiet_screens();

// Writes a text stored in code page 437 to standard output, in the
// terminal's character set (a character it has no equal for as '?').
void host_put_cp437(const char* text);

// The size in character cells of the terminal that shows the text screens;
// false when it tells none.
bool host_terminal_size(int* rows, int* cols);
