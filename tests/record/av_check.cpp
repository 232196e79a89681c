/*
 * Measures how far the picture changes stray from the music. cue_offsets takes the cues from
 * all_cues, turns a row's start sample into a frame with frame_of_sample, and has first_change
 * search the frames around it. A result pairs the expected frame with the one found, or -1.
 */
#include "av_check.h"

#include <algorithm>

#include "cue_table.h"

namespace {

bool changed(const decoded_video& v, size_t i, bool exact)
{
    return exact ? v.frames[i].hash != v.frames[i - 1].hash
                 : frame_distance(v.frames[i], v.frames[i - 1]) > 2.0;
}

}  // namespace

int64_t frame_of_sample(int64_t s, int rate, int fps)
{
    int64_t k = s * fps / rate;
    // Frame bounds are rounded down, so the division above can land one frame early: at 44100 Hz
    // and 24 fps, sample 1837 gives 0, yet frame 1 starts at 1837.
    while ((k + 1) * rate / fps <= s)
        ++k;
    while (k > 0 && k * rate / fps > s)
        --k;
    return k;
}

std::vector<cue_info> all_cues()
{
    std::vector<cue_info> v;
    auto add = [&](const cue* t, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            cue_info c{int(v.size()) + 1, t[i].position, t[i].row, false, false};
            bool draws = false, fades_in = false, fades = false;
            for (const cue_action& a : t[i].actions) {
                draws = draws || a.kind == cue_blit || a.kind == cue_flash || a.kind == cue_palette;
                fades_in = fades_in || a.kind == cue_fade_in;
                fades = fades || a.kind == cue_fade_out;
                c.ends = c.ends || a.kind == cue_end;
            }
            // A picture drawn under a black palette shows only as the fade
            // brings its colours up.
            c.fade_onset = fades_in || (fades && !draws);
            v.push_back(c);
        }
    };
    add(opening_cue_table, opening_cue_count);
    add(slide_cue_table, slide_cue_count);
    return v;
}

int64_t first_change(const decoded_video& v, int64_t from, int64_t to, bool exact)
{
    for (int64_t i = std::max<int64_t>(from, 1); i < to && size_t(i) < v.frames.size(); ++i)
        if (changed(v, size_t(i), exact))
            return i;
    return -1;
}

std::vector<cue_offset> cue_offsets(const decoded_video& v, const music_render& m, int fps, bool exact)
{
    std::vector<cue_offset> out;
    for (const cue_info& c : all_cues()) {
        const int64_t s = m.start_of(c.position, c.row);
        if (s < 0 || c.ends)
            continue;
        const int64_t f = frame_of_sample(s, m.rate, fps);
        if (f + 1 >= int64_t(v.frames.size()))
            continue;
        // The search starts 4 frames early, so a change ahead of its row is found too. At 60 fps a
        // fade is sought from f - 4 to f + 11, other cues to f + 3.
        const int64_t window = c.fade_onset ? fps / 5 : 4;
        out.push_back({c, f, first_change(v, f - 4, f + window, exact)});
    }
    return out;
}
