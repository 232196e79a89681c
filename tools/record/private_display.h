// An X server of the recorder's own: the graphics library starts only on an
// X display, though the recorder shows nothing on it.
#pragma once

#include <string>

// Starts Xvfb on a free display number and points DISPLAY at it; the server
// is stopped at exit. "" on success, else the reason.
std::string start_private_display();
