// What the console's files share among themselves.
#pragma once

// True once the show window is open and its keyboard is installed.
bool console_window_keys();
// A keystroke waiting in the show window, or its close button pressed.
bool console_window_key_waiting();
