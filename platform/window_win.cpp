// The show window on Windows needs nothing beyond what SDL offers.
#include <SDL.h>

#include "host_window.h"

// SDL's window class paints no background of its own; the first present
// covers the window.
void host_window_black(SDL_Window*) {}

void host_window_hide(SDL_Window* window)
{
    if (window)
        SDL_HideWindow(window);
}

// The window's events come through the thread's message queue, which SDL
// polls: there is no descriptor to wait on.
int host_window_event_fd(SDL_Window*) { return -1; }
