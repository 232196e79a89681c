// The display server the show's window lives on: the watch over the
// connection, and the few things done to the window's own handle that the
// window library offers no call for.
#pragma once

// The display's watch, from the graphics library's start on, again after
// each library that may have put in an I/O error handler of its own. When
// the display goes away (the server ended, the connection killed), or stops
// answering while the show is asked to stop (a key waiting, a stop signal,
// the shutdown under way), `lost` runs on whichever thread found it, with a
// reason, and must end the process. From the first call on, the graphics
// library holds a connection of its own: the refresh rate's query lets its
// connection go then. Every X error of the process's connections goes to the
// show's own handler from then on: a window of the show's own that another
// client destroyed is the display lost too. False where the watch's thread
// cannot be started (no room for one).
bool host_watch_display(void (*lost)(const char* reason));

// Around the graphics library's shutdown: from closing on, a display that does
// not answer is lost; once closed, the watch ends.
void host_display_closing();
void host_display_closed();
