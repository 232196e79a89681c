/*
 * Finds the centred 4:3 picture inside a window, samples it back to 640 x 480, and fetches a
 * window's pixels through memory shared with the X server. The constructor sizes one image for the
 * window and attaches the segment; each grab() refills it, and picture() reads what the last one
 * left. X errors reach x_error through a process-wide handler, so a round trip to the server has
 * to come before it is read.
 */
#include "window_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace harness {

namespace {

int x_error = 0;
int note_error(Display*, XErrorEvent* e)
{
    x_error = e->error_code;
    return 0;
}

}  // namespace

picture_place picture_in(int width, int height)
{
    picture_place p;
    // Compares width/height with 4/3 without division, in 64 bits against overflow. 1000 x 600 is
    // too wide: h = 600, w = 800, x = 100. 800 x 700 is too tall: w = 800, h = 600, y = 50.
    if (int64_t(width) * 3 <= int64_t(height) * 4) {
        p.w = width;
        p.h = width * 3 / 4;
    } else {
        p.h = height;
        p.w = height * 4 / 3;
    }
    p.x = (width - p.w) / 2;
    p.y = (height - p.h) / 2;
    return p;
}

image show_area(const image& capture)
{
    image out;
    const picture_place p = picture_in(capture.width, capture.height);
    // Below 640 x 480 several samples would fall on one pixel. At p.w = 1920 column 0 samples
    // offset 1, the middle of its three pixels.
    if (p.w < 640 || p.h < 480)
        return out;
    out.width = 640;
    out.height = 480;
    out.pixels.reserve(640 * 480);
    // The middle of each screen pixel's block, which a sharp scaler leaves
    // unblended.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            out.pixels.push_back(capture.at(p.x + int((2 * x + 1) * int64_t(p.w) / 1280),
                                            p.y + int((2 * y + 1) * int64_t(p.h) / 960)));
    return out;
}

window_grab::window_grab(const std::string& display, unsigned long window) : window_(window)
{
    Display* d = XOpenDisplay(display.c_str());
    display_ = d;
    if (!d || !window)
        return;
    XSetErrorHandler(note_error);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a))
        return;
    width_ = a.width;
    height_ = a.height;
    place_ = picture_in(width_, height_);
    auto* shm = new XShmSegmentInfo{};
    shm_ = shm;
    // 0 can be a valid segment id, so -1 marks none.
    shm->shmid = -1;
    XImage* img = XShmCreateImage(d, a.visual, unsigned(a.depth), ZPixmap, nullptr, shm, unsigned(width_),
                                  unsigned(height_));
    image_ = img;
    if (!img)
        return;
    shm->shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(img->height), IPC_CREAT | 0600);
    if (shm->shmid < 0)
        return;
    shm->shmaddr = img->data = static_cast<char*>(shmat(shm->shmid, nullptr, 0));
    shm->readOnly = False;
    x_error = 0;
    XShmAttach(d, shm);
    XSync(d, False);
    // Only after the XSync, when the server has handled the attach: the segment now disappears
    // with its last user, even if the test crashes.
    shmctl(shm->shmid, IPC_RMID, nullptr);
    data_ = img->data;
    pitch_ = img->bytes_per_line;
    // pixel() reads four bytes for each pixel, so other depths are refused.
    ok_ = x_error == 0 && img->bits_per_pixel == 32;
}

window_grab::~window_grab()
{
    Display* d = static_cast<Display*>(display_);
    auto* img = static_cast<XImage*>(image_);
    auto* shm = static_cast<XShmSegmentInfo*>(shm_);
    if (img) {
        if (shm && shm->shmaddr) {
            XShmDetach(d, shm);
            shmdt(shm->shmaddr);
        }
        // The pixels belonged to the segment just detached, not to the image.
        img->data = nullptr;
        XDestroyImage(img);
    }
    delete shm;
    if (d)
        XCloseDisplay(d);
}

bool window_grab::grab()
{
    if (!ok_)
        return false;
    Display* d = static_cast<Display*>(display_);
    XWindowAttributes a;
    x_error = 0;
    // The shared image keeps its first size, so a resized window is refused.
    if (!XGetWindowAttributes(d, window_, &a) || x_error || a.width != width_ || a.height != height_ ||
        a.map_state != IsViewable)
        return false;
    if (!XShmGetImage(d, window_, static_cast<XImage*>(image_), 0, 0, AllPlanes))
        return false;
    XSync(d, False);
    return x_error == 0;
}

image window_grab::picture() const
{
    image img;
    img.width = width_;
    img.height = height_;
    img.pixels.resize(size_t(width_) * size_t(height_));
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const uint32_t v = pixel(x, y);
            // 0x00FF8040 becomes {255, 128, 64}.
            img.pixels[size_t(y) * size_t(width_) + size_t(x)] = {uint8_t(v >> 16), uint8_t(v >> 8),
                                                                  uint8_t(v)};
        }
    return img;
}

}  // namespace harness
