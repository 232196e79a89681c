// The Windows console for the whole run. The show writes its text and the
// configuration screen's colours and cursor moves as ANSI sequences, which
// not every console carries out (Wine's prints them as they are), so
// standard output and standard error go through a pipe to a thread of this
// file that writes the text with the console's own calls: attributes, cursor
// position, clearing. The text is code page 437, written as such whatever
// the console's code page. Where standard output is no console, the bytes go
// out as they are.
#include <SDL.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_terminal.h"
#include "terminal_win.h"

namespace {

constexpr WORD grey_on_black = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

HANDLE console_out = nullptr;  // the console, where standard output was one
HANDLE console_in = nullptr;
HANDLE stop_event = nullptr;
HANDLE pipe_read = nullptr;
HANDLE writer = nullptr;  // the thread that carries the pipe to the console
DWORD saved_input_mode = 0;
WORD saved_attributes = grey_on_black;
std::atomic<bool> input_mode_saved{false};

// ---- the writer thread: ANSI text to console calls

// ANSI colour numbers are red 1, green 2, blue 4; the console's are blue 1,
// green 2, red 4.
WORD console_colour(int ansi) { return WORD(((ansi & 1) ? 4 : 0) | (ansi & 2) | ((ansi & 4) ? 1 : 0)); }

struct ansi_writer {
    WORD attributes = grey_on_black;
    std::string text;  // code page 437, not yet written

    void flush_text()
    {
        if (text.empty())
            return;
        std::wstring wide(text.size(), L'\0');
        const int n =
            MultiByteToWideChar(437, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
        DWORD written = 0;
        if (n > 0)
            WriteConsoleW(console_out, wide.data(), DWORD(n), &written, nullptr);
        text.clear();
    }

    CONSOLE_SCREEN_BUFFER_INFO info()
    {
        CONSOLE_SCREEN_BUFFER_INFO i{};
        GetConsoleScreenBufferInfo(console_out, &i);
        return i;
    }

    void fill(COORD from, DWORD cells)
    {
        DWORD done = 0;
        FillConsoleOutputCharacterW(console_out, L' ', cells, from, &done);
        FillConsoleOutputAttribute(console_out, attributes, cells, from, &done);
    }

    void select_graphic_rendition(const int* p, int n)
    {
        if (n == 0)
            attributes = grey_on_black;
        for (int k = 0; k < n; ++k) {
            const int v = p[k];
            if (v == 0)
                attributes = grey_on_black;
            else if (v == 1)
                attributes |= FOREGROUND_INTENSITY;
            else if (v == 22)
                attributes &= WORD(~FOREGROUND_INTENSITY);
            else if (v >= 30 && v <= 37)
                attributes = WORD((attributes & ~0x07) | console_colour(v - 30));
            else if (v == 39)
                attributes = WORD((attributes & ~0x07) | grey_on_black);
            else if (v >= 40 && v <= 47)
                attributes = WORD((attributes & ~0x70) | console_colour(v - 40) << 4);
            else if (v == 49)
                attributes = WORD(attributes & ~0x70);
            else if (v >= 90 && v <= 97)
                attributes = WORD((attributes & ~0x07) | console_colour(v - 90) | FOREGROUND_INTENSITY);
        }
        SetConsoleTextAttribute(console_out, attributes);
    }

    void control(char final_byte, const int* p, int n)
    {
        flush_text();
        const CONSOLE_SCREEN_BUFFER_INFO i = info();
        const SHORT top = i.srWindow.Top, left = i.srWindow.Left;
        const SHORT rows = SHORT(i.srWindow.Bottom - top + 1), cols = SHORT(i.srWindow.Right - left + 1);
        switch (final_byte) {
        case 'm': select_graphic_rendition(p, n); break;
        case 'H':
        case 'f': {
            // Rows and columns count from 1 at the window's top left.
            const int r = n > 0 && p[0] > 0 ? p[0] : 1;
            const int c = n > 1 && p[1] > 0 ? p[1] : 1;
            COORD at{SHORT(left + std::min<int>(c, cols) - 1), SHORT(top + std::min<int>(r, rows) - 1)};
            SetConsoleCursorPosition(console_out, at);
            break;
        }
        case 'J':
            if (n > 0 && p[0] == 2)
                for (SHORT r = 0; r < rows; ++r)
                    fill(COORD{left, SHORT(top + r)}, DWORD(cols));
            break;
        case 'K': {
            const COORD at = i.dwCursorPosition;
            fill(at, DWORD(std::max(0, left + cols - at.X)));
            break;
        }
        default: break;  // not one the show writes
        }
    }

    // The state of a sequence that a read may have cut in two.
    enum {
        plain,
        escape,
        csi
    } state = plain;
    int params[16] = {};
    int count = 0;

    void feed(const char* b, size_t n)
    {
        for (size_t k = 0; k < n; ++k) {
            const char c = b[k];
            switch (state) {
            case plain:
                if (c == '\033')
                    state = escape;
                else
                    text += c;
                break;
            case escape:
                if (c == '[') {
                    state = csi;
                    count = 0;
                    params[0] = 0;
                } else {
                    state = plain;  // not a sequence the show writes: dropped
                }
                break;
            case csi:
                if (c >= '0' && c <= '9') {
                    if (count == 0)
                        count = 1;
                    params[count - 1] = params[count - 1] * 10 + (c - '0');
                } else if (c == ';') {
                    if (count == 0)
                        count = 1;
                    if (count < 16)
                        params[count++] = 0;
                } else if (c >= 0x40 && c <= 0x7E) {
                    control(c, params, count);
                    state = plain;
                } else if (c < 0x20 || c > 0x3F) {
                    state = plain;
                }
                break;
            }
        }
        flush_text();
    }
};

DWORD WINAPI carry_to_console(void*)
{
    ansi_writer w;
    SetConsoleTextAttribute(console_out, w.attributes);
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(pipe_read, buf, sizeof buf, &got, nullptr) && got > 0)
        w.feed(buf, got);
    return 0;
}

// Standard output and standard error into one pipe, so that the console
// shows their lines in the order written.
void route_through_writer()
{
    HANDLE write_end = nullptr;
    if (!CreatePipe(&pipe_read, &write_end, nullptr, 0))
        return;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        CloseHandle(write_end);
        CloseHandle(pipe_read);
        pipe_read = nullptr;
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(fd, 1);
    _dup2(fd, 2);
    _close(fd);
    writer = CreateThread(nullptr, 0, carry_to_console, nullptr, 0, nullptr);
}

// Standard handles that the caller left out are the null device, so that
// nothing the show opens later stands in for them.
void open_standard_streams()
{
    if (_fileno(stdin) < 0 || _get_osfhandle(0) == -1)
        std::freopen("NUL", "rb", stdin);
    if (_fileno(stdout) < 0 || _get_osfhandle(1) == -1)
        std::freopen("NUL", "wb", stdout);
    if (_fileno(stderr) < 0 || _get_osfhandle(2) == -1)
        std::freopen("NUL", "wb", stderr);
}

void flush_at_exit() { terminal_flush(); }

}  // namespace

HANDLE terminal_stop_event() { return stop_event; }

HANDLE terminal_console_input() { return console_in; }

void terminal_flush()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (!writer)
        return;
    // The writer ends when the last write end of its pipe is closed, once
    // it has carried everything before.
    _close(1);
    _close(2);
    WaitForSingleObject(writer, 2000);
    CloseHandle(writer);
    writer = nullptr;
    host_terminal_restore();
}

void host_terminal_open()
{
    // The show's own main is the entry point, not SDL's (SDL_MAIN_HANDLED).
    SDL_SetMainReady();
    open_standard_streams();
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
        console_in = in;
        saved_input_mode = mode;
        input_mode_saved.store(true);
        // Keys one at a time and unechoed; Ctrl-C stays a console event (the
        // show's orderly stop); a window resize is reported; no selection
        // with the mouse, which would hold the show's output while it lasts.
        SetConsoleMode(in, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out && out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
        console_out = out;
        saved_attributes = info.wAttributes;
        // The console stays reachable by this handle after standard output
        // becomes the pipe.
        DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &console_out, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        route_through_writer();
    }
    std::atexit(flush_at_exit);
}

void host_terminal_restore()
{
    if (input_mode_saved.load())
        SetConsoleMode(console_in, saved_input_mode);
    if (console_out && !writer)
        SetConsoleTextAttribute(console_out, saved_attributes);
}

static bool screens_quiet = false;  // the recorder's bar has the terminal

void host_quiet_screens() { screens_quiet = true; }

// The console is where the show was started from, or there is none.
void host_put_screen(const char* bytes, size_t size)
{
    if (screens_quiet)
        return;
    std::fwrite(bytes, 1, size, stdout);
    std::fflush(stdout);
}

void host_text_mode()
{
    if (!console_out || screens_quiet)
        return;
    std::fputs("\033[0m\033[2J\033[H", stdout);
    std::fflush(stdout);
}

void host_put_cp437(const char* text)
{
    std::fwrite(text, 1, std::strlen(text), stdout);
    std::fflush(stdout);
}

bool host_terminal_size(int* rows, int* cols)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!console_out || !GetConsoleScreenBufferInfo(console_out, &info))
        return false;
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    *cols = info.srWindow.Right - info.srWindow.Left + 1;
    return *rows > 0 && *cols > 0;
}
