// The Wayland compositor, where the show's window goes when no X display
// answers: whether there is one the window can live on, and its watch. A
// connection of the show's own asks the compositor what it offers before the
// window library starts (SDL's Wayland video crashes on a compositor that
// offers no seat; the look is in probe_wayland.cpp), and then watches it as
// the X display's watch does: a compositor that went away, or stopped
// answering while the show is asked to stop, ends the show as a lost
// display.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "host_process.h"
#include "host_terminal.h"
#include "host_wayland.h"
#include "time_source.h"
#include "wayland_connection.h"

namespace {

std::atomic<wl_display*> connection{nullptr};
std::atomic<bool> closing{false};
std::atomic<bool> closed{false};

[[noreturn]] void lose(void (*lost)(const char*), const char* reason)
{
    lost(reason);
    std::_Exit(EXIT_FAILURE);
}

void watch(wl_display* d, void (*lost)(const char*))
{
    bool asking = false, answered = false;
    int64_t asked_at = 0;
    while (!closed.load()) {
        if (!asking && (closing.load() || host_stop_signal() || host_input_waiting())) {
            wayland_ask(d, &answered);
            asking = true;
            asked_at = clock_real_now_ns();
        }
        const bool alive = wayland_pump(d, wayland_poll_ms);
        if (closed.load())
            return;
        if (!alive)
            lose(lost, "the connection to the Wayland compositor was lost");
        if (asking && answered)
            asking = false;
        if (asking && clock_real_now_ns() - asked_at > wayland_answer_limit_ns)
            lose(lost, "the Wayland compositor stopped answering");
    }
}

}  // namespace

bool host_wayland_ready(std::string* why)
{
    bool connected = false;
    wl_display* d = wayland_connect_usable(why, &connected);
    if (!d)
        return false;
    // Kept for the watch, and for the whole run: it closes with the process.
    connection.store(d);
    return true;
}

bool host_wayland_watch(void (*lost)(const char* reason))
{
    static std::atomic<bool> watching{false};
    wl_display* d = connection.load();
    if (!d)
        return false;
    if (!watching.exchange(true))
        // Detached, as the X display's watch: it holds nothing to let go.
        std::thread(watch, d, lost).detach();
    return true;
}

void host_wayland_closing() { closing.store(true); }

void host_wayland_closed() { closed.store(true); }
