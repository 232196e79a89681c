// The process as its host runs it: the signals that ask the show to stop or
// end it, and the ways out that skip the shutdown.
#pragma once

#include <cstddef>

// Catches the signals, at the start and again after each library that
// installed handlers of its own (Allegro does so in allegro_init): SIGINT,
// SIGTERM, SIGHUP and SIGQUIT ask the show to stop (see host_stop_signal), a
// second one of them leaves at once; every other signal whose default ends
// the process still does so, after the terminal is restored and the hook of
// host_at_abrupt_exit has run. Ctrl-Z gives the terminal back while the show
// is suspended. A closed terminal or pipe, or a file past its size limit,
// makes the write fail rather than end the process.
void host_catch_signals();

// 0, or the number of the signal that asked the show to stop.
int host_stop_signal();

// True once since the last call when a resize or a continue after a
// suspension asked for the screen to be drawn again.
bool host_take_redraw();

// What must be done on the ways out that skip the shutdown (a second stop
// signal, a fatal signal): runs inside a signal handler, so it may use
// async-signal-safe calls only.
void host_at_abrupt_exit(void (*hook)());

// Blocks the calling thread for the rest of the process's life: another
// thread is on its way out.
[[noreturn]] void host_wait_forever();

// Ends the process at once with `code`: no exit handlers, no flushing.
[[noreturn]] void host_exit_now(int code);

// Names the calling thread (at most 15 characters) where the host keeps
// thread names, so that the process's threads can be told apart from the
// outside (per-thread CPU figures, a profiler); elsewhere it does nothing.
void host_name_thread(const char* name);

// The bytes of address space the process may still take before its host
// refuses: what a limit on it (ulimit -v, ulimit -d) leaves above what is
// mapped now, or SIZE_MAX where the host sets no such limit. A memory cache that is only
// a saving asks this before it grows, so that it never takes the room the
// process's own work needs.
size_t host_address_space_room();
