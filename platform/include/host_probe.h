// Whether a display the show's window can live on is there, asked without
// starting any window library and let go again: for what starts the show and
// would tell before the show asks its first question.
#pragma once

#include <string>

// True when DISPLAY names an X server that takes a connection.
bool host_x_display_answers();

enum class host_compositor {
    none,      // WAYLAND_DISPLAY names nothing that takes a connection
    unusable,  // a compositor that does not answer, or offers less than the window needs
    usable
};

// What WAYLAND_DISPLAY names, found as the show's own look finds it
// (host_wayland_ready); for an unusable one, the reason in *why.
host_compositor host_wayland_probe(std::string* why);
