// The terminal for the whole run: non-canonical, no echo, so that keys typed
// at any time wait unechoed as they did on DOS. It is put back on every way
// out: normal exit, exit codes of the unpacker, every signal that ends the
// process, and while the show is suspended (Ctrl-Z); it is set again when the
// show goes on.
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "console_internal.h"

namespace {

termios saved_mode;
termios show_mode;
std::atomic<bool> mode_saved{false};
std::atomic<int> stop_signal{0};
std::atomic<bool> redraw_wanted{false};
std::atomic<void (*)()> abrupt_exit_hook{nullptr};
int wake_pipe[2] = {-1, -1};

void restore_mode()
{
    if (mode_saved.load())
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

// Only while the show has the terminal: a show continued in the background
// would be stopped again by the attempt (SIGTTOU).
void apply_show_mode()
{
    if (mode_saved.load() && tcgetpgrp(STDIN_FILENO) == getpgrp())
        tcsetattr(STDIN_FILENO, TCSANOW, &show_mode);
}

// Called from signal handlers: errno is left as the interrupted code had it.
void wake()
{
    const int saved_errno = errno;
    if (wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t r = write(wake_pipe[1], &b, 1);
        (void)r;
    }
    errno = saved_errno;
}

// Async-signal-safe: write(2) of a number without printf.
void write_signal_line(int sig)
{
    char line[64] = "--[ The show was ended by signal ";
    size_t n = std::strlen(line);
    char digits[8];
    int d = 0;
    for (int v = sig; v > 0 || d == 0; v /= 10)
        digits[d++] = char('0' + v % 10);
    while (d > 0)
        line[n++] = digits[--d];
    line[n++] = '.';
    line[n++] = '\n';
    ssize_t r = write(STDERR_FILENO, line, n);
    (void)r;
}

void leave_abruptly()
{
    restore_mode();
    if (void (*hook)() = abrupt_exit_hook.load())
        hook();
}

void on_stop_signal(int sig)
{
    int expected = 0;
    if (!stop_signal.compare_exchange_strong(expected, sig)) {
        // A second stop signal: the orderly way out did not come fast enough
        // for the user. Leave now, with the terminal usable.
        leave_abruptly();
        _exit(128 + sig);
    }
    wake();
}

void on_fatal_signal(int sig)
{
    leave_abruptly();
    write_signal_line(sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_signal(int sig, void (*handler)(int), bool restart);

// Ctrl-Z: the terminal as it was found while the show is stopped, the show's
// mode again once it goes on. Where nobody could continue it (no shell
// watches its process group) the kernel drops the stop, and the show simply
// goes on.
void on_suspend(int)
{
    const int saved_errno = errno;
    restore_mode();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    catch_signal(SIGTSTP, on_suspend, true);
    apply_show_mode();
    redraw_wanted.store(true);
    wake();
    errno = saved_errno;
}

// The shell has had the terminal meanwhile and left it in its own mode.
void on_continue(int)
{
    const int saved_errno = errno;
    apply_show_mode();
    redraw_wanted.store(true);
    wake();
    errno = saved_errno;
}

void on_resize(int)
{
    redraw_wanted.store(true);
    wake();
}

// Stop signals do not restart the call they land in, so that no wait can
// swallow one; every wait of the show either sees the wake pipe or is short.
void catch_signal(int sig, void (*handler)(int), bool restart)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(sig, &sa, nullptr);
}

// Signals whose default ends the process without a chance to clean up.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP, SIGSYS,    SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSTKFLT, SIGPWR};

// A real-time signal is taken only while nobody else has claimed it.
bool unclaimed_or_ours(int sig)
{
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) != 0)
        return false;
    return now.sa_handler == SIG_DFL || now.sa_handler == on_fatal_signal;
}

// Descriptors 0, 1 and 2 that the caller left closed would be taken by the
// first files the show opens (its wake pipe, temp.xm), which would then be
// read as keys or written as console text.
void open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

int console_wake_fd() { return wake_pipe[0]; }

int console_stop_signal() { return stop_signal.load(); }

bool console_take_redraw() { return redraw_wanted.exchange(false); }

void console_at_abrupt_exit(void (*hook)()) { abrupt_exit_hook.store(hook); }

void console_catch_signals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        catch_signal(sig, on_stop_signal, false);
    for (int sig : fatal_signals)
        catch_signal(sig, on_fatal_signal, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (unclaimed_or_ours(sig))
            catch_signal(sig, on_fatal_signal, true);
    catch_signal(SIGTSTP, on_suspend, true);
    catch_signal(SIGCONT, on_continue, true);
    catch_signal(SIGWINCH, on_resize, true);
    // A closed terminal or pipe must not kill the show half-way through its
    // shutdown: writes to it fail instead.
    signal(SIGPIPE, SIG_IGN);
    // Past the file size limit a write fails with EFBIG, which the unpacker
    // reports (and the sound library's shared memory does without); ended by
    // the signal instead, the show could say nothing.
    signal(SIGXFSZ, SIG_IGN);
}

void console_open()
{
    open_standard_descriptors();
    std::setlocale(LC_CTYPE, "");
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_mode) == 0) {
        show_mode = saved_mode;
        show_mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
        show_mode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);  // Enter gives 13, as on DOS
        show_mode.c_cc[VMIN] = 1;
        show_mode.c_cc[VTIME] = 0;
        mode_saved.store(true);
        std::atexit(restore_mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &show_mode);
    }
    console_catch_signals();
}

void console_restore() { restore_mode(); }
