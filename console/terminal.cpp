// The terminal for the whole run: non-canonical, no echo, so that keys typed
// at any time wait unechoed as they did on DOS. It is put back on every way
// out: normal exit, exit codes of the unpacker, fatal signals.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "console_internal.h"

namespace {

termios saved_mode;
std::atomic<bool> mode_saved{false};
std::atomic<int> stop_signal{0};
int wake_pipe[2] = {-1, -1};

void restore_mode()
{
    if (mode_saved.load())
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

void on_stop_signal(int sig)
{
    int expected = 0;
    if (!stop_signal.compare_exchange_strong(expected, sig)) {
        // A second stop signal: the orderly way out did not come fast enough
        // for the user. Leave now, with the terminal usable.
        restore_mode();
        _exit(128 + sig);
    }
    if (wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t r = write(wake_pipe[1], &b, 1);
        (void)r;
    }
}

void on_fatal_signal(int sig)
{
    restore_mode();
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_signal(int sig, void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

int console_wake_fd() { return wake_pipe[0]; }

int console_stop_signal() { return stop_signal.load(); }

void console_catch_signals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        catch_signal(sig, on_stop_signal);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        catch_signal(sig, on_fatal_signal);
    // A closed terminal must not kill the show half-way through its shutdown.
    signal(SIGPIPE, SIG_IGN);
}

void console_open()
{
    std::setlocale(LC_CTYPE, "");
    if (wake_pipe[0] < 0)
        pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC);
    console_catch_signals();
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_mode) == 0) {
        mode_saved.store(true);
        std::atexit(restore_mode);
        termios raw = saved_mode;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);  // Enter gives 13, as on DOS
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
}

void console_restore() { restore_mode(); }
