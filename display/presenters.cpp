// The ways a frame reaches the window, in order of preference: a renderer
// whose presents wait for the display's retrace, and the window's own
// surface. Either converts and scales the picture itself, and only the lines
// that changed since the last present.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "display_internal.h"
#include "host_process.h"
#include "retrace_lock.h"
#include "scale.h"
#include "time_source.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace dsp {
namespace {

// What every presenter draws into the window: what it shows now, and the
// layout of the picture in the surface or texture of size w x h.
struct picture_out {
    shown_picture shown;
    int w = 0, h = 0;
    scale_rect picture;
    scale_axis cols, rows;
    uint32_t lut[256];
    std::vector<uint32_t> line_buf;
};
picture_out out;

// Scaled pictures kept for the screens that come back: the opening's flashes
// cycle three pictures under one palette, several times a second, and
// scaling one into a large window costs a millisecond or more where copying
// the kept result costs a fraction of that. Only a large change drawn under
// the palette already shown is kept (a fade's steps do not come back), and
// only where the picture is enlarged: at 640x480 a scale is one look-up a
// pixel, no dearer than the copy. Up to a whole picture in a 1920x1080
// window: about 20 MB at most for the three.
constexpr int kept_pictures = 3;
constexpr size_t kept_pixels_most = 1440 * 1080;
constexpr int kept_lines_least = 64;
// What the cache leaves of the process's address space, where a limit is
// set on it. The cache is only a saving, and an allocation that fails later
// in a library (glibc's locale loader, libX11's, libxcb's queue) can end the
// show; the largest steps the show's address space takes at once are a new
// thread's malloc arena (64 MB reserved on a 64-bit build) and a library
// loaded with its data. 256 MB is room for several of them besides the
// cache: a limit that leaves less keeps the show near its floor, and the
// cache keeps nothing there.
constexpr size_t kept_room_spared = size_t(256) << 20;

struct kept_picture {
    int out_lo = 0, out_hi = 0;  // the picture's rows it holds; none when equal
    int src_lo = 0, src_hi = 0;  // the screen's lines those rows are scaled from
    uint64_t used = 0;           // when it was last drawn or made, to choose which to replace
    uint32_t lut[256];
    std::vector<uint8_t> source;  // those lines as they were
    std::vector<uint32_t> rows;   // the scaled rows, the picture's width each
};
struct kept_set {
    kept_picture at[kept_pictures];
    uint64_t uses = 0;
    bool refused = false;  // no room for them until the window is laid out again
    int64_t copies = 0;    // presents drawn from a kept picture, since the window opened
};
kept_set kept;

// Their memory too: when the window closes, or when there is no room for it.
void drop_kept()
{
    const int64_t copies = kept.copies;
    kept = kept_set{};
    kept.copies = copies;
}

void lay_out(int w, int h)
{
    for (kept_picture& k : kept.at)
        k.out_lo = k.out_hi = 0;
    kept.refused = false;
    out.w = w;
    out.h = h;
    out.picture = scale_fit(w, h, display_width, display_height);
    out.cols = scale_axis_map(out.picture.w, display_width);
    out.rows = scale_axis_map(out.picture.h, display_height);
}

void map_palette(const SDL_PixelFormat* format, const display_rgb* palette)
{
    // The DAC's 6 bits widened to 8 as the card's output did: 63 is full.
    for (int i = 0; i < 256; ++i)
        out.lut[i] = SDL_MapRGB(format, uint8_t(palette[i].r * 255 / 63), uint8_t(palette[i].g * 255 / 63),
                                uint8_t(palette[i].b * 255 / 63));
}

// The kept picture of exactly these rows from these lines under this palette.
kept_picture* find_kept(const uint8_t* lines, int out_lo, int out_hi, int src_lo, int src_hi)
{
    for (kept_picture& k : kept.at)
        if (k.out_lo == out_lo && k.out_hi == out_hi && k.src_lo == src_lo && k.src_hi == src_hi &&
            std::memcmp(k.lut, out.lut, sizeof out.lut) == 0 &&
            std::memcmp(k.source.data(), lines + size_t(src_lo) * display_width,
                        size_t(src_hi - src_lo) * display_width) == 0)
            return &k;
    return nullptr;
}

// Whether the process has room for `more` bytes of kept pictures and the
// margin beside them.
bool room_for(size_t more)
{
    const size_t room = host_address_space_room();
    return room == SIZE_MAX || (room >= kept_room_spared && room - kept_room_spared >= more);
}

// The rows just drawn at `origin` kept in place of the least recently used.
// Where the address space has no ample room for them, or their allocation
// fails, nothing is kept, and what was kept is let go.
void keep_rows(const uint8_t* lines, int out_lo, int out_hi, int src_lo, int src_hi, const uint8_t* origin,
               int pitch)
{
    kept_picture* k = &kept.at[0];
    for (kept_picture& other : kept.at)
        if (other.used < k->used)
            k = &other;
    const size_t w = size_t(out.picture.w);
    const size_t source_n = size_t(src_hi - src_lo) * display_width, rows_n = size_t(out_hi - out_lo) * w;
    const size_t more = (source_n > k->source.capacity() ? source_n : 0) +
        (rows_n > k->rows.capacity() ? rows_n * sizeof(uint32_t) : 0);
    k->out_lo = k->out_hi = 0;
    bool made = more == 0 || room_for(more);
    try {
        if (made) {
            k->source.assign(lines + size_t(src_lo) * display_width, lines + size_t(src_hi) * display_width);
            k->rows.resize(rows_n);
        }
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) {
        drop_kept();
        kept.refused = true;
        return;
    }
    for (int o = out_lo; o < out_hi; ++o)
        std::memcpy(&k->rows[size_t(o - out_lo) * w], origin + size_t(o) * size_t(pitch), w * 4);
    std::memcpy(k->lut, out.lut, sizeof out.lut);
    k->src_lo = src_lo;
    k->src_hi = src_hi;
    k->out_lo = out_lo;
    k->out_hi = out_hi;
    k->used = ++kept.uses;
}

// Scales the change's source lines into the picture whose top-left pixel is
// `origin`, or copies them from a kept picture; `keep`: a change that may
// come back. The rectangle of the target that it wrote, or the whole target
// when everything was drawn anew.
SDL_Rect draw_lines(const uint8_t* pixels, const change& c, bool everything, bool keep, uint8_t* target,
                    int pitch)
{
    uint8_t* origin = target + size_t(out.picture.y) * size_t(pitch) + size_t(out.picture.x) * 4;
    const uint8_t* lines = take_lines(&out.shown, pixels, c);
    int out_lo = 0, out_hi = 0;
    scale_out_span(out.rows, c.lo, c.hi, &out_lo, &out_hi);
    // The rows read their first line and the one after their last.
    const int src_lo = out_lo < out_hi ? out.rows.first[size_t(out_lo)] : 0;
    const int src_hi = out_lo < out_hi ? std::min(display_height, out.rows.first[size_t(out_hi - 1)] + 2) : 0;
    keep = keep && !kept.refused && out.picture.w > display_width && c.hi - c.lo >= kept_lines_least &&
        size_t(out_hi - out_lo) * size_t(out.picture.w) <= kept_pixels_most;
    if (kept_picture* k = keep ? find_kept(lines, out_lo, out_hi, src_lo, src_hi) : nullptr) {
        const size_t w = size_t(out.picture.w);
        for (int o = out_lo; o < out_hi; ++o)
            std::memcpy(origin + size_t(o) * size_t(pitch), &k->rows[size_t(o - out_lo) * w], w * 4);
        k->used = ++kept.uses;
        ++kept.copies;
    } else {
        scale_lines(lines, display_width, display_height, out.lut, out.cols, out.rows, out_lo, out_hi,
                    reinterpret_cast<uint32_t*>(origin), pitch, out.line_buf);
        if (keep)
            keep_rows(lines, out_lo, out_hi, src_lo, src_hi, origin, pitch);
    }
    return everything ? SDL_Rect{0, 0, out.w, out.h}
                      : SDL_Rect{out.picture.x, out.picture.y + out_lo, out.picture.w, out_hi - out_lo};
}

// The change's lines went to the window (`sent`) and show from this present
// on; not sent, the window is lost. The present began at t0.
bool frame_sent(bool sent, const change& c, uint64_t palette_gen, int64_t t0, frame_out* r)
{
    if (!sent) {
        window_needs_frame_anew();
        display_report_lost(SDL_GetError());
        return false;
    }
    note_shown(&out.shown, c, palette_gen);
    window_frame_drawn();
    r->changed = true;
    r->work_ns = clock_real_now_ns() - t0;
    return true;
}

// ---- the window's surface: the X server's own shared-memory image, sent
// only when the picture changed; the frames come from the clock.

struct surface_state {
    // A 32-bit surface to draw into when the window's own is not 32-bit.
    SDL_Surface* staging = nullptr;
};
surface_state surface;

void drop_staging()
{
    if (surface.staging)
        SDL_FreeSurface(surface.staging);
    surface.staging = nullptr;
}

bool surface_open(uint32_t, retrace_verdict*, std::vector<int64_t>*)
{
    window_reveal();
    return true;
}

bool surface_present(const frame_in& f, bool draw, frame_out* r)
{
    *r = {};
    if (!draw)
        return true;
    const int64_t t0 = clock_real_now_ns();
    SDL_Window* window = window_handle();
    if (!window)
        return false;
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) {
        display_report_lost(SDL_GetError());
        return false;
    }
    if (target->w != out.w || target->h != out.h)
        window_needs_frame_anew();
    const bool everything = window_needs_frame();
    const bool palette_changed = f.palette_gen != out.shown.palette_gen;
    change c;
    if (!find_change(&out.shown, f.pixels, f.palette_gen, everything, &c))
        return true;

    SDL_Surface* const window_surface = target;
    const bool direct = target->format->BytesPerPixel == 4;
    if (everything) {
        lay_out(target->w, target->h);
        drop_staging();
        if (!direct)
            surface.staging = SDL_CreateRGBSurfaceWithFormat(0, out.w, out.h, 32, SDL_PIXELFORMAT_XRGB8888);
    }
    if (!direct) {
        if (!surface.staging)
            return true;
        target = surface.staging;
    }
    if (palette_changed || everything)
        map_palette(target->format, f.palette);

    if (SDL_MUSTLOCK(target))
        SDL_LockSurface(target);
    if (everything)
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    SDL_Rect changed = draw_lines(f.pixels, c, everything, !everything && !palette_changed,
                                  static_cast<uint8_t*>(target->pixels), target->pitch);
    if (SDL_MUSTLOCK(target))
        SDL_UnlockSurface(target);

    if (!direct)
        SDL_BlitSurface(surface.staging, &changed, window_surface, &changed);
    return frame_sent(SDL_UpdateWindowSurfaceRects(window, &changed, 1) == 0, c, f.palette_gen, t0, r);
}

void surface_close()
{
    drop_kept();
    drop_staging();
    out.w = out.h = 0;
}

// ---- a renderer that presents with the display: a texture of the window's
// size holds the picture, and the picture as it is drawn, of which only the
// changed lines go to the texture. Every frame is presented; each present's
// return is a retrace.

struct renderer_state {
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_PixelFormat* format = nullptr;
    std::vector<uint32_t> frame;
};
renderer_state rr;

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

void drop_renderer()
{
    if (rr.texture)
        SDL_DestroyTexture(rr.texture);
    if (rr.renderer)
        SDL_DestroyRenderer(rr.renderer);
    if (rr.format)
        SDL_FreeFormat(rr.format);
    rr = {};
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
    // Where SDL keeps the window's surface in a texture of its own (Wayland),
    // its presents must not wait for the display either.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    std::string failed;
    if (!window_replace(&failed))
        window_reveal();
    return false;
}

bool renderer_open(uint32_t nominal_mhz, retrace_verdict* verdict, std::vector<int64_t>* stamps)
{
    if (nominal_mhz == 0) {
        // Nothing to measure against: the window stays as it was made.
        *verdict = retrace_judge(nullptr, 0, 0);
        return false;
    }
    // The renderer is made while the window is still hidden: for OpenGL, SDL
    // makes the window anew, and the new one must be black before it shows.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
    {
        [[maybe_unused]] opengl_set_up_allocations not_ours;
        rr.renderer =
            SDL_CreateRenderer(window_handle(), -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    SDL_RendererInfo info{};
    if (!rr.renderer || SDL_GetRendererInfo(rr.renderer, &info) != 0 || !info.name ||
        !(info.flags & SDL_RENDERER_PRESENTVSYNC) || (info.flags & SDL_RENDERER_SOFTWARE))
        return give_up_renderer(
            verdict,
            rr.renderer && info.name
                ? std::string("the renderer ") + info.name + " does not present with the display"
                : std::string("no renderer that presents with the display: ") + SDL_GetError());
    // A rasteriser on the CPU has no display of its own to wait for: what
    // blank its presents keep is the X server's (Xvfb simulates one on a
    // timer), and it costs far more than the window surface's copy.
    const std::string gl = gl_renderer_name(info);
    if (software_gl(gl) && !software_allowed())
        return give_up_renderer(
            verdict, "the OpenGL renderer is " + gl + ", which draws on the CPU: no display to present with");
    window_black_background();
    window_reveal();
    // Black presents, back to back, as the measurement: each returns when
    // the display took the one before it, if the presents wait for the
    // retrace at all.
    SDL_SetRenderDrawColor(rr.renderer, 0, 0, 0, 255);
    const int64_t give_up = clock_now_ns() + 1'500'000'000;
    while (stamps->size() < retrace_probe_presents) {
        SDL_RenderClear(rr.renderer);
        SDL_RenderPresent(rr.renderer);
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
        rr.format = SDL_AllocFormat(SDL_PIXELFORMAT_XRGB8888);
    if (!rr.format)
        return give_up_renderer(verdict,
                                verdict->synchronised ? "no pixel format: " + std::string(SDL_GetError())
                                                      : verdict->why);
    window_needs_frame_anew();
    out.w = out.h = 0;
    return true;
}

bool renderer_present(const frame_in& f, bool draw, frame_out* r)
{
    *r = {};
    const int64_t t0 = clock_real_now_ns();
    if (!rr.renderer)
        return false;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(rr.renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
        display_report_lost(SDL_GetError());
        return false;
    }
    if (!rr.texture || w != out.w || h != out.h) {
        if (rr.texture)
            SDL_DestroyTexture(rr.texture);
        rr.texture =
            SDL_CreateTexture(rr.renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!rr.texture) {
            display_report_lost(SDL_GetError());
            return false;
        }
        lay_out(w, h);
        rr.frame.assign(size_t(w) * size_t(h), 0);
        window_needs_frame_anew();
    }
    const bool everything = window_needs_frame();
    change c;
    if (draw && find_change(&out.shown, f.pixels, f.palette_gen, everything, &c)) {
        const bool palette_changed = f.palette_gen != out.shown.palette_gen;
        if (palette_changed || everything)
            map_palette(rr.format, f.palette);
        const int pitch = w * 4;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(rr.frame.data());
        if (everything)
            std::fill(rr.frame.begin(), rr.frame.end(), 0u);
        const SDL_Rect changed =
            draw_lines(f.pixels, c, everything, !everything && !palette_changed, bytes, pitch);
        const bool sent =
            SDL_UpdateTexture(rr.texture, &changed,
                              bytes + size_t(changed.y) * size_t(pitch) + size_t(changed.x) * 4, pitch) == 0;
        if (!frame_sent(sent, c, f.palette_gen, t0, r))
            return false;
    }
    // Every frame is presented, changed or not: its return is the retrace.
    SDL_RenderCopy(rr.renderer, rr.texture, nullptr, nullptr);
    SDL_RenderPresent(rr.renderer);
    return true;
}

void renderer_close()
{
    drop_kept();
    drop_renderer();
    out.w = out.h = 0;
}

const presenter presenters[] = {
    {"renderer with the display's retrace", renderer_open, renderer_present, renderer_close, true},
    {"window surface", surface_open, surface_present, surface_close, false},
};

}  // namespace

const presenter& open_presenter(uint32_t nominal_mhz, retrace_verdict* verdict, std::vector<int64_t>* stamps)
{
    forget_shown(&out.shown);
    kept.copies = 0;
    out.w = out.h = 0;
    for (const presenter& p : presenters) {
        stamps->clear();
        if (p.open(nominal_mhz, verdict, stamps))
            return p;
    }
    // The window's surface always opens: it is the window as it was made.
    return presenters[std::size(presenters) - 1];
}

void presented_geometry(display_stats* s)
{
    s->window_w = out.w;
    s->window_h = out.h;
    s->picture_x = out.picture.x;
    s->picture_y = out.picture.y;
    s->picture_w = out.picture.w;
    s->picture_h = out.picture.h;
    s->fullscreen = window_fullscreen();
    s->comparisons = out.shown.comparisons;
    s->kept_copies = kept.copies;
}

}  // namespace dsp
