// What the show's window needs from the display server beneath its window
// library: the calls that library does not offer. Each does nothing (or
// gives -1) where the window is not on a server that needs it.
#pragma once

struct SDL_Window;

// The window's background black, so that the server never shows anything
// else in it (before its first picture, while it is resized).
void host_window_black(SDL_Window* window);

// Takes the window from the screen at once, before it is destroyed.
void host_window_hide(SDL_Window* window);
