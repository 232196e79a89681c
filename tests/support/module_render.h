// The module as libxmp alone plays it, tick after tick: its samples and where
// each row begins and ends, in the order played. The tests and benchmarks
// hold what the show plays, and when, against this.
#pragma once

#include <xmp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct played_row {
    int position, row;
    int64_t first_frame, end_frame;  // sample frames of the render
    double start, end;               // seconds from the start of the song
};

struct render_options {
    int rate = 44100;
    int interp = XMP_INTERP_LINEAR;  // libxmp's own default
    bool mono = false;
    bool keep_samples = true;  // false: the rows' times only
    // Stops after this many sample frames (-1: at the song's end).
    int64_t max_frames = -1;
    // Goes on past the song's end, up to max_frames; rows are still only the
    // ones before it.
    bool past_the_end = false;
};

struct module_render {
    bool loaded = false;
    int rate = 0, channels = 2;
    std::vector<int16_t> samples;  // interleaved when stereo
    std::vector<played_row> rows;  // as played, until the song ends (or the render does)

    // The first index from `from` on of position/row, or rows.size().
    size_t find(int position, int row, size_t from = 0) const;
    // The first sample frame of position/row, or -1 when it is not reached.
    int64_t start_of(int position, int row) const;
    // When position/row begins, in seconds, or -1 when it is not reached.
    double seconds_at(int position, int row) const;
};

module_render render_module_file(const std::string& path, const render_options& o = {});
module_render render_module_bytes(const std::string& bytes, const render_options& o = {});

}  // namespace test_support
