// A Wayland compositor as the show's display server, where no X display
// answers. The window itself is SDL's; what is here is the show's own look at
// the compositor before SDL's video starts, and the watch over it after.
#pragma once

#include <string>

// True when WAYLAND_DISPLAY names a compositor that answers and offers what
// the show's window needs: desktop windows, and a seat for its keyboard. The
// reason otherwise. The connection it made stays open for the watch.
bool host_wayland_ready(std::string* why);

// The compositor's watch, as the X display's (host_watch_display): when the
// compositor goes away, or stops answering while the show is asked to stop,
// `lost` runs with a reason and must end the process. False, and nothing
// watched, where the show is not on a compositor that host_wayland_ready
// found.
bool host_wayland_watch(void (*lost)(const char* reason));
void host_wayland_closing();
void host_wayland_closed();
