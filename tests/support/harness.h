// Test harness: the show and its tools run the way a person runs them, in a
// pseudo-terminal of their own and against an X server of their own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace harness {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Scratch folders and whole files, as every test has them.
using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

// An RGB picture, 8 bits per channel.
struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};
struct image {
    int width = 0, height = 0;
    std::vector<rgb> pixels;  // row after row from the top
    rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool write_png(const std::filesystem::path& p) const;  // through ImageMagick's convert
};

struct xserver_options {
    int width = 640, height = 480, depth = 24;
    // Xvfb as started by hand forgets everything clients left on it when its
    // last client leaves; a test's server keeps it (-noreset).
    bool reset_when_idle = false;
    std::vector<std::string> extra_args{};  // for instance {"-auth", file}
    // The harness connects at once to know that the server answers; not to a
    // server that is meant to refuse connections.
    bool connect = true;
};

// An X server of its own (Xvfb) on a free display number, up until the object
// goes. Several can run side by side.
class xserver {
public:
    // Xvfb cannot switch video modes, so its screen stands in for the 640x480
    // mode the show sets: Allegro's fullscreen window covers the whole screen
    // and, at this size, holds exactly the show's picture.
    explicit xserver(int width = 640, int height = 480, int depth = 24)
        : xserver(xserver_options{.width = width, .height = height, .depth = depth})
    {}
    explicit xserver(const xserver_options& o);
    ~xserver();
    xserver(const xserver&) = delete;
    xserver& operator=(const xserver&) = delete;
    const std::string& display() const { return display_; }  // ":N"
    bool ok() const { return server_.running(); }
    pid_t pid() const { return server_.pid(); }
    // Closes the harness's own connection, before a test stops or ends the
    // server under a program (the connection would break or hang with it).
    void disconnect();

    // Waits for a mapped top-level window; its id, or 0 after the timeout.
    unsigned long wait_for_window(ms timeout = 10s);
    unsigned long window() const { return window_; }
    // The window's size (0 x 0 when there is none).
    std::pair<int, int> window_size();
    // A picture of the show's window (or the root window when there is none).
    image capture();
    // A key pressed and released in the show's window, by X keysym name ("space", "Escape", "a").
    void send_key(const std::string& keysym);
    // The window manager's close request (WM_DELETE_WINDOW), as the close button sends it.
    void close_window();
    // The same request to another top-level window of the server.
    void close_window(unsigned long window);

private:
    std::string display_;
    test_support::child_guard server_;
    unsigned long window_ = 0;
    void* dpy_ = nullptr;  // the harness's own connection, opened on first use
    void* connection();
};

// A program in a pseudo-terminal of its own (rows x cols), with standard input
// and output on the terminal; standard error on the terminal too, or, with
// separate_stderr, in a pipe of its own.
struct run_options {
    std::filesystem::path cwd;
    std::map<std::string, std::string> env;  // added to (or overriding) the test's environment
    std::vector<std::string> unset_env;      // taken out of it
    int rows = 25, cols = 80;
    bool separate_stderr = false;
};

class pty_process {
public:
    pty_process(std::vector<std::string> argv, run_options opts);
    ~pty_process();  // kills the process if it still runs
    pty_process(const pty_process&) = delete;
    pty_process& operator=(const pty_process&) = delete;

    pid_t pid() const { return pid_; }
    void send(std::string_view bytes);  // typed at the terminal
    // Reads until everything written so far contains text after offset `from`;
    // false after the timeout.
    bool expect(std::string_view text, ms timeout = 10s, size_t from = 0);
    // Reads whatever arrives within the given time.
    void drain(ms time);
    const std::string& output() const { return out_; }  // every byte read from the terminal
    // When the byte at `offset` of output() was read from the terminal;
    // nothing for a byte not read yet.
    std::optional<std::chrono::steady_clock::time_point> read_at(size_t offset) const;
    std::string err_output();  // with separate_stderr
    void signal(int sig);
    void hang_up();                   // closes the terminal's master side, as a closed terminal window does
    void resize(int rows, int cols);  // as a terminal window does when its size changes (SIGWINCH)
    // The exit code, 128 + n when killed by signal n, or nothing after the
    // timeout (the process is left running).
    std::optional<int> wait_exit(ms timeout = 10s);
    // The terminal's modes as the program left them (read on the master side).
    bool terminal_is_canonical_with_echo();

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int err_fd_ = -1;
    std::string out_, err_;
    // Where each read from the terminal ended in out_, and when it was read.
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> reads_;
    std::optional<int> status_;
    void pump(ms timeout);
};

// A screen of rows x cols built from what a program wrote to its terminal:
// the usual VT100/xterm subset (cursor moves, erase, SGR colours, line feeds).
class screen_model {
public:
    screen_model(int rows = 25, int cols = 80);
    void feed(std::string_view bytes);
    std::string line(int row) const;         // the text of one row, trailing blanks cut
    std::vector<std::string> lines() const;  // every row
    std::string text() const;                // all rows joined with '\n', trailing blank rows cut
    std::pair<int, int> cursor() const { return {row_, col_}; }
    // Colours of a cell as SGR numbers: foreground 30-37 / 90-97 (39 default), background 40-47 (49 default).
    std::pair<int, int> colours(int row, int col) const;

private:
    int rows_, cols_, row_ = 0, col_ = 0, fg_ = 39, bg_ = 49;
    struct cell {
        char32_t ch;
        int fg, bg;
    };
    std::vector<cell> cells_;
    std::string pending_;
    void put(char32_t ch);
    // Beyond the basics: bold (shown bright, as xterm does), the deferred wrap
    // at the right margin, the scroll region, the saved cursor, the last
    // character (for REP) and the main screen while the alternate one shows.
    bool bold_ = false, wrap_pending_ = false, alt_ = false;
    int top_ = 0, bottom_ = 0, saved_row_ = 0, saved_col_ = 0;
    char32_t last_ = U' ';
    std::vector<cell> main_cells_;
    friend struct screen_ops;
};

// Where the build put things.
std::filesystem::path run_dir();    // build/run: the show, variv.dat
std::filesystem::path tools_dir();  // build/tools
std::filesystem::path source_dir();

// Copies the run folder's show and variv.dat into a scratch folder, so that a
// test has a working folder of its own.
void stage_show(const scratch_dir& dir);

}  // namespace harness
