/*
 * The constructor shares one image-sized block of memory with the X server, and grab() refills
 * that same block, so each picture overwrites the one before. X errors come back asynchronously
 * into x_error, which is why it is cleared before the requests and read after XSync.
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
// Xlib's default handler ends the process on an error; this one records the code and lets the
// caller return false.
int note_error(Display*, XErrorEvent* e)
{
    x_error = e->error_code;
    return 0;
}

}  // namespace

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
    auto* shm = new XShmSegmentInfo{};
    shm_ = shm;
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
    // Only after XSync has the server handled the attach, so the id can go now. The segment itself
    // lives until both sides detach, even if the test dies early.
    shmctl(shm->shmid, IPC_RMID, nullptr);
    data_ = img->data;
    pitch_ = img->bytes_per_line;
    // pixel() steps four bytes per pixel, so other depths are turned down.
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
    // The image keeps the size measured at construction, and the server can read only a viewable
    // window, so a resized or unmapped one fails here.
    if (!XGetWindowAttributes(d, window_, &a) || x_error || a.width != width_ || a.height != height_ ||
        a.map_state != IsViewable)
        return false;
    if (!XShmGetImage(d, window_, static_cast<XImage*>(image_), 0, 0, AllPlanes))
        return false;
    XSync(d, False);
    return x_error == 0;
}

}  // namespace harness
