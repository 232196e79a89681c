// The signals of a POSIX process. Stop signals ask for the orderly way out;
// the signals that would end the process without a chance to clean up put
// the terminal back and run the show's last-moment hook first.
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host_process.h"
#include "host_terminal.h"
#include "terminal_posix.h"

namespace {

std::atomic<int> stop_signal{0};
std::atomic<bool> redraw_wanted{false};
std::atomic<void (*)()> abrupt_exit_hook{nullptr};
std::atomic<int> watch_event{-1};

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
    host_terminal_restore();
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
    terminal_wake();
    watch_wake();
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
    host_terminal_restore();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    catch_signal(SIGTSTP, on_suspend, true);
    terminal_resume();
    redraw_wanted.store(true);
    terminal_wake();
    errno = saved_errno;
}

// The shell has had the terminal meanwhile and left it in its own mode.
void on_continue(int)
{
    const int saved_errno = errno;
    terminal_resume();
    redraw_wanted.store(true);
    terminal_wake();
    errno = saved_errno;
}

void on_resize(int)
{
    redraw_wanted.store(true);
    terminal_wake();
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

}  // namespace

int host_stop_signal() { return stop_signal.load(); }

int watch_wake_fd()
{
    static const int fd = [] {
        const int e = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch_event.store(e);
        return e;
    }();
    return fd;
}

void watch_wake()
{
    const int saved_errno = errno;
    if (const int e = watch_event.load(); e >= 0) {
        const uint64_t one = 1;
        ssize_t r = write(e, &one, sizeof one);
        (void)r;
    }
    errno = saved_errno;
}

bool host_take_redraw() { return redraw_wanted.exchange(false); }

void host_at_abrupt_exit(void (*hook)()) { abrupt_exit_hook.store(hook); }

void host_catch_signals()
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

void host_wait_forever()
{
    for (;;)
        pause();
}

void host_exit_now(int code) { _exit(code); }

void host_name_thread(const char* name)
{
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

namespace {

// What `limit` leaves above the process's pages that it counts, the statm
// figure at `field` (0 the whole mapping, 5 its data and stack); SIZE_MAX
// where no limit is set.
uint64_t room_under(const rlimit& limit, int field)
{
    if (limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    // Where the figure cannot be read there is no telling how close the
    // limit is, so there is no room to spare.
    unsigned long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    bool read = f != nullptr;
    for (int i = 0; read && i <= field; ++i)
        read = std::fscanf(f, "%lu", &pages) == 1;
    if (f)
        std::fclose(f);
    const uint64_t used = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
    return read && used < limit.rlim_cur ? limit.rlim_cur - used : 0;
}

}  // namespace

// A limit on the whole mapping (ulimit -v), and the one on private writable
// memory that malloc's own mappings count against too (ulimit -d).
size_t host_address_space_room()
{
    rlimit as{RLIM_INFINITY, RLIM_INFINITY}, data{RLIM_INFINITY, RLIM_INFINITY};
    getrlimit(RLIMIT_AS, &as);
    getrlimit(RLIMIT_DATA, &data);
    const uint64_t room = std::min(room_under(as, 0), room_under(data, 5));
    return size_t(std::min<uint64_t>(room, SIZE_MAX));
}
