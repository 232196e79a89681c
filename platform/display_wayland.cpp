// The Wayland compositor, where the show's window goes when no X display
// answers: whether there is one the window can live on, and its watch. A
// connection of the show's own asks the compositor what it offers before the
// window library starts (SDL's Wayland video crashes on a compositor that
// offers no seat), and then watches it as the X display's watch does: a
// compositor that went away, or stopped answering while the show is asked to
// stop, ends the show as a lost display.
#include <poll.h>
#include <wayland-client.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host_process.h"
#include "host_terminal.h"
#include "host_wayland.h"
#include "time_source.h"

namespace {

// As for the X display: far longer than any compositor takes to answer.
constexpr int64_t answer_limit_ns = 3'000'000'000;
constexpr int poll_ms = 100;

std::atomic<wl_display*> connection{nullptr};
std::atomic<bool> closing{false};
std::atomic<bool> closed{false};

struct offered {
    bool compositor = false, seat = false, shell = false;
};

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    auto* o = static_cast<offered*>(data);
    if (std::strcmp(interface, "wl_compositor") == 0)
        o->compositor = true;
    else if (std::strcmp(interface, "wl_seat") == 0)
        o->seat = true;
    else if (std::strcmp(interface, "xdg_wm_base") == 0)
        o->shell = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

void on_done(void* data, wl_callback* cb, uint32_t)
{
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(cb);
}

const wl_callback_listener done_listener = {on_done};

// A request whose answer sets *answered once the compositor has dealt with
// everything sent before it.
void ask(wl_display* d, bool* answered)
{
    *answered = false;
    wl_callback_add_listener(wl_display_sync(d), &done_listener, answered);
    wl_display_flush(d);
}

// Reads and handles what the compositor sent, waiting at most `wait_ms` for
// it. False once the connection is broken.
bool pump(wl_display* d, int wait_ms)
{
    while (wl_display_prepare_read(d) != 0)
        if (wl_display_dispatch_pending(d) < 0)
            return false;
    wl_display_flush(d);
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    if (poll(&p, 1, wait_ms) > 0) {
        if (wl_display_read_events(d) < 0)
            return false;
    } else {
        wl_display_cancel_read(d);
    }
    return wl_display_dispatch_pending(d) >= 0 && wl_display_get_error(d) == 0;
}

// Waits for the answer to ask(), on the real clock.
bool answered_within(wl_display* d, const bool* answered, int64_t limit_ns)
{
    const int64_t until = clock_real_now_ns() + limit_ns;
    while (!*answered)
        if (!pump(d, poll_ms) || clock_real_now_ns() > until)
            return false;
    return true;
}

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
            ask(d, &answered);
            asking = true;
            asked_at = clock_real_now_ns();
        }
        const bool alive = pump(d, poll_ms);
        if (closed.load())
            return;
        if (!alive)
            lose(lost, "the connection to the Wayland compositor was lost");
        if (asking && answered)
            asking = false;
        if (asking && clock_real_now_ns() - asked_at > answer_limit_ns)
            lose(lost, "the Wayland compositor stopped answering");
    }
}

}  // namespace

bool host_wayland_ready(std::string* why)
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !name[0]) {
        *why = "the show needs an X display or a Wayland compositor; check DISPLAY and WAYLAND_DISPLAY";
        return false;
    }
    wl_display* d = wl_display_connect(nullptr);
    if (!d) {
        *why = std::string("no X display answers, nor a Wayland compositor at WAYLAND_DISPLAY=") + name;
        return false;
    }
    offered o;
    wl_registry* registry = wl_display_get_registry(d);
    wl_registry_add_listener(registry, &registry_listener, &o);
    bool answered = false;
    ask(d, &answered);
    const bool ok = answered_within(d, &answered, answer_limit_ns);
    wl_registry_destroy(registry);
    if (!ok || !o.compositor || !o.shell || !o.seat) {
        *why = std::string("the Wayland compositor at WAYLAND_DISPLAY=") + name +
            (!ok                             ? " does not answer"
                 : !o.compositor || !o.shell ? " offers no desktop windows"
                                             : " offers no seat, so no keyboard for the show's window");
        wl_display_disconnect(d);
        return false;
    }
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
