// The show window on SDL2's video and its events: fullscreen on the desktop's
// own mode by default, a resizable window after Alt+Enter.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "display_internal.h"
#include "host_window.h"
#include "scale.h"

namespace dsp {
namespace {

struct show_window {
    SDL_Window* sdl = nullptr;
    bool fullscreen = true;
    bool need_frame = true;  // the next present draws everything and clears the bars
    bool close_asked = false;
};
show_window win;

SDL_Rect display_bounds()
{
    SDL_Rect r{0, 0, display_width, display_height};
    const int index = win.sdl ? SDL_GetWindowDisplayIndex(win.sdl) : 0;
    SDL_GetDisplayBounds(index < 0 ? 0 : index, &r);
    return r;
}

// Fullscreen on the desktop's mode. Without a window manager the fullscreen
// flag alone leaves the window at its old size, so it is also made borderless
// and placed over the whole display by hand.
void go_fullscreen()
{
    const SDL_Rect b = display_bounds();
    SDL_SetWindowResizable(win.sdl, SDL_FALSE);
    SDL_SetWindowBordered(win.sdl, SDL_FALSE);
    SDL_SetWindowPosition(win.sdl, b.x, b.y);
    SDL_SetWindowSize(win.sdl, b.w, b.h);
    SDL_SetWindowFullscreen(win.sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    win.fullscreen = true;
    win.need_frame = true;
}

// A window at the largest whole multiple of the screen that fits the desktop.
void go_windowed()
{
    const SDL_Rect b = display_bounds();
    SDL_Rect usable = b;
    const int index = SDL_GetWindowDisplayIndex(win.sdl);
    SDL_GetDisplayUsableBounds(index < 0 ? 0 : index, &usable);
    const int k = scale_whole_multiple(usable.w, usable.h, display_width, display_height);
    SDL_SetWindowFullscreen(win.sdl, 0);
    SDL_SetWindowBordered(win.sdl, SDL_TRUE);
    SDL_SetWindowResizable(win.sdl, SDL_TRUE);
    SDL_SetWindowSize(win.sdl, display_width * k, display_height * k);
    SDL_SetWindowPosition(win.sdl, usable.x + (usable.w - display_width * k) / 2,
                          usable.y + (usable.h - display_height * k) / 2);
    win.fullscreen = false;
    win.need_frame = true;
}

bool is_modifier(SDL_Keycode k)
{
    switch (k) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK: return true;
    default: return false;
    }
}

SDL_Window* new_window()
{
    SDL_Rect b{0, 0, display_width, display_height};
    SDL_GetDisplayBounds(0, &b);
    return SDL_CreateWindow("Tasters", b.x, b.y, b.w, b.h,
                            SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
}

bool on_wayland()
{
    const char* d = SDL_GetCurrentVideoDriver();
    return d && std::strcmp(d, "wayland") == 0;
}

void handle(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
        if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
            (e.key.keysym.mod & KMOD_ALT)) {
            if (!e.key.repeat) {
                if (win.fullscreen)
                    go_windowed();
                else
                    go_fullscreen();
            }
        } else if (!is_modifier(e.key.keysym.sym)) {
            note_key();
        }
        break;
    case SDL_QUIT:
        // SDL's Wayland video tells of a lost compositor with a quit of its
        // own; a close button comes as the window's close first.
        if (!win.close_asked && on_wayland())
            display_report_lost("the connection to the Wayland compositor was lost");
        else
            note_close();
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            win.close_asked = true;
            note_close();
        } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_RESIZED)
            win.need_frame = true;
        break;
    default: break;
    }
}

}  // namespace

bool window_open(std::string* why)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A fullscreen window on one monitor must stay when another gets the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The window's surface is the X server's own shared-memory image: no GL
    // context, which SDL would otherwise make for it (and open the window
    // again to get), and which in software costs far more than the copy.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = SDL_GetError();
        SDL_TLSCleanup();
        return false;
    }
    // A Wayland window has no surface of its own: SDL keeps its picture in
    // a texture and presents that through a renderer, which must not wait
    // for the compositor's frames (the scan-outs keep their own time).
    if (on_wayland()) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    }
    win = {};
    win.sdl = new_window();
    // The picture is converted to true colour; a display whose only visual is
    // colour-mapped (8 bits) has no window surface for it, and the graphics
    // library's own X11 driver, which sets the display's colour map as a VGA
    // card's palette, takes the mode instead.
    const Uint32 format = win.sdl ? SDL_GetWindowPixelFormat(win.sdl) : Uint32(SDL_PIXELFORMAT_UNKNOWN);
    const bool true_colour = format != SDL_PIXELFORMAT_UNKNOWN && !SDL_ISPIXELFORMAT_INDEXED(format) &&
        SDL_BYTESPERPIXEL(format) >= 2;
    if (!win.sdl || !true_colour) {
        *why = win.sdl
            ? std::string("the display has no true-colour visual (") + SDL_GetPixelFormatName(format) + ")"
            : SDL_GetError();
        if (win.sdl)
            SDL_DestroyWindow(win.sdl);
        win.sdl = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_TLSCleanup();
        return false;
    }
    // Nothing but black shows before the first picture, not even for the
    // moment between mapping the window and drawing into it.
    window_black_background();
    return true;
}

void window_reveal()
{
    SDL_ShowCursor(SDL_DISABLE);
    SDL_ShowWindow(win.sdl);
    window_pump();
}

bool window_replace(std::string* why)
{
    SDL_Window* old = win.sdl;
    win.sdl = new_window();
    if (!win.sdl) {
        win.sdl = old;
        *why = SDL_GetError();
        return false;
    }
    window_black_background();
    win.need_frame = true;
    window_reveal();
    SDL_DestroyWindow(old);
    window_pump();
    return true;
}

void window_close()
{
    if (win.sdl) {
        // The window goes from the screen at once; SDL's own leaving of
        // fullscreen waits up to a tenth of a second for a window manager's
        // answer that, without one, never comes.
        host_window_hide(win.sdl);
        SDL_DestroyWindow(win.sdl);
        win.sdl = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // SDL keeps its error text and other per-thread data for threads it did
    // not start until they ask it to let go; this one ends after the close.
    SDL_TLSCleanup();
}

SDL_Window* window_handle() { return win.sdl; }

void window_black_background() { host_window_black(win.sdl); }

uint32_t window_rate_mhz()
{
    SDL_DisplayMode mode;
    const int index = win.sdl ? SDL_GetWindowDisplayIndex(win.sdl) : 0;
    if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) != 0 || mode.refresh_rate <= 0)
        return 0;
    // SDL gives whole hertz; the display server's own reading, handed down by
    // start-up, is finer where it agrees.
    const uint32_t coarse = uint32_t(mode.refresh_rate) * 1000;
    const uint32_t fine = measured_refresh();
    if (fine && fine + 1000 > coarse && coarse + 1000 > fine)
        return fine;
    return coarse;
}

void window_pump()
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        handle(e);
}

bool window_events_waitable()
{
    // SDL 2.26 sleeps on the display connection until the next event, and
    // takes a wake from another thread, on these; elsewhere its wait looks
    // every millisecond, far more often than the frames themselves.
    const char* d = SDL_GetCurrentVideoDriver();
    if (!d)
        return false;
    for (const char* waits : {"x11", "wayland", "windows"})
        if (std::strcmp(d, waits) == 0)
            return true;
    return false;
}

bool window_wait_event(int64_t ns)
{
    const int64_t ms = std::clamp<int64_t>((ns + 999'999) / 1'000'000, 1, 60'000);
    return SDL_WaitEventTimeout(nullptr, int(ms)) == 1;
}

void window_wake()
{
    // An event of the show's own: it only ends the wait, and the pump
    // passes it by.
    static const Uint32 wake_event = [] {
        const Uint32 type = SDL_RegisterEvents(1);
        return type == Uint32(-1) ? Uint32(SDL_USEREVENT) : type;
    }();
    SDL_Event e{};
    e.type = wake_event;
    SDL_PushEvent(&e);
}

bool window_needs_frame() { return win.need_frame; }
void window_needs_frame_anew() { win.need_frame = true; }
void window_frame_drawn() { win.need_frame = false; }
bool window_fullscreen() { return win.fullscreen; }

}  // namespace dsp
