// Fast pictures of a window through the X server's shared memory: a whole
// 640x480 window in about a millisecond, so that a test or a benchmark can
// look at every frame the show presents; and where the show's 640x480
// screen lies in a picture of its window.
#pragma once

#include <cstdint>
#include <string>

#include "harness.h"

namespace harness {

// Where the show's 4:3 picture lies in a window of width x height: as large
// as fits, in the middle.
struct picture_place {
    int x = 0, y = 0, w = 0, h = 0;
};
picture_place picture_in(int width, int height);

// The show's 640 x 480 screen within a capture of its window, one sample in
// the middle of each screen pixel of the scaled picture; empty when the
// window is too small to hold it.
image show_area(const image& capture);

class window_grab {
public:
    window_grab(const std::string& display, unsigned long window);
    ~window_grab();
    window_grab(const window_grab&) = delete;
    window_grab& operator=(const window_grab&) = delete;
    bool ok() const { return ok_; }

    // A fresh picture of the window; false once the window is gone or has
    // changed its size.
    bool grab();
    int width() const { return width_; }
    int height() const { return height_; }
    // 0x00RRGGBB of a pixel of the last picture.
    uint32_t pixel(int x, int y) const
    {
        return *reinterpret_cast<const uint32_t*>(data_ + size_t(y) * size_t(pitch_) + size_t(x) * 4) &
            0xFFFFFF;
    }
    // The pixel of the show's screen at (x, y) of 640 x 480 in the last
    // picture, sampled as show_area does.
    uint32_t screen_pixel(int x, int y) const
    {
        return pixel(place_.x + int((2 * x + 1) * int64_t(place_.w) / 1280),
                     place_.y + int((2 * y + 1) * int64_t(place_.h) / 960));
    }
    // The last picture whole.
    image picture() const;

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    void* image_ = nullptr;
    void* shm_ = nullptr;
    const char* data_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    picture_place place_;
    bool ok_ = false;
};

}  // namespace harness
