// What the window shows, against the screen: only the lines that changed
// since the last present are converted and sent, and a screen that nobody
// drew on is not compared at all.
#include <algorithm>
#include <cstring>

#include "display_internal.h"
#include "time_source.h"

namespace dsp {
namespace {

constexpr int64_t recompare_ns = 1'000'000'000;

}  // namespace

// The all-ones generation makes the next find_change report every line, so the zeroed lines never
// pass for a picture already shown.
void forget_shown(shown_picture* shown)
{
    std::memset(shown->lines, 0, sizeof shown->lines);
    shown->palette_gen = ~uint64_t(0);
    shown->compared = {};
    shown->last_comparison = 0;
    shown->comparisons = 0;
}

bool find_change(shown_picture* shown, const uint8_t* pixels, uint64_t palette_gen, bool everything,
                 change* out)
{
    bool under_way = false;
    // The count is read before the pixels, so a drawing that ends during the comparison is missing
    // from the mark and the next call compares again.
    const uint64_t drawn = drawings_done(&under_way);
    // A snapshot in place of the live memory gives an invalid mark, which rules out the shortcut
    // below.
    out->mark = {pixels == memory() && !under_way, drawn};
    if (everything || palette_gen != shown->palette_gen) {
        out->lo = 0;
        out->hi = display_height;
        return true;
    }
    const int64_t now = clock_now_ns();
    if (out->mark.valid && shown->compared.valid && drawn == shown->compared.drawn &&
        now - shown->last_comparison < recompare_ns)
        return false;
    shown->last_comparison = now;
    ++shown->comparisons;
    out->lo = display_height;
    out->hi = 0;
    for (int y = 0; y < display_height; ++y)
        if (std::memcmp(pixels + y * display_width, shown->lines + y * display_width, display_width) != 0) {
            out->lo = std::min(out->lo, y);
            out->hi = y + 1;
        }
    if (out->lo < out->hi)
        return true;
    // With nothing to send, note_shown is not called, so the mark is stored here.
    shown->compared = out->mark;
    return false;
}

const uint8_t* take_lines(shown_picture* shown, const uint8_t* pixels, const change& c)
{
    std::memcpy(shown->lines + c.lo * display_width, pixels + c.lo * display_width,
                size_t(c.hi - c.lo) * display_width);
    return shown->lines;
}

// Called only after a successful send, since the stored mark lets find_change skip comparing.
void note_shown(shown_picture* shown, const change& c, uint64_t palette_gen)
{
    shown->palette_gen = palette_gen;
    shown->compared = c.mark;
}

}  // namespace dsp
