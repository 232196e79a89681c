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

#include "display_watch.h"
#include "host_wayland.h"
#include "wayland_connection.h"

namespace {

std::atomic<wl_display*> connection{nullptr};

struct wayland_display final : watched_display {
    wl_display* d;
    void (*lost)(const char*);
    bool answer = false;

    wayland_display(wl_display* display, void (*lost_display)(const char*))
        : watched_display("the connection to the Wayland compositor was lost",
                          "the Wayland compositor stopped answering"),
          d(display), lost(lost_display)
    {
        fd = wl_display_get_fd(d);
    }
    void ask() override { wayland_ask(d, &answer); }
    bool answered() override { return answer; }
    bool before_wait() override { return wayland_prepare_read(d); }
    bool after_wait(bool readable) override { return wayland_finish_read(d, readable); }
    [[noreturn]] void lose(const char* reason) override
    {
        lost(reason);
        std::_Exit(EXIT_FAILURE);
    }
};

void watch(wl_display* d, void (*lost)(const char*))
{
    wayland_display w(d, lost);
    display_watch_run(w);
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

void host_wayland_closing() { display_watch_closing(); }

void host_wayland_closed() { display_watch_closed(); }
