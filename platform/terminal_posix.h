// What the POSIX host's terminal and signal files share among themselves,
// and with the display's watch.
#pragma once

// The self-pipe that wakes a key wait when a signal lands; -1 without one.
int terminal_wake_fd();
// Ends a key wait early. Async-signal-safe.
void terminal_wake();
// The show's mode again, where the show has the terminal (after a suspension).
// Async-signal-safe.
void terminal_resume();

// A descriptor that turns readable when a stop signal comes or the display's
// shutdown begins or ends: what the display's watch sleeps on besides its
// connection and the terminal, since the keys (and the wake pipe with them)
// are the main thread's to read. Made on the first call; -1 where it cannot be.
int watch_wake_fd();
// Makes it readable. Async-signal-safe.
void watch_wake();
