// The show window on SDL2's video: fullscreen on the desktop's own mode by
// default, a resizable window after Alt+Enter. The picture is converted and
// scaled here, straight into the window's surface, and only the lines that
// changed since the last present are converted and sent.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "display_internal.h"
#include "scale.h"
#include "sound.h"
#include "sound_retrace.h"

namespace dsp {
namespace {

SDL_Window* window = nullptr;
bool fullscreen = true;
bool need_full = true;  // the next show converts everything and clears the bars

// What the window shows now.
uint8_t shown[display_width * display_height];
uint64_t shown_gen = ~uint64_t(0);
uint32_t lut[256];

// The layout for the current surface size.
int surf_w = 0, surf_h = 0;
scale_rect picture;
scale_axis cols, rows;
std::vector<uint32_t> line_buf;
// A 32-bit surface to draw into when the window's own is not 32-bit.
SDL_Surface* staging = nullptr;

SDL_Rect display_bounds()
{
    SDL_Rect r{0, 0, display_width, display_height};
    const int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
    SDL_GetDisplayBounds(index < 0 ? 0 : index, &r);
    return r;
}

// Fullscreen on the desktop's mode. Without a window manager the fullscreen
// flag alone leaves the window at its old size, so it is also made borderless
// and placed over the whole display by hand.
void go_fullscreen()
{
    const SDL_Rect b = display_bounds();
    SDL_SetWindowResizable(window, SDL_FALSE);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, b.x, b.y);
    SDL_SetWindowSize(window, b.w, b.h);
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    fullscreen = true;
    need_full = true;
}

// A window at the largest whole multiple of the screen that fits the desktop.
void go_windowed()
{
    const SDL_Rect b = display_bounds();
    SDL_Rect usable = b;
    const int index = SDL_GetWindowDisplayIndex(window);
    SDL_GetDisplayUsableBounds(index < 0 ? 0 : index, &usable);
    const int k = scale_whole_multiple(usable.w, usable.h, display_width, display_height);
    SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowBordered(window, SDL_TRUE);
    SDL_SetWindowResizable(window, SDL_TRUE);
    SDL_SetWindowSize(window, display_width * k, display_height * k);
    SDL_SetWindowPosition(window, usable.x + (usable.w - display_width * k) / 2,
                          usable.y + (usable.h - display_height * k) / 2);
    fullscreen = false;
    need_full = true;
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

// The window's X side, for what SDL does not offer.
bool x_window(Display** d, Window* w)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *d = info.info.x11.display;
    *w = info.info.x11.window;
    return true;
}

void black_background()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        Display* d = info.info.x11.display;
        XSetWindowBackground(d, info.info.x11.window, BlackPixel(d, DefaultScreen(d)));
        XFlush(d);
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
    SDL_Rect b{0, 0, display_width, display_height};
    SDL_GetDisplayBounds(0, &b);
    window = SDL_CreateWindow("Tasters", b.x, b.y, b.w, b.h,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (!window) {
        *why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_TLSCleanup();
        return false;
    }
    // Nothing but black shows before the first picture, not even for the
    // moment between mapping the window and drawing into it.
    black_background();
    SDL_ShowCursor(SDL_DISABLE);
    SDL_ShowWindow(window);
    fullscreen = true;
    need_full = true;
    shown_gen = ~uint64_t(0);
    std::memset(shown, 0, sizeof shown);
    window_pump();
    return true;
}

void window_close()
{
    if (staging) {
        SDL_FreeSurface(staging);
        staging = nullptr;
    }
    if (window) {
        // The window goes from the screen at once; SDL's own leaving of
        // fullscreen waits up to a tenth of a second for a window manager's
        // answer that, without one, never comes.
        Display* d = nullptr;
        Window w = 0;
        if (x_window(&d, &w)) {
            XUnmapWindow(d, w);
            XFlush(d);
        }
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // SDL keeps its error text and other per-thread data for threads it did
    // not start until they ask it to let go; this one ends after the close.
    SDL_TLSCleanup();
    surf_w = surf_h = 0;
}

uint32_t window_rate_mhz()
{
    SDL_DisplayMode mode;
    const int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) != 0 || mode.refresh_rate <= 0)
        return 0;
    // SDL gives whole hertz; the X server's own reading is finer where it agrees.
    const uint32_t coarse = uint32_t(mode.refresh_rate) * 1000;
    const uint32_t fine = snd_measure_refresh();
    // Its connection goes while the server is surely there to answer: closing
    // it later, on a display that died or froze, would fail or hang.
    snd_release_display();
    if (fine && fine + 1000 > coarse && coarse + 1000 > fine)
        return fine;
    return coarse;
}

void window_pump()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_KEYDOWN:
            if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
                (e.key.keysym.mod & KMOD_ALT)) {
                if (!e.key.repeat) {
                    if (fullscreen)
                        go_windowed();
                    else
                        go_fullscreen();
                }
            } else if (!is_modifier(e.key.keysym.sym)) {
                note_key();
            }
            break;
        case SDL_QUIT: note_close(); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                note_close();
            else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                     e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_RESIZED)
                need_full = true;
            break;
        default: break;
        }
    }
}

bool window_show(const uint8_t* pixels, const display_rgb* palette, uint64_t palette_gen)
{
    if (!window)
        return false;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface) {
        display_report_lost(SDL_GetError());
        return false;
    }
    if (surface->w != surf_w || surface->h != surf_h)
        need_full = true;

    // Which lines differ from what the window shows.
    const bool palette_changed = palette_gen != shown_gen;
    int lo = display_height, hi = 0;
    if (need_full || palette_changed) {
        lo = 0;
        hi = display_height;
    } else {
        for (int y = 0; y < display_height; ++y)
            if (std::memcmp(pixels + y * display_width, shown + y * display_width, display_width) != 0) {
                lo = std::min(lo, y);
                hi = y + 1;
            }
        if (lo >= hi)
            return false;
    }

    const bool direct = surface->format->BytesPerPixel == 4;
    SDL_Surface* target = surface;
    if (need_full) {
        surf_w = surface->w;
        surf_h = surface->h;
        picture = scale_fit(surf_w, surf_h, display_width, display_height);
        cols = scale_axis_map(picture.w, display_width);
        rows = scale_axis_map(picture.h, display_height);
        if (staging) {
            SDL_FreeSurface(staging);
            staging = nullptr;
        }
        if (!direct)
            staging = SDL_CreateRGBSurfaceWithFormat(0, surf_w, surf_h, 32, SDL_PIXELFORMAT_XRGB8888);
    }
    if (!direct) {
        if (!staging)
            return false;
        target = staging;
    }
    if (palette_changed || need_full) {
        // The DAC's 6 bits widened to 8 as the card's output did: 63 is full.
        for (int i = 0; i < 256; ++i)
            lut[i] = SDL_MapRGB(target->format, uint8_t(palette[i].r * 255 / 63),
                                uint8_t(palette[i].g * 255 / 63), uint8_t(palette[i].b * 255 / 63));
    }

    if (SDL_MUSTLOCK(target))
        SDL_LockSurface(target);
    if (need_full)
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    int out_lo = 0, out_hi = 0;
    scale_out_span(rows, lo, hi, &out_lo, &out_hi);
    uint32_t* origin =
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target->pixels) +
                                    size_t(picture.y) * size_t(target->pitch) + size_t(picture.x) * 4);
    scale_lines(pixels, display_width, display_height, lut, cols, rows, out_lo, out_hi, origin, target->pitch,
                line_buf);
    if (SDL_MUSTLOCK(target))
        SDL_UnlockSurface(target);

    SDL_Rect changed = need_full ? SDL_Rect{0, 0, surf_w, surf_h}
                                 : SDL_Rect{picture.x, picture.y + out_lo, picture.w, out_hi - out_lo};
    if (!direct)
        SDL_BlitSurface(staging, &changed, surface, &changed);
    if (SDL_UpdateWindowSurfaceRects(window, &changed, 1) != 0) {
        display_report_lost(SDL_GetError());
        return false;
    }
    std::memcpy(shown + lo * display_width, pixels + lo * display_width, size_t(hi - lo) * display_width);
    shown_gen = palette_gen;
    need_full = false;
    return true;
}

void window_geometry(display_stats* s)
{
    s->window_w = surf_w;
    s->window_h = surf_h;
    s->picture_x = picture.x;
    s->picture_y = picture.y;
    s->picture_w = picture.w;
    s->picture_h = picture.h;
    s->fullscreen = fullscreen;
}

}  // namespace dsp
