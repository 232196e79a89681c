// The show's module rendered by libxmp alone, at a recording's sound
// quality, with the sample at which every row starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_render.h"

using music_render = test_support::module_render;

// interp is an XMP_INTERP_* value; frames is how many sample frames to
// render, past the song's end if need be. Throws when libxmp cannot load it.
music_render render_music(const std::string& module_file, int rate, int interp, int64_t frames);

// Cross-correlation lag (in sample frames, within +-max_lag) at which `got`
// matches `want` best over their first `span` frames, left channel.
int best_lag(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int64_t from, int64_t span,
             int max_lag);
