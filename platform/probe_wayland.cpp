// The look at a Wayland compositor before the window library starts: SDL's
// Wayland video crashes while it starts on a compositor that offers no seat,
// so the show asks first, with a connection of its own, what the compositor
// offers; the launcher asks the same before the show's first question.
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "host_probe.h"
#include "time_source.h"
#include "wayland_connection.h"

namespace {

// What the registry has announced so far. Every flag starts false, so an interface that is never
// announced counts as not offered.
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

// The listener needs a handler for this event too, as libwayland aborts on an empty entry.
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

void on_done(void* data, wl_callback* cb, uint32_t)
{
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(cb);
}

const wl_callback_listener done_listener = {on_done};

// Waits for the answer to wayland_ask(), on the real clock.
bool answered_within(wl_display* d, const bool* answered, int64_t limit_ns)
{
    const int64_t until = clock_real_now_ns() + limit_ns;
    // Each pump waits at most wayland_poll_ms, so the limit is checked between short waits; a
    // failed pump ends the wait at once.
    while (!*answered)
        if (!wayland_pump(d, wayland_poll_ms) || clock_real_now_ns() > until)
            return false;
    return true;
}

}  // namespace

// A sync is answered only after the requests sent before it, so once *answered is true their
// events have been handled too. The flag must outlive the callback, which writes to it.
void wayland_ask(wl_display* d, bool* answered)
{
    *answered = false;
    wl_callback_add_listener(wl_display_sync(d), &done_listener, answered);
    wl_display_flush(d);
}

// After true, the caller must call wayland_finish_read, which reads or cancels; after false, no
// read is pending.
bool wayland_prepare_read(wl_display* d)
{
    // Preparing fails while events are still queued, so those are dispatched first.
    while (wl_display_prepare_read(d) != 0)
        if (wl_display_dispatch_pending(d) < 0)
            return false;
    wl_display_flush(d);
    return true;
}

bool wayland_finish_read(wl_display* d, bool readable)
{
    if (readable) {
        if (wl_display_read_events(d) < 0)
            return false;
    } else {
        wl_display_cancel_read(d);
    }
    // Reading only queues the events; the listeners run here.
    return wl_display_dispatch_pending(d) >= 0 && wl_display_get_error(d) == 0;
}

bool wayland_pump(wl_display* d, int wait_ms)
{
    if (!wayland_prepare_read(d))
        return false;
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    // A timeout or an interrupted poll cancels the read and still counts as success, so callers
    // loop.
    return wayland_finish_read(d, poll(&p, 1, wait_ms) > 0);
}

// The caller owns the connection returned. On null, *why holds the reason, and *connected tells a
// compositor that lacks something from none at all.
wl_display* wayland_connect_usable(std::string* why, bool* connected)
{
    *connected = false;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !name[0]) {
        *why = "the show needs an X display or a Wayland compositor; check DISPLAY and WAYLAND_DISPLAY";
        return nullptr;
    }
    wl_display* d = wl_display_connect(nullptr);
    if (!d) {
        *why = std::string("no X display answers, nor a Wayland compositor at WAYLAND_DISPLAY=") + name;
        return nullptr;
    }
    *connected = true;
    offered o;
    wl_registry* registry = wl_display_get_registry(d);
    wl_registry_add_listener(registry, &registry_listener, &o);
    bool answered = false;
    wayland_ask(d, &answered);
    const bool ok = answered_within(d, &answered, wayland_answer_limit_ns);
    // The listener points at the local o, so the registry must go before the connection is handed
    // on.
    wl_registry_destroy(registry);
    // Without an answer the flags may be incomplete, so that reason comes first.
    if (!ok || !o.compositor || !o.shell || !o.seat) {
        *why = std::string("the Wayland compositor at WAYLAND_DISPLAY=") + name +
            (!ok                             ? " does not answer"
                 : !o.compositor || !o.shell ? " offers no desktop windows"
                                             : " offers no seat, so no keyboard for the show's window");
        wl_display_disconnect(d);
        return nullptr;
    }
    return d;
}

host_compositor host_wayland_probe(std::string* why)
{
    bool connected = false;
    wl_display* d = wayland_connect_usable(why, &connected);
    if (!d)
        return connected ? host_compositor::unusable : host_compositor::none;
    wl_display_disconnect(d);
    return host_compositor::usable;
}
