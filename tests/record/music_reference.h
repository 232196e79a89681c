// The show's module rendered by libxmp alone, at a recording's sound
// quality, with the sample at which every row starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct row_start {
    int position, row;
    int64_t sample;  // first sample frame of the row's first tick
};

struct music_render {
    int rate = 0;
    std::vector<int16_t> samples;  // interleaved stereo
    std::vector<row_start> rows;   // in the order played, until the song loops
    // The first sample of position/row, or -1 when it is not reached.
    int64_t start_of(int position, int row) const;
};

// interp is an XMP_INTERP_* value; frames is how many sample frames to render.
music_render render_music(const std::string& module_file, int rate, int interp, int64_t frames);

// Cross-correlation lag (in sample frames, within +-max_lag) at which `got`
// matches `want` best over their first `span` frames, left channel.
int best_lag(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int64_t from, int64_t span,
             int max_lag);
