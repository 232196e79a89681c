// A program in a pseudo-terminal of its own, driven as a person at a terminal
// window would drive it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "harness.h"

namespace harness {

namespace {

using clock = std::chrono::steady_clock;

// The child's environment: ours, with opts.env laid over it and opts.unset_env
// taken out. Like a terminal window, it names its terminal type when the test
// runs without one (CI often does) and drops LINES and COLUMNS, which would
// otherwise override the terminal's own size in curses programs.
std::vector<std::string> child_environment(const run_options& opts)
{
    std::map<std::string, std::string> env = test_support::current_environment();
    env.erase("LINES");
    env.erase("COLUMNS");
    if (env.find("TERM") == env.end() || env["TERM"].empty() || env["TERM"] == "dumb")
        env["TERM"] = "xterm";
    return test_support::environment_block(env, opts.env, opts.unset_env);
}

void set_flag(int fd, int get, int set, int flag)
{
    int f = fcntl(fd, get);
    if (f >= 0)
        fcntl(fd, set, f | flag);
}

// The program side is all closed (and everything it wrote has been read).
bool terminal_closed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN);
}

}  // namespace

pty_process::pty_process(std::vector<std::string> argv, run_options opts)
{
    if (argv.empty())
        throw std::invalid_argument("pty_process: no program");
    test_support::exec_plan plan(std::move(argv), child_environment(opts));
    std::string cwd = opts.cwd.string();

    int err_pipe[2] = {-1, -1};
    if (opts.separate_stderr && pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(opts.rows);
    ws.ws_col = static_cast<unsigned short>(opts.cols);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        int e = errno;
        if (err_pipe[0] >= 0) {
            close(err_pipe[0]);
            close(err_pipe[1]);
        }
        throw std::system_error(e, std::generic_category(), "forkpty");
    }
    if (pid == 0) {
        test_support::reset_signals_in_child();
        if (err_pipe[1] >= 0)
            dup2(err_pipe[1], STDERR_FILENO);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            test_support::child_message("pty_process", "cannot change to the working folder");
            _exit(127);
        }
        plan.exec("pty_process");
    }
    // Nobody else we start may hold the master, or closing it would not hang up.
    set_flag(master, F_GETFD, F_SETFD, FD_CLOEXEC);
    set_flag(master, F_GETFL, F_SETFL, O_NONBLOCK);
    pid_ = pid;
    master_ = master;
    if (err_pipe[1] >= 0) {
        close(err_pipe[1]);
        err_fd_ = err_pipe[0];
        set_flag(err_fd_, F_GETFL, F_SETFL, O_NONBLOCK);
    }
}

pty_process::~pty_process()
{
    if (pid_ > 0 && !status_) {
        // The whole process group: the program and whatever it started in it.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (master_ >= 0)
        close(master_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

// Reads what the terminal and the error pipe have, waiting at most `timeout`
// for the first bytes. A terminal whose program side is all closed reads as
// EIO and polls as hung up; then there is nothing to wait for on it.
void pty_process::pump(ms timeout)
{
    auto deadline = clock::now() + timeout;
    bool got = false;
    for (;;) {
        pollfd fds[2];
        int n = 0;
        int mi = -1, ei = -1;
        if (master_ >= 0) {
            mi = n;
            fds[n++] = {master_, POLLIN, 0};
        }
        if (err_fd_ >= 0) {
            ei = n;
            fds[n++] = {err_fd_, POLLIN, 0};
        }
        auto left = std::chrono::duration_cast<ms>(deadline - clock::now()).count();
        int wait = got ? 0 : int(std::max<long long>(0, left));
        if (n == 0) {
            if (wait > 0)
                std::this_thread::sleep_for(ms(std::min(wait, 10)));
            return;
        }
        int r = poll(fds, nfds_t(n), wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return;
        bool progress = false, hung = false;
        char buf[65536];
        if (mi >= 0 && fds[mi].revents) {
            ssize_t k = read(master_, buf, sizeof buf);
            if (k > 0) {
                out_.append(buf, size_t(k));
                reads_.emplace_back(out_.size(), clock::now());
                progress = true;
            } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
                hung = true;
            } else if (k == 0) {
                hung = true;
            }
        }
        if (ei >= 0 && fds[ei].revents) {
            ssize_t k = read(err_fd_, buf, sizeof buf);
            if (k > 0) {
                err_.append(buf, size_t(k));
                progress = true;
            } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Every writer is gone; nothing more can come.
                close(err_fd_);
                err_fd_ = -1;
            }
        }
        if (progress) {
            got = true;
            continue;  // take everything that is there now
        }
        if (hung) {
            // Only the error pipe can still bring anything; do not spin on the terminal.
            if (err_fd_ >= 0 && !got) {
                pollfd e{err_fd_, POLLIN, 0};
                left = std::chrono::duration_cast<ms>(deadline - clock::now()).count();
                if (poll(&e, 1, int(std::clamp<long long>(left, 0, 10))) > 0)
                    continue;
            } else if (!got && left > 0) {
                std::this_thread::sleep_for(ms(std::min<long long>(left, 10)));
            }
            return;
        }
        if (got)
            return;
    }
}

void pty_process::send(std::string_view bytes)
{
    auto deadline = clock::now() + 10s;
    while (!bytes.empty() && master_ >= 0) {
        ssize_t w = write(master_, bytes.data(), bytes.size());
        if (w > 0) {
            bytes.remove_prefix(size_t(w));
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return;  // the terminal is gone; what a person types then goes nowhere
        if (terminal_closed(master_))
            return;  // nobody will ever read it
        if (clock::now() > deadline)
            throw std::runtime_error("pty_process: the program reads no input");
        // The input queue is full: keep the output flowing until the program reads.
        pump(10ms);
    }
}

bool pty_process::expect(std::string_view text, ms timeout, size_t from)
{
    auto deadline = clock::now() + timeout;
    for (;;) {
        if (from <= out_.size() && out_.find(text, from) != std::string::npos)
            return true;
        auto left = std::chrono::duration_cast<ms>(deadline - clock::now());
        if (left.count() <= 0)
            return false;
        pump(std::min(left, ms(50)));
        if (master_ < 0 || terminal_closed(master_))
            return from <= out_.size() && out_.find(text, from) != std::string::npos;
    }
}

std::optional<std::chrono::steady_clock::time_point> pty_process::read_at(size_t offset) const
{
    const auto it = std::upper_bound(reads_.begin(), reads_.end(), offset,
                                     [](size_t o, const auto& r) { return o < r.first; });
    if (it == reads_.end())
        return std::nullopt;
    return it->second;
}

void pty_process::drain(ms time)
{
    auto deadline = clock::now() + time;
    for (;;) {
        auto left = std::chrono::duration_cast<ms>(deadline - clock::now());
        if (left.count() <= 0) {
            pump(0ms);
            return;
        }
        pump(left);
    }
}

std::string pty_process::err_output()
{
    pump(0ms);
    return err_;
}

void pty_process::signal(int sig)
{
    if (pid_ > 0 && !status_)
        kill(pid_, sig);
}

void pty_process::hang_up()
{
    if (master_ < 0)
        return;
    pump(0ms);
    close(master_);
    master_ = -1;
}

void pty_process::resize(int rows, int cols)
{
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (master_ >= 0)
        ioctl(master_, TIOCSWINSZ, &ws);
}

std::optional<int> pty_process::wait_exit(ms timeout)
{
    auto deadline = clock::now() + timeout;
    while (!status_) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = test_support::exit_code_of(st);
            break;
        }
        if (r < 0 && errno != EINTR) {
            status_ = 255;  // not our child any more; nothing to wait for
            break;
        }
        auto left = std::chrono::duration_cast<ms>(deadline - clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        // Reading while waiting, so that a full terminal never holds the program up.
        pump(std::min(left, ms(20)));
    }
    // What the program wrote just before it ended.
    for (int i = 0; i < 100; ++i) {
        size_t before = out_.size() + err_.size();
        pump(i == 0 ? 20ms : 0ms);
        if (out_.size() + err_.size() == before)
            break;
    }
    return status_;
}

bool pty_process::terminal_is_canonical_with_echo()
{
    termios t{};
    // On the master side Linux answers with the modes the program side set.
    if (master_ < 0 || tcgetattr(master_, &t) != 0)
        return false;
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

}  // namespace harness
