// The terminal for the whole run: non-canonical, no echo, so that keys typed
// at any time wait unechoed as they did on DOS. It is put back on every way
// out: normal exit, exit codes of the unpacker, every signal that ends the
// process, and while the show is suspended (Ctrl-Z); it is set again when the
// show goes on.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_terminal.h"
#include "terminal_posix.h"

namespace {

termios saved_mode;
termios show_mode;
std::atomic<bool> mode_saved{false};
int wake_pipe[2] = {-1, -1};

void restore_mode()
{
    if (mode_saved.load())
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

// Descriptors 0, 1 and 2 that the caller left closed would be taken by the
// first files the show opens (its wake pipe, temp.xm), which would then be
// read as keys or written as console text.
void open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// Where the text screens go: standard output where it is a terminal; else the
// process's own terminal, so that a show whose output goes to a file
// (./show > log) still shows its configuration screen to the person at the
// keyboard; else standard output all the same, as with no terminal at all.
int screen = -1;  // -2: no text screens at all

int screen_fd()
{
    int& fd = screen;
    if (fd == -1) {
        fd = STDOUT_FILENO;
        if (!isatty(STDOUT_FILENO)) {
            const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (tty >= 0)
                fd = tty;
        }
    }
    return fd;
}

}  // namespace

int terminal_wake_fd() { return wake_pipe[0]; }

// Called from signal handlers: errno is left as the interrupted code had it.
void terminal_wake()
{
    const int saved_errno = errno;
    if (wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t r = write(wake_pipe[1], &b, 1);
        (void)r;
    }
    errno = saved_errno;
}

// Only while the show has the terminal: a show continued in the background
// would be stopped again by the attempt (SIGTTOU).
void terminal_resume()
{
    if (mode_saved.load() && tcgetpgrp(STDIN_FILENO) == getpgrp())
        tcsetattr(STDIN_FILENO, TCSANOW, &show_mode);
}

void host_terminal_open()
{
    open_standard_descriptors();
    std::setlocale(LC_CTYPE, "");
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_mode) == 0) {
        show_mode = saved_mode;
        show_mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
        show_mode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);  // Enter gives 13, as on DOS
        show_mode.c_cc[VMIN] = 1;
        show_mode.c_cc[VTIME] = 0;
        mode_saved.store(true);
        std::atexit(restore_mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &show_mode);
    }
}

void host_terminal_restore() { restore_mode(); }

// A terminal has no video modes; mode 3 means what it meant on screen.
void host_text_mode()
{
    static const char clear[] = "\033[0m\033[2J\033[H";
    std::fflush(stdout);
    if (screen_fd() >= 0 && isatty(screen_fd()))
        host_put_screen(clear, sizeof clear - 1);
}

void host_quiet_screens() { screen = -2; }

void host_put_screen(const char* bytes, size_t size)
{
    std::fflush(stdout);
    const int fd = screen_fd();
    if (fd < 0)
        return;
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= size_t(n);
    }
}

void host_put_cp437(const char* text)
{
    std::string out;
    iconv_t cd = iconv_open((std::string(nl_langinfo(CODESET)) + "//TRANSLIT").c_str(), "CP437");
    if (cd != iconv_t(-1)) {
        size_t in_left = std::strlen(text);
        out.resize(in_left * 4 + 16);
        char* in = const_cast<char*>(text);
        char* o = out.data();
        size_t out_left = out.size();
        while (in_left > 0) {
            if (iconv(cd, &in, &in_left, &o, &out_left) == size_t(-1)) {
                // A character this console cannot show at all.
                *o++ = '?';
                --out_left;
                ++in;
                --in_left;
            }
        }
        out.resize(out.size() - out_left);
        iconv_close(cd);
    } else {
        out = text;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

bool host_terminal_size(int* rows, int* cols)
{
    winsize ws{};
    if (screen_fd() < 0 || ioctl(screen_fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}
