#include "music_reference.h"

#include <xmp.h>

#include <algorithm>
#include <stdexcept>

int64_t music_render::start_of(int position, int row) const
{
    for (const row_start& r : rows)
        if (r.position == position && r.row == row)
            return r.sample;
    return -1;
}

music_render render_music(const std::string& module_file, int rate, int interp, int64_t frames)
{
    music_render m;
    m.rate = rate;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module(ctx, module_file.c_str()) != 0) {
        xmp_free_context(ctx);
        throw std::runtime_error("libxmp cannot load " + module_file);
    }
    xmp_start_player(ctx, rate, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, interp);
    int last_pos = -1, last_row = -1;
    bool looped = false;
    while (int64_t(m.samples.size() / 2) < frames && xmp_play_frame(ctx) == 0) {
        xmp_frame_info fi;
        xmp_get_frame_info(ctx, &fi);
        looped = looped || fi.loop_count > 0;
        if (!looped && (fi.pos != last_pos || fi.row != last_row))
            m.rows.push_back({fi.pos, fi.row, int64_t(m.samples.size() / 2)});
        last_pos = fi.pos;
        last_row = fi.row;
        const auto* s = static_cast<const int16_t*>(fi.buffer);
        m.samples.insert(m.samples.end(), s, s + fi.buffer_size / 2);
    }
    m.samples.resize(size_t(std::min<int64_t>(frames, int64_t(m.samples.size() / 2))) * 2);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return m;
}

int best_lag(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int64_t from, int64_t span,
             int max_lag)
{
    int best = 0;
    double best_score = -1e300;
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        double score = 0;
        for (int64_t i = from; i < from + span; ++i) {
            const int64_t j = i + lag;
            if (j < 0 || size_t(2 * j) >= got.size() || size_t(2 * i) >= want.size())
                continue;
            score += double(got[size_t(2 * j)]) * want[size_t(2 * i)];
        }
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}
