// The X display's watch. Xlib ends the process on a broken connection with a
// line of its own, leaving the terminal raw and temp.xm behind; its I/O error
// handler is where the show takes over instead. A display that stops
// answering (a stopped server) is worse: every call into it blocks for ever,
// the main thread's too. A connection of the watch's own asks the server for
// an answer whenever the show is asked to stop, so that a frozen display
// still lets a key or a stop signal end the show.
#include <X11/Xlib.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <exception>
#include <cstdlib>
#include <thread>

#include "display_watch.h"
#include "host_display.h"
#include "host_refresh.h"
#include "host_wayland.h"

// The connection's own resource range (resource_base, resource_mask) is in
// Xlib's internal header, which defines min and max as macros: it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

std::atomic<void (*)(const char*)> lost_hook{nullptr};
std::atomic<bool> watching{false};
// Kept here for the whole run: the socket closes with the process.
std::atomic<xcb_connection_t*> connection{nullptr};

[[noreturn]] void lose(const char* reason)
{
    if (void (*lost)(const char*) = lost_hook.load())
        lost(reason);
    _exit(EXIT_FAILURE);
}

int on_io_error(Display*) { lose("the connection to the X display was lost"); }

// Xlib's own handler for a protocol error prints it and calls exit() on
// whichever thread made the request, most often the screen's scan-out, whose
// exit handlers would then wait for that very thread. Every error comes here
// instead, from every connection the process opens (the graphics library's,
// the window library's), since Xlib keeps one handler for all. A window or
// drawable of the show's own that has gone (another client destroyed it, as
// `xdotool windowclose` does) is the display lost; anything else is the
// library's own affair and is let pass.
int on_x_error(Display* d, XErrorEvent* e)
{
    const bool ours = (e->resourceid & ~d->resource_mask) == d->resource_base;
    if ((e->error_code == BadWindow || e->error_code == BadDrawable) && ours)
        lose("the show's window was destroyed by another program");
    return 0;
}

// The watch's own connection: its answer is the reply to a request that
// changes nothing (the input focus); it selects no events.
struct x_display final : watched_display {
    xcb_connection_t* c;
    unsigned int request = 0;

    explicit x_display(xcb_connection_t* own)
        : watched_display("the connection to the X display was lost", "the X display stopped answering"),
          c(own)
    {
        fd = xcb_get_file_descriptor(c);
    }
    void ask() override
    {
        request = xcb_get_input_focus(c).sequence;
        xcb_flush(c);
    }
    bool answered() override
    {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c, request, &reply, &error))
            return false;
        std::free(reply);
        std::free(error);
        return true;
    }
    bool after_wait(bool readable) override
    {
        if (readable)
            while (xcb_generic_event_t* e = xcb_poll_for_event(c))
                std::free(e);
        return !xcb_connection_has_error(c);
    }
    [[noreturn]] void lose(const char* reason) override { ::lose(reason); }
};

void watch(xcb_connection_t* c)
{
    x_display d(c);
    display_watch_run(d);
}

}  // namespace

bool host_watch_display(void (*lost)(const char* reason))
{
    // Where the show found no X display but a Wayland compositor, that is
    // the display to watch.
    if (host_wayland_watch(lost))
        return true;
    lost_hook.store(lost);
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
    if (watching.exchange(true))
        return true;
    host_refresh_release();
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return true;
    }
    connection.store(c);
    // Detached: the process may end anywhere (the unpacker's exits), and the
    // watch holds nothing that needs to be let go.
    try {
        std::thread(watch, c).detach();
    } catch (const std::exception&) {  // std::system_error, or std::bad_alloc making it
        return false;
    }
    return true;
}

// The Wayland compositor's watch, where it is the one running, shares the
// flags.
void host_display_closing() { display_watch_closing(); }

void host_display_closed() { display_watch_closed(); }
