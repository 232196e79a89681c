/*
 * Renders a module through libxmp as reference sound, and finds by cross-correlation the shift at
 * which other samples match a reference best.
 */
#include "music_reference.h"

#include <algorithm>
#include <stdexcept>

music_render render_music(const std::string& module_file, int rate, int interp, int64_t frames)
{
    music_render m = test_support::render_module_file(
        module_file, {.rate = rate, .interp = interp, .max_frames = frames, .past_the_end = true});
    if (!m.loaded)
        throw std::runtime_error("libxmp cannot load " + module_file);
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
            // The doubled indexes read one channel of interleaved stereo. A positive lag means
            // that got runs behind want.
            score += double(got[size_t(2 * j)]) * want[size_t(2 * i)];
        }
        // A tie keeps the lowest lag, so silence, scoring 0 throughout, gives -max_lag.
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}
