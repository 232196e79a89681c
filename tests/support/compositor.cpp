/*
 * Runs weston as a child process on a private X server and follows it only through files and
 * signals: its socket appearing in the runtime folder means it is up. The constructor starts it
 * and waits, start_compositor turns a failed start into a null pointer, and stop signals the child
 * and reaps it. pid_ is above zero only while there is a child left to reap.
 */
#include "compositor.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace harness {

compositor::compositor(const std::string& backend, int width, int height)
    : x_(width, height), runtime_("show-wayland")
{
    ::chmod(runtime_.path().c_str(), 0700);
    const std::string log = (runtime_ / "weston.log").string();
    const std::string size_w = "--width=" + std::to_string(width);
    const std::string size_h = "--height=" + std::to_string(height);
    pid_ = fork();
    if (pid_ == 0) {
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        setenv("DISPLAY", x_.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        execlp("weston", "weston", ("--backend=" + backend).c_str(), "--use-pixman",
               ("--socket=" + socket_).c_str(), size_w.c_str(), size_h.c_str(), "--idle-time=0",
               "--no-config", ("--log=" + log).c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit skips the exit handlers and buffers copied from
        // the test.
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until &&
           !std::filesystem::exists(runtime_ / socket_)) {
        int status = 0;
        // A weston that ended early is reaped here, so the wait stops at once and stop() has no
        // stale pid to signal.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ready_ = pid_ > 0 && std::filesystem::exists(runtime_ / socket_);
}

std::string compositor::log() const
{
    return test_support::try_read_file(runtime_ / "weston.log").value_or("(no log)");
}

run_options compositor::client_options(const scratch_dir& cwd) const
{
    run_options o;
    o.cwd = cwd.path();
    o.env = {
        {"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_.path().string()}, {"LC_ALL", "C.UTF-8"}};
    o.unset_env = {"DISPLAY"};
    o.separate_stderr = true;
    return o;
}

void compositor::freeze()
{
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

// SIGCONT follows the signal so that a weston held by freeze() wakes and acts on SIGTERM; left
// stopped, it would keep waitpid blocked.
void compositor::stop(int sig)
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, sig);
    ::kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::unique_ptr<compositor> start_compositor(const std::string& backend, int width, int height)
{
    auto c = std::make_unique<compositor>(backend, width, height);
    if (!c->ready())
        return nullptr;
    return c;
}

}  // namespace harness
