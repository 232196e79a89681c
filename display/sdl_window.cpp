// The show window on SDL2's video: fullscreen on the desktop's own mode by
// default, a resizable window after Alt+Enter. The picture is converted and
// scaled here, straight into the window's surface, and only the lines that
// changed since the last present are converted and sent.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_internal.h"
#include "host_window.h"
#include "retrace_lock.h"
#include "scale.h"
#include "sound.h"
#include "sound_retrace.h"
#include "time_source.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace dsp {
namespace {

SDL_Window* window = nullptr;
bool fullscreen = true;
bool need_full = true;  // the next show converts everything and clears the bars

// What the window shows now.
uint8_t shown[display_width * display_height];
uint64_t shown_gen = ~uint64_t(0);
// How far the window is known to show the screen: every drawing up to
// `drawn` (as drawings_done counts them) is in it. Only a comparison of the
// memory itself, read after the count, with no drawing under way, gives one;
// `pending` is the last comparison's, taken up once its lines are shown.
struct drawn_mark {
    bool valid = false;
    uint64_t drawn = 0;
};
drawn_mark compared, pending;
// A screen that nobody drew on is still compared once a second, for writes
// into its memory that do not go through Allegro's routines.
int64_t last_comparison = 0;
constexpr int64_t recompare_ns = 1'000'000'000;
int64_t comparisons = 0;  // since the window opened

uint32_t lut[256];

// The layout for the current surface size.
int surf_w = 0, surf_h = 0;
scale_rect picture;
scale_axis cols, rows;
std::vector<uint32_t> line_buf;
// A 32-bit surface to draw into when the window's own is not 32-bit.
SDL_Surface* staging = nullptr;

// Where the presents wait for the retrace: a renderer that presents with the
// display, a texture of the window's size that holds the picture, and the
// picture as it is drawn, of which only the changed lines go to the texture.
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
SDL_PixelFormat* texture_format = nullptr;
std::vector<uint32_t> frame;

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

void black_background() { host_window_black(window); }

// Mesa's OpenGL driver, loaded when the renderer is made, keeps a block of
// its one-time set-up for the life of the process and is unloaded with the
// renderer, after which the leak checker of a sanitizer build can no longer
// tell whose block it was. What is allocated while the renderer is made is
// the driver's, not the show's, and is left out of that check.
struct opengl_set_up_allocations {
#if defined(__SANITIZE_ADDRESS__)
    opengl_set_up_allocations() { __lsan_disable(); }
    ~opengl_set_up_allocations() { __lsan_enable(); }
    opengl_set_up_allocations(const opengl_set_up_allocations&) = delete;
    opengl_set_up_allocations& operator=(const opengl_set_up_allocations&) = delete;
#endif
};

SDL_Window* new_window()
{
    SDL_Rect b{0, 0, display_width, display_height};
    SDL_GetDisplayBounds(0, &b);
    return SDL_CreateWindow("Tasters", b.x, b.y, b.w, b.h,
                            SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void drop_renderer()
{
    if (texture)
        SDL_DestroyTexture(texture);
    texture = nullptr;
    if (renderer)
        SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    if (texture_format)
        SDL_FreeFormat(texture_format);
    texture_format = nullptr;
    frame.clear();
    frame.shrink_to_fit();
}

// A window made as window_open makes it takes the place of the one that the
// renderer had made its own: the new one is on the screen, black, before the
// old one goes, so that nothing but black shows in between.
bool replace_window(std::string* why)
{
    SDL_Window* old = window;
    window = new_window();
    if (!window) {
        window = old;
        *why = SDL_GetError();
        return false;
    }
    black_background();
    need_full = true;
    window_reveal();
    SDL_DestroyWindow(old);
    window_pump();
    return true;
}

// What the renderer's OpenGL names itself, where it is one.
std::string gl_renderer_name(const SDL_RendererInfo& info)
{
    if (std::strncmp(info.name, "opengl", 6) != 0)
        return "";
    using get_string = const unsigned char* (*)(unsigned);
    const auto get = reinterpret_cast<get_string>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get ? get(0x1F01) : nullptr;  // GL_RENDERER
    return name ? reinterpret_cast<const char*>(name) : "";
}

bool software_gl(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
        if (lower.find(cpu) != std::string::npos)
            return true;
    return false;
}

// SHOW_SCREEN_SOFTWARE_VSYNC=1 lets a software OpenGL be measured like any
// other: on a desktop without a GPU driver whose X server still keeps the
// display's blank, its presents can follow it.
bool software_allowed()
{
    const char* v = std::getenv("SHOW_SCREEN_SOFTWARE_VSYNC");
    return v && std::strcmp(v, "1") == 0;
}

// The renderer goes, and with it the window it made its own; the verdict
// says why.
bool give_up_renderer(retrace_verdict* verdict, const std::string& why)
{
    verdict->synchronised = false;
    verdict->period_ns = 0;
    verdict->why = why;
    drop_renderer();
    std::string failed;
    if (!replace_window(&failed))
        window_reveal();
    return false;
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
    window = new_window();
    if (!window) {
        *why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_TLSCleanup();
        return false;
    }
    // Nothing but black shows before the first picture, not even for the
    // moment between mapping the window and drawing into it.
    black_background();
    fullscreen = true;
    need_full = true;
    shown_gen = ~uint64_t(0);
    std::memset(shown, 0, sizeof shown);
    compared = pending = {};
    comparisons = 0;
    last_comparison = 0;
    return true;
}

void window_reveal()
{
    SDL_ShowCursor(SDL_DISABLE);
    SDL_ShowWindow(window);
    window_pump();
}

void window_close()
{
    drop_renderer();
    if (staging) {
        SDL_FreeSurface(staging);
        staging = nullptr;
    }
    if (window) {
        // The window goes from the screen at once; SDL's own leaving of
        // fullscreen waits up to a tenth of a second for a window manager's
        // answer that, without one, never comes.
        host_window_hide(window);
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

int window_event_fd() { return host_window_event_fd(window); }

bool window_needs_frame() { return need_full; }

namespace {

// Which lines of the screen differ from what the window shows: [*lo, *hi),
// all of them after a palette change or when everything is to be drawn anew.
// False when nothing changed.
bool find_change(const uint8_t* pixels, uint64_t palette_gen, int* lo, int* hi)
{
    bool under_way = false;
    const uint64_t drawn = drawings_done(&under_way);
    pending = {pixels == memory() && !under_way, drawn};
    if (need_full || palette_gen != shown_gen) {
        *lo = 0;
        *hi = display_height;
        return true;
    }
    const int64_t now = clock_now_ns();
    if (pending.valid && compared.valid && drawn == compared.drawn && now - last_comparison < recompare_ns)
        return false;
    last_comparison = now;
    ++comparisons;
    *lo = display_height;
    *hi = 0;
    for (int y = 0; y < display_height; ++y)
        if (std::memcmp(pixels + y * display_width, shown + y * display_width, display_width) != 0) {
            *lo = std::min(*lo, y);
            *hi = y + 1;
        }
    if (*lo < *hi)
        return true;
    compared = pending;
    return false;
}

void lay_out(int w, int h)
{
    surf_w = w;
    surf_h = h;
    picture = scale_fit(surf_w, surf_h, display_width, display_height);
    cols = scale_axis_map(picture.w, display_width);
    rows = scale_axis_map(picture.h, display_height);
}

void map_palette(const SDL_PixelFormat* format, const display_rgb* palette)
{
    // The DAC's 6 bits widened to 8 as the card's output did: 63 is full.
    for (int i = 0; i < 256; ++i)
        lut[i] = SDL_MapRGB(format, uint8_t(palette[i].r * 255 / 63), uint8_t(palette[i].g * 255 / 63),
                            uint8_t(palette[i].b * 255 / 63));
}

// Scales the source lines [lo, hi) into the picture whose top-left pixel is
// `origin`; the output lines it wrote are [*out_lo, *out_hi). The lines are
// taken into `shown` first and drawn from there: what the window gets is then
// exactly what `shown` holds, even when the program draws on the screen while
// the frame goes out, and such a drawing differs from `shown` at the next
// frame's comparison.
void draw_lines(const uint8_t* pixels, int lo, int hi, uint8_t* origin, int pitch, int* out_lo, int* out_hi)
{
    std::memcpy(shown + lo * display_width, pixels + lo * display_width, size_t(hi - lo) * display_width);
    scale_out_span(rows, lo, hi, out_lo, out_hi);
    scale_lines(shown, display_width, display_height, lut, cols, rows, *out_lo, *out_hi,
                reinterpret_cast<uint32_t*>(origin), pitch, line_buf);
}

void note_shown(uint64_t palette_gen)
{
    shown_gen = palette_gen;
    compared = pending;
    need_full = false;
}

}  // namespace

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

    const bool palette_changed = palette_gen != shown_gen;
    int lo = 0, hi = 0;
    if (!find_change(pixels, palette_gen, &lo, &hi))
        return false;

    const bool direct = surface->format->BytesPerPixel == 4;
    SDL_Surface* target = surface;
    if (need_full) {
        lay_out(surface->w, surface->h);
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
    if (palette_changed || need_full)
        map_palette(target->format, palette);

    if (SDL_MUSTLOCK(target))
        SDL_LockSurface(target);
    if (need_full)
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    int out_lo = 0, out_hi = 0;
    draw_lines(pixels, lo, hi,
               static_cast<uint8_t*>(target->pixels) + size_t(picture.y) * size_t(target->pitch) +
                   size_t(picture.x) * 4,
               target->pitch, &out_lo, &out_hi);
    if (SDL_MUSTLOCK(target))
        SDL_UnlockSurface(target);

    SDL_Rect changed = need_full ? SDL_Rect{0, 0, surf_w, surf_h}
                                 : SDL_Rect{picture.x, picture.y + out_lo, picture.w, out_hi - out_lo};
    if (!direct)
        SDL_BlitSurface(staging, &changed, surface, &changed);
    if (SDL_UpdateWindowSurfaceRects(window, &changed, 1) != 0) {
        need_full = true;
        display_report_lost(SDL_GetError());
        return false;
    }
    note_shown(palette_gen);
    return true;
}

bool window_try_synchronised(uint32_t nominal_mhz, retrace_verdict* verdict, std::vector<int64_t>* stamps)
{
    stamps->clear();
    if (nominal_mhz == 0) {
        // Nothing to measure against: today's window, as it was made.
        *verdict = retrace_judge(nullptr, 0, 0);
        window_reveal();
        return false;
    }
    // The renderer is made while the window is still hidden: for OpenGL, SDL
    // makes the window anew, and the new one must be black before it shows.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
    {
        [[maybe_unused]] opengl_set_up_allocations not_ours;
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    SDL_RendererInfo info{};
    if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
        !(info.flags & SDL_RENDERER_PRESENTVSYNC) || (info.flags & SDL_RENDERER_SOFTWARE))
        return give_up_renderer(
            verdict,
            renderer && info.name
                ? std::string("the renderer ") + info.name + " does not present with the display"
                : std::string("no renderer that presents with the display: ") + SDL_GetError());
    // A rasteriser on the CPU has no display of its own to wait for: what
    // blank its presents keep is the X server's (Xvfb simulates one on a
    // timer), and it costs far more than the window surface's copy.
    const std::string gl = gl_renderer_name(info);
    if (software_gl(gl) && !software_allowed())
        return give_up_renderer(
            verdict, "the OpenGL renderer is " + gl + ", which draws on the CPU: no display to present with");
    black_background();
    window_reveal();
    // Black presents, back to back, as the measurement: each returns when
    // the display took the one before it, if the presents wait for the
    // retrace at all.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    const int64_t give_up = clock_now_ns() + 1'500'000'000;
    while (stamps->size() < retrace_probe_presents) {
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        stamps->push_back(clock_now_ns());
        window_pump();
        if (stamps->back() > give_up ||
            (stamps->size() >= retrace_probe_early &&
             retrace_ruled_out(stamps->data(), stamps->size(), nominal_mhz)))
            break;
    }
    *verdict = retrace_judge(stamps->data(), stamps->size(), nominal_mhz);
    verdict->why += " (renderer " + std::string(info.name) + (gl.empty() ? "" : ", " + gl) + ")";
    if (verdict->synchronised)
        texture_format = SDL_AllocFormat(SDL_PIXELFORMAT_XRGB8888);
    if (!texture_format)
        return give_up_renderer(verdict,
                                verdict->synchronised ? "no pixel format: " + std::string(SDL_GetError())
                                                      : verdict->why);
    need_full = true;
    surf_w = surf_h = 0;
    return true;
}

bool window_present(const uint8_t* pixels, const display_rgb* palette, uint64_t palette_gen, bool draw,
                    bool* changed, int64_t* work_ns)
{
    *changed = false;
    *work_ns = 0;
    const int64_t t0 = clock_real_now_ns();
    if (!renderer)
        return false;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
        display_report_lost(SDL_GetError());
        return false;
    }
    if (!texture || w != surf_w || h != surf_h) {
        if (texture)
            SDL_DestroyTexture(texture);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture) {
            display_report_lost(SDL_GetError());
            return false;
        }
        lay_out(w, h);
        frame.assign(size_t(w) * size_t(h), 0);
        need_full = true;
    }
    int lo = 0, hi = 0;
    if (draw && find_change(pixels, palette_gen, &lo, &hi)) {
        if (palette_gen != shown_gen || need_full)
            map_palette(texture_format, palette);
        const int pitch = w * 4;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(frame.data());
        if (need_full)
            std::fill(frame.begin(), frame.end(), 0u);
        int out_lo = 0, out_hi = 0;
        draw_lines(pixels, lo, hi, bytes + size_t(picture.y) * size_t(pitch) + size_t(picture.x) * 4, pitch,
                   &out_lo, &out_hi);
        const SDL_Rect r = need_full ? SDL_Rect{0, 0, w, h}
                                     : SDL_Rect{picture.x, picture.y + out_lo, picture.w, out_hi - out_lo};
        if (SDL_UpdateTexture(texture, &r, bytes + size_t(r.y) * size_t(pitch) + size_t(r.x) * 4, pitch) !=
            0) {
            need_full = true;
            display_report_lost(SDL_GetError());
            return false;
        }
        note_shown(palette_gen);
        *changed = true;
        *work_ns = clock_real_now_ns() - t0;
    }
    // Every frame is presented, changed or not: its return is the retrace.
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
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
    s->comparisons = comparisons;
}

}  // namespace dsp
