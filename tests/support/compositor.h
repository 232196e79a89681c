// A Wayland compositor of a test's own: Debian's weston on a back end of the
// test's choice (its X11 back end inside a private Xvfb, which only weston is
// given, or its headless one), in a runtime folder of its own, on a socket
// there; up until the object goes.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <memory>
#include <string>

#include "harness.h"

namespace harness {

class compositor {
public:
    // weston's output is width x height (on the X11 back end, its window on
    // the private Xvfb, of that size too).
    compositor(const std::string& backend, int width, int height);
    ~compositor() { stop(SIGTERM); }
    compositor(const compositor&) = delete;
    compositor& operator=(const compositor&) = delete;

    bool ready() const { return ready_; }
    std::string log() const;
    xserver& x() { return x_; }
    // The socket's whole path: a client may be given it as WAYLAND_DISPLAY
    // with a runtime folder of its own.
    std::string socket_path() const { return (runtime_ / socket_).string(); }

    // What a client of this compositor, and of it only, is given: the
    // compositor's socket and runtime folder, no DISPLAY.
    run_options client_options(const scratch_dir& cwd) const;

    // Stopped: it holds its clients' connections and answers none.
    void freeze();
    void stop(int sig);

private:
    xserver x_;
    scratch_dir runtime_;
    std::string socket_ = "show-wayland-0";
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A compositor that is up, or nullptr when weston did not start one.
std::unique_ptr<compositor> start_compositor(const std::string& backend, int width = 640, int height = 480);

}  // namespace harness

// In a test: `name` a running compositor, or the test skipped, loudly.
#define START_WESTON(name, backend, ...)                                                                     \
    auto name = harness::start_compositor(backend __VA_OPT__(, ) __VA_ARGS__);                               \
    if (!name)                                                                                               \
    GTEST_SKIP() << "SKIP: weston (" backend ") did not start a compositor; is Debian's weston installed?"
