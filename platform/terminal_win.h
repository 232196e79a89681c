// What the Windows host's console, key and process files share among
// themselves.
#pragma once

#include <windows.h>

// Set when a console event asks the show to stop: a key wait waits on it too.
HANDLE terminal_stop_event();

// A resize of the console window: the screen wants drawing again.
void terminal_note_redraw();

// The console's input handle, or null where standard input is no console.
HANDLE terminal_console_input();

// Everything written to standard output and standard error so far is on the
// console. Before the process ends by a way that skips the C library's exit.
void terminal_flush();
