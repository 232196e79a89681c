// Fast pictures of a window through the X server's shared memory: a whole
// 640x480 window in about a millisecond, so that a test can look at every
// frame the show presents.
#pragma once

#include <cstdint>
#include <string>

namespace harness {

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

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    void* image_ = nullptr;
    void* shm_ = nullptr;
    const char* data_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0;
    bool ok_ = false;
};

}  // namespace harness
