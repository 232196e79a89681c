// An X server of its own for each test (Xvfb), and the few things a person
// does to a window on it: look at it, press a key in it, close it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "harness.h"

namespace harness {

namespace {

using clock = std::chrono::steady_clock;

Display* as_display(void* p) { return static_cast<Display*>(p); }

// Xlib's own handler ends the process on any error. A window that vanishes
// between two requests is an everyday event in a test, not a reason to die.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Without a window manager the show's window is a child of the root. Children
// come bottom first; the topmost that is mapped, drawable and at least
// 320 x 200 is taken.
Window find_top_window(Display* d)
{
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned i = n; i-- > 0 && !found;) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            a.c_class == InputOutput && a.width >= 320 && a.height >= 200)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

int channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    unsigned long v = (pixel >> shift) & mask;
    return mask == 255 ? int(v) : int(v * 255 / mask);
}

}  // namespace

xserver::xserver(const xserver_options& o)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::string fd = std::to_string(fds[1]);
    std::string screen =
        std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    if (!o.reset_when_idle)
        args.push_back("-noreset");
    args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only the display number is wanted through the pipe; its chatter goes nowhere.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        fcntl(fds[1], F_SETFD, 0);
        // A test that crashes or is killed by its timeout takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(0);
        // Its own process group, so that a Ctrl-C at the test's terminal reaches the test only.
        setpgid(0, 0);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    server_ = test_support::child_guard(pid);

    // Xvfb writes the number once it listens: then it answers.
    std::string number;
    auto deadline = clock::now() + 15s;
    while (clock::now() < deadline && server_.running()) {
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            char c;
            ssize_t k = read(fds[0], &c, 1);
            if (k <= 0 || c == '\n')
                break;
            number += c;
        }
        server_.wait_exit(0ms);
    }
    close(fds[0]);
    if (server_.running() && !number.empty()) {
        display_ = ":" + number;
        if (!o.connect || connection())
            return;
    }
    display_.clear();
    server_.stop(SIGKILL, 0ms);
}

xserver::~xserver()
{
    if (dpy_)
        XCloseDisplay(as_display(dpy_));
    server_.stop(SIGTERM, 3s);
}

void xserver::disconnect()
{
    if (dpy_)
        XCloseDisplay(as_display(dpy_));
    dpy_ = nullptr;
}

void* xserver::connection()
{
    if (!dpy_ && !display_.empty()) {
        XSetErrorHandler(ignore_x_error);
        // The server listens once it has written its number; a few tries cover a slow start.
        for (int i = 0; i < 50 && !dpy_; ++i) {
            dpy_ = XOpenDisplay(display_.c_str());
            if (!dpy_)
                std::this_thread::sleep_for(20ms);
        }
    }
    return dpy_;
}

unsigned long xserver::wait_for_window(ms timeout)
{
    Display* d = as_display(connection());
    if (!d)
        return 0;
    auto deadline = clock::now() + timeout;
    for (;;) {
        Window w = find_top_window(d);
        if (w || clock::now() >= deadline) {
            window_ = w;
            return w;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::pair<int, int> xserver::window_size()
{
    Display* d = as_display(connection());
    XWindowAttributes a;
    if (!d || !window_ || !XGetWindowAttributes(d, window_, &a))
        return {0, 0};
    return {a.width, a.height};
}

image xserver::capture()
{
    image img;
    Display* d = as_display(connection());
    if (!d)
        return img;
    Window root = DefaultRootWindow(d);
    Window target = root;
    XWindowAttributes a;
    if (window_ && XGetWindowAttributes(d, window_, &a) && a.map_state == IsViewable)
        target = window_;
    else if (!XGetWindowAttributes(d, root, &a))
        return img;

    // XGetImage wants the rectangle on screen; a window hanging over the
    // screen's edge is taken as far as it shows.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, target, root, 0, 0, &x, &y, &child);
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    int x0 = std::max(0, -x), y0 = std::max(0, -y);
    int w = std::min(a.width, sw - x) - x0, h = std::min(a.height, sh - y) - y0;
    if (w <= 0 || h <= 0)
        return img;
    XImage* xi = XGetImage(d, target, x0, y0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!xi)
        return img;

    Visual* v = a.visual;
    bool direct = v->c_class == TrueColor || v->c_class == DirectColor;
    std::vector<XColor> map;
    if (!direct) {
        // An indexed visual: the colours are in the window's colour map.
        map.resize(size_t(1) << std::min(xi->depth, 12));
        for (size_t i = 0; i < map.size(); ++i)
            map[i].pixel = i;
        Colormap cm = a.colormap ? a.colormap : DefaultColormap(d, DefaultScreen(d));
        XQueryColors(d, cm, map.data(), int(map.size()));
    }
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * size_t(h));
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            unsigned long p = XGetPixel(xi, col, row);
            rgb c{};
            if (direct) {
                c = {uint8_t(channel(p, v->red_mask)), uint8_t(channel(p, v->green_mask)),
                     uint8_t(channel(p, v->blue_mask))};
            } else if (p < map.size()) {
                c = {uint8_t(map[p].red >> 8), uint8_t(map[p].green >> 8), uint8_t(map[p].blue >> 8)};
            }
            img.pixels[size_t(row) * size_t(w) + size_t(col)] = c;
        }
    XDestroyImage(xi);
    return img;
}

void xserver::send_key(const std::string& keysym)
{
    Display* d = as_display(connection());
    if (!d)
        return;
    KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol)
        throw std::invalid_argument("send_key: no X keysym named " + keysym);
    KeyCode code = XKeysymToKeycode(d, sym);
    if (!code)
        throw std::invalid_argument("send_key: no key gives " + keysym);
    // A keysym on the shifted level ("A", "exclam") needs Shift held.
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, code, 1, &per);
    bool shift = syms && per > 1 && syms[0] != sym && syms[1] == sym;
    if (syms)
        XFree(syms);
    KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);

    if (!window_)
        wait_for_window(0ms);
    XWindowAttributes a;
    if (window_ && XGetWindowAttributes(d, window_, &a) && a.map_state == IsViewable)
        XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
    if (shift && shift_code)
        XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XSync(d, False);
    // A held key for a moment, as fingers do; programs that poll the key
    // state between frames see it down.
    std::this_thread::sleep_for(20ms);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift && shift_code)
        XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
    XSync(d, False);
}

void xserver::close_window() { close_window(window_); }

void xserver::close_window(unsigned long window)
{
    Display* d = as_display(connection());
    if (!d || !window)
        return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XSync(d, False);
}

}  // namespace harness
