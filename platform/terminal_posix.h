// What the POSIX host's terminal and signal files share among themselves.
#pragma once

// The self-pipe that wakes a key wait when a signal lands; -1 without one.
int terminal_wake_fd();
// Ends a key wait early. Async-signal-safe.
void terminal_wake();
// The show's mode again, where the show has the terminal (after a suspension).
// Async-signal-safe.
void terminal_resume();
