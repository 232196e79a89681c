// A recorded video decoded back with FFmpeg's libraries: what each frame
// shows and every sample of the sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct decoded_frame {
    uint64_t hash = 0;          // of the whole picture, RGB
    std::vector<float> coarse;  // mean RGB of each cell of a 16 x 12 grid
    double brightness = 0;      // mean of all channels, 0-255
};

struct decoded_video {
    std::string video_codec, sound_codec, container;
    int width = 0, height = 0;
    double fps = 0;  // the stream's frame rate
    int sample_rate = 0, channels = 0;
    std::vector<decoded_frame> frames;
    std::vector<int16_t> sound;  // interleaved stereo
    // RGB of one frame (the `keep_frame`th), for looks at single pixels.
    std::vector<uint8_t> kept_rgb;
    double sound_seconds() const { return double(sound.size()) / 2 / sample_rate; }
};

// Throws std::runtime_error when the file cannot be read.
decoded_video decode_video(const std::string& path, int keep_frame = -1);

// How far apart two frames look: the largest difference of a coarse cell.
double frame_distance(const decoded_frame& a, const decoded_frame& b);
