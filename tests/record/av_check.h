// Where each cue of the show first shows in a decoded recording, against
// the frame in which its row starts in libxmp's rendering of the module.
#pragma once

#include <cstdint>
#include <vector>

#include "music_reference.h"
#include "video_file.h"

// The frame whose sound holds sample s: frame k has the samples
// [k * rate / fps, (k + 1) * rate / fps).
int64_t frame_of_sample(int64_t s, int rate, int fps);

struct cue_info {
    int number;  // 1-73, in table order
    int position, row;
    bool fade_onset;  // its first visible effect is a fade's first visible step
    bool ends;        // the last cue, which ends the show
};

// The 73 cues of the show's table.
std::vector<cue_info> all_cues();

// The first frame in [from, to) that differs from the one before it, or -1.
// exact: any change of a pixel; else a change of a coarse cell by more than
// a lossy coder's noise.
int64_t first_change(const decoded_video& v, int64_t from, int64_t to, bool exact);

struct cue_offset {
    cue_info cue;
    int64_t expected;  // the frame in which its row starts
    int64_t shown;     // the first frame that shows it, -1 if none near
};

// Every cue but the last whose row starts within the recording.
std::vector<cue_offset> cue_offsets(const decoded_video& v, const music_render& m, int fps, bool exact);
