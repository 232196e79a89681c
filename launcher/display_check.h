// Whether the show will find a display, asked before it asks anything: an X
// server that accepts a connection, or a Wayland compositor's socket that
// accepts one.
#pragma once

bool x_display_answers();
bool wayland_display_answers();
