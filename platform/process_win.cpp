// The process on Windows. Ctrl-C, Ctrl-Break and the console window closed
// (or the user logging off) come as console events, on a thread of their
// own; they ask for the orderly way out as the stop signals do on POSIX,
// and are numbered as those signals are there (Ctrl-C as SIGINT, Ctrl-Break
// as SIGQUIT, the console closed as SIGHUP, a log-off as SIGTERM), so that
// the show ends with the same exit codes. A second one leaves at once. A
// crash puts the console back and runs the last-moment hook first.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "host_process.h"
#include "host_terminal.h"
#include "terminal_win.h"

namespace {

// Numbered as on Linux.
constexpr int signal_hangup = 1;
constexpr int signal_interrupt = 2;
constexpr int signal_quit = 3;
constexpr int signal_terminate = 15;

// After a close or log-off event Windows ends the process once the handler
// returns, or at the latest about 5 s after the event.
constexpr DWORD orderly_end_ms = 4500;

std::atomic<int> stop_signal{0};
std::atomic<bool> redraw_wanted{false};
std::atomic<void (*)()> abrupt_exit_hook{nullptr};

void leave_abruptly()
{
    host_terminal_restore();
    if (void (*hook)() = abrupt_exit_hook.load())
        hook();
}

int signal_of(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return signal_interrupt;
    case CTRL_BREAK_EVENT: return signal_quit;
    case CTRL_CLOSE_EVENT: return signal_hangup;
    default: return signal_terminate;  // log-off, shut-down
    }
}

BOOL WINAPI on_console_event(DWORD event)
{
    const int sig = signal_of(event);
    int expected = 0;
    if (!stop_signal.compare_exchange_strong(expected, sig)) {
        // A second one: the orderly way out did not come fast enough for the
        // user. Leave now, with the console usable.
        leave_abruptly();
        host_exit_now(128 + sig);
    }
    if (HANDLE e = terminal_stop_event())
        SetEvent(e);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // The process ends when this returns: give the main thread its time for
    // the shutdown, which ends the process itself.
    Sleep(orderly_end_ms);
    leave_abruptly();
    host_exit_now(128 + sig);
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* e)
{
    leave_abruptly();
    std::fprintf(stderr, "--[ The show was ended by exception 0x%08lX.\n",
                 static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode));
    terminal_flush();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void terminal_note_redraw() { redraw_wanted.store(true); }

int host_stop_signal() { return stop_signal.load(); }

bool host_take_redraw() { return redraw_wanted.exchange(false); }

void host_at_abrupt_exit(void (*hook)()) { abrupt_exit_hook.store(hook); }

void host_catch_signals()
{
    // Handlers run newest first, and one that claims the event ends the
    // search: the C library's SIGINT (which SDL may take) must not come
    // before the show's own. Taken out and put back, the show's is newest
    // and there once.
    SetConsoleCtrlHandler(on_console_event, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    SetUnhandledExceptionFilter(on_crash);
    // No dialogue box that waits for somebody to click it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void host_wait_forever()
{
    for (;;)
        Sleep(INFINITE);
}

void host_exit_now(int code)
{
    // The console's text is carried by a thread of the terminal: what was
    // written is shown before the process goes.
    terminal_flush();
    _exit(code);
}

// The figures that read the threads' names come from Linux's /proc.
void host_name_thread(const char*) {}

// Windows sets no limit of the process's own, but a 32-bit build has 2-4 GB
// of address space, and what is allocated is charged against the system's
// commit limit: the room is the smaller of what is left of either.
size_t host_address_space_room()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    const DWORDLONG room =
        status.ullAvailVirtual < status.ullAvailPageFile ? status.ullAvailVirtual : status.ullAvailPageFile;
    return room >= DWORDLONG(SIZE_MAX) ? SIZE_MAX : size_t(room);
}
