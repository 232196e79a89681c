// The display's watch loop, for the X display and the Wayland compositor
// alike. It sleeps until something happens: the connection readable, a stop
// signal or the shutdown (the wake descriptor that the signal handler and
// closing write), a key on the terminal, or the deadline of an answer it
// asked for. A show that only plays wakes it not at all.
#include "display_watch.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "host_process.h"
#include "host_terminal.h"
#include "terminal_posix.h"
#include "time_source.h"

namespace {

// Far longer than any server takes to answer one request, even a busy one;
// on the real clock, whatever clock the show runs on, as the server does.
constexpr int64_t answer_limit_ns = 3'000'000'000;
// While the reason to ask stays after an answer (the shutdown under way, a
// key that the main thread has not read yet), the watch asks again after
// this long, not at once: the server may freeze later, but a key left
// waiting must not make the watch spin.
constexpr int64_t ask_again_ns = 100'000'000;
// Where no wake descriptor could be made, the watch looks this often.
constexpr int blind_wait_ms = 100;

std::atomic<bool> closing{false};
std::atomic<bool> closed{false};

// poll's timeout until a moment on the real clock; -1 for none.
int wait_ms(int64_t until, int64_t now)
{
    if (until == 0)
        return -1;
    if (until <= now)
        return 0;
    const int64_t ms = (until - now + 999'999) / 1'000'000;
    return ms > 60'000 ? 60'000 : int(ms);
}

void drain(int fd)
{
    uint64_t n;
    while (read(fd, &n, sizeof n) > 0) {}
}

}  // namespace

void display_watch_run(watched_display& d)
{
    host_name_thread("display watch");
    // Before the first look at the flags, so that a signal or a close that
    // comes after the look still wakes the sleep.
    const int wake = watch_wake_fd();
    bool asking = false;
    bool terminal_watched = true;  // false once standard input is no descriptor at all
    unsigned asked_for = 0;        // the reasons there were at the last ask
    int64_t asked_at = 0, ask_from = 0;
    while (!closed.load()) {
        const int64_t now = clock_real_now_ns();
        const unsigned reasons =
            (closing.load() ? 1u : 0u) | (host_stop_signal() ? 2u : 0u) | (host_input_waiting() ? 4u : 0u);
        const bool reason = reasons != 0;
        // A reason that is new (a stop signal, the shutdown) is asked about at once.
        if (!asking && reason && (now >= ask_from || (reasons & ~asked_for) != 0)) {
            d.ask();
            asking = true;
            asked_at = now;
            asked_for = reasons;
        }
        // The terminal only while nothing is asked nor waiting: a key that
        // stays unread would make every sleep end at once.
        const bool keys = terminal_watched && !asking && !reason;
        pollfd p[3] = {{d.fd, POLLIN, 0}, {wake, POLLIN, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
        int timeout = wait_ms(asking ? asked_at + answer_limit_ns : reason ? ask_from : 0, now);
        if (wake < 0 && (timeout < 0 || timeout > blind_wait_ms))
            timeout = blind_wait_ms;
        if (!d.before_wait())
            d.lose(d.gone);
        const bool woke = poll(p, 3, timeout) > 0;
        if (woke && (p[1].revents & POLLIN))
            drain(wake);
        if (woke && (p[2].revents & POLLNVAL))
            terminal_watched = false;
        const bool alive = d.after_wait(woke && (p[0].revents & (POLLIN | POLLHUP | POLLERR)));
        if (closed.load())
            return;
        if (!alive)
            d.lose(d.gone);
        if (asking && d.answered()) {
            asking = false;
            ask_from = clock_real_now_ns() + ask_again_ns;
        }
        if (asking && clock_real_now_ns() - asked_at > answer_limit_ns)
            d.lose(d.frozen);
    }
}

void display_watch_closing()
{
    closing.store(true);
    watch_wake();
}

void display_watch_closed()
{
    closed.store(true);
    watch_wake();
}
