#include "show_model.h"

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cue_table.h"
#include "data.h"

namespace bench {
namespace {

constexpr int width = 640, height = 480;
constexpr size_t max_points = 4000;

struct screen_state {
    std::vector<uint8_t> index = std::vector<uint8_t>(size_t(width) * height, 0);
    RGB pal[256]{};
    bool pal_known = false;  // false until the script sets a palette of its own
};

rgb8 eight_bit(const RGB& c)
{
    auto s = [](int v) { return uint8_t(v * 255 / 63); };
    return {s(c.r), s(c.g), s(c.b)};
}

picture render(const screen_state& s)
{
    picture out(s.index.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = eight_bit(s.pal[s.index[i]]);
    return out;
}

// At most max_points of the pixels that pass `keep`, spread evenly.
template <class F> std::vector<uint32_t> spread(size_t count, F keep)
{
    std::vector<uint32_t> all;
    for (size_t i = 0; i < count; ++i)
        if (keep(i))
            all.push_back(uint32_t(i));
    if (all.size() <= max_points)
        return all;
    std::vector<uint32_t> some;
    const double step = double(all.size()) / max_points;
    for (size_t k = 0; k < max_points; ++k)
        some.push_back(all[size_t(double(k) * step)]);
    return some;
}

int brightest(const RGB& c) { return std::max({int(c.r), int(c.g), int(c.b)}); }

// A fade from black to `to` at `speed` sets level c = 0, speed, 2 speed, ...
// (each for two retraces, as Allegro's fade does without its own timer);
// a colour shows c * v / 64 of its 6-bit value v. The retrace, counted from
// the first level, on which at least half of `points` first leave black:
// the level at which the onset test sees the fade begin.
int first_visible_retrace(const RGB* to, const std::vector<uint8_t>& index,
                          const std::vector<uint32_t>& points, int speed)
{
    for (int c = 0; c < 64; c += speed) {
        size_t lit = 0;
        for (uint32_t i : points)
            lit += brightest(to[index[i]]) * c / 64 > 0;
        if (!points.empty() && lit * 2 >= points.size())
            return 2 * (c / speed);
    }
    return 0;
}

}  // namespace

std::vector<cue_look> model_cues(const std::string& datafile)
{
    std::vector<cue_look> looks;
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        return looks;
    set_color_conversion(COLORCONV_NONE);
    DATAFILE* data = load_datafile(datafile.c_str());
    if (!data)
        return looks;
    auto bitmap = [&](int n) { return static_cast<BITMAP*>(data[n].dat); };
    auto palette = [&](int n) { return static_cast<const RGB*>(data[n].dat); };

    screen_state s;
    // The show's screen comes up black in every colour, so what the first
    // cue draws before its fade cannot be seen: the fade is its onset.
    s.pal_known = true;

    auto do_blit = [&](int object, int x, int y) {
        BITMAP* b = bitmap(object);
        for (int r = 0; r < b->h; ++r)
            std::copy(b->line[r], b->line[r] + b->w, s.index.begin() + (y + r) * width + x);
    };

    std::vector<const cue*> all;
    for (size_t i = 0; i < opening_cue_count; ++i)
        all.push_back(&opening_cue_table[i]);
    for (size_t i = 0; i < slide_cue_count; ++i)
        all.push_back(&slide_cue_table[i]);

    int number = 0;
    for (const cue* c : all) {
        cue_look look;
        look.number = ++number;
        look.position = c->position;
        look.row = c->row;
        look.before = render(s);
        // After a drawing step: a state that differs from the one before the cue.
        auto drawn = [&] {
            picture now = render(s);
            auto pts = spread(now.size(), [&](size_t i) { return !near(now[i], look.before[i], 24); });
            if (pts.size() < 20)
                return;
            cue_stage st;
            st.points = std::move(pts);
            // Under the library's own palette the exact colours are its
            // business; that the screen leaves black is what counts.
            st.kind = s.pal_known ? onset_kind::match : onset_kind::depart;
            st.target = std::move(now);
            look.stages.push_back(std::move(st));
        };
        for (const cue_action& a : c->actions) {
            switch (a.kind) {
            case cue_none: break;
            case cue_clear:
                std::fill(s.index.begin(), s.index.end(), 0);
                drawn();
                break;
            case cue_palette:
                std::copy(palette(a.object), palette(a.object) + 256, s.pal);
                s.pal_known = true;
                drawn();
                break;
            case cue_blit:
                do_blit(a.object, a.x, a.y);
                drawn();
                break;
            case cue_flash:
                do_blit(KUVA9C, 0, 0);
                drawn();
                do_blit(KUVA9B, 0, 0);
                drawn();
                do_blit(KUVA9, 0, 0);
                break;
            case cue_fade_in:
            case cue_fade_out: {
                RGB black[256]{};
                const RGB* to = a.kind == cue_fade_in ? palette(a.object) : black;
                // The fade's first steps light (or dim) the bright colours
                // first; those pixels are the ones to watch.
                const RGB* watch = a.kind == cue_fade_in ? to : s.pal;
                const int least = a.kind == cue_fade_in ? 32 : 4;
                cue_stage st;
                st.kind = onset_kind::depart;
                st.points =
                    spread(s.index.size(), [&](size_t i) { return brightest(watch[s.index[i]]) >= least; });
                if (look.stages.empty()) {
                    look.fade = true;
                    look.from_black = a.kind == cue_fade_in &&
                        std::all_of(s.pal, s.pal + 256, [](const RGB& e) { return brightest(e) == 0; });
                    if (look.from_black)
                        look.visible_after_retraces = first_visible_retrace(to, s.index, st.points, a.speed);
                }
                if (!st.points.empty())
                    look.stages.push_back(std::move(st));
                std::copy(to, to + 256, s.pal);
                s.pal_known = true;
                break;
            }
            case cue_end: look.ends = true; break;
            }
        }
        look.after = render(s);
        looks.push_back(std::move(look));
    }
    unload_datafile(data);
    return looks;
}

int first_stage_shown(const cue_look& c, const pixel_at& at)
{
    for (size_t k = 0; k < c.stages.size(); ++k) {
        const cue_stage& st = c.stages[k];
        size_t hits = 0;
        for (uint32_t i : st.points) {
            const rgb8 v = at(i);
            if (st.kind == onset_kind::match ? near(v, st.target[i], 12) : !near(v, c.before[i], 2))
                ++hits;
        }
        if (!st.points.empty() && hits * 2 >= st.points.size())
            return int(k);
    }
    return -1;
}

bool shows_picture(const picture& want, const pixel_at& at)
{
    size_t hits = 0, tested = 0;
    for (uint32_t y = 2; y < 480; y += 8)
        for (uint32_t x = 3; x < 640; x += 8) {
            ++tested;
            if (near(at(y * 640 + x), want[y * 640 + x], 3))
                ++hits;
        }
    return hits * 100 >= tested * 97;
}

}  // namespace bench
