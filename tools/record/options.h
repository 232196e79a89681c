// The recorder's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct record_options {
    std::string out;        // the video file
    bool lossless = false;  // MKV with FFV1 and FLAC instead of MP4 with H.264 and AAC
    int fps = 60;           // 60 or 70
    int width = 1440, height = 1080;
    int sample_rate = 48000;  // one of the configuration screen's qualities
    bool until = false;       // stop at the first beat at or after until_position/until_row
    int until_position = 0, until_row = 0;
    std::string music;     // the packed music; "" to look for it
    bool progress = true;  // the bar, where standard error is a terminal
};

// The options, or the one-line reason ("--[ ...") why they cannot be used.
// `rates` are the sample rates the configuration screen offers.
struct parsed_options {
    std::optional<record_options> options;
    std::string error;
};
parsed_options parse_options(const std::vector<std::string>& args, const std::vector<int>& rates);

extern const char usage_text[];
