// What the console's files share among themselves.
#pragma once

#include <csignal>

// The self-pipe that wakes a key wait when a stop signal lands.
int console_wake_fd();

// True once the show window is open and its keyboard is installed.
bool console_window_keys();
// A keystroke waiting in the show window, or its close button pressed.
bool console_window_key_waiting();

// True once since the last call when a resize or a continue after a
// suspension asked for the screen to be drawn again.
bool console_take_redraw();
