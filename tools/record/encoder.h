// The video file: the show's 640x480 8-bit frames under their palettes and
// its 16-bit stereo sound, encoded and written through FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct encoder_settings {
    std::string path;         // the file to write
    bool lossless = false;    // MKV, FFV1 and FLAC; else MP4, H.264 and AAC
    int width = 1440;         // the picture, 4:3 inside it with black bars
    int height = 1080;        // where the shapes differ
    int fps = 60;             // frames a second
    int sample_rate = 44100;  // 16-bit stereo
};

// A failure of the file or an encoder, with a message fit for one "--[ " line.
struct encoder_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The screen's size.
constexpr int screen_width = 640;
constexpr int screen_height = 480;

class encoder {
public:
    explicit encoder(const encoder_settings& settings);
    ~encoder();
    encoder(const encoder&) = delete;
    encoder& operator=(const encoder&) = delete;

    // The next frame: screen_width x screen_height colour indices, and the
    // palette in force as 256 entries of 8-bit red, green and blue.
    void add_frame(const uint8_t* pixels, const uint8_t* palette_rgb);

    // The next sample frames of sound, interleaved left and right.
    void add_sound(const int16_t* samples, int frames);

    // Everything still held is encoded and the file is completed and closed.
    void finish();

    int64_t frames() const;
    int64_t sound_frames() const;

private:
    struct state;
    std::unique_ptr<state> s;
};
