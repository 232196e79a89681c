// The show window's X side, for what SDL does not offer.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "host_window.h"

namespace {

bool x_window(SDL_Window* window, Display** d, Window* w)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *d = info.info.x11.display;
    *w = info.info.x11.window;
    return true;
}

}  // namespace

void host_window_black(SDL_Window* window)
{
    Display* d = nullptr;
    Window w = 0;
    if (x_window(window, &d, &w)) {
        XSetWindowBackground(d, w, BlackPixel(d, DefaultScreen(d)));
        XFlush(d);
    }
}

// SDL's own leaving of fullscreen waits up to a tenth of a second for a
// window manager's answer that, without one, never comes.
void host_window_hide(SDL_Window* window)
{
    Display* d = nullptr;
    Window w = 0;
    if (x_window(window, &d, &w)) {
        XUnmapWindow(d, w);
        XFlush(d);
    }
}
