// The Windows host's files, clock, console and console events, run under
// Wine (with a display, which Wine's console needs).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "host_process.h"
#include "host_terminal.h"
#include "terminal_win.h"
#include "time_source.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, the working folder while it runs.
class in_scratch_folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[64];
        // The process id keeps apart test programs running side by side, and the counter keeps
        // apart the tests within one program.
        std::snprintf(name, sizeof name, "host-win-%lu-%d", static_cast<unsigned long>(GetCurrentProcessId()),
                      counter++);
        folder = fs::temp_directory_path() / name;
        fs::create_directories(folder);
        before = fs::current_path();
        fs::current_path(folder);
    }
    void TearDown() override
    {
        // The working folder goes back first, because Windows does not remove a folder that is
        // still some process's current one.
        fs::current_path(before);
        std::error_code ec;
        // With an error code passed in, a folder that cannot be removed does not throw out of the
        // teardown.
        fs::remove_all(folder, ec);
    }
    static void write(const char* name, const std::string& bytes)
    {
        // Binary mode keeps a newline from becoming two bytes. The unnamed stream closes at the
        // end of the statement, so the bytes are in the file before the caller goes on.
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static std::string read(const char* name)
    {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(folder))
            all.push_back(e.path().filename().string());
        // A directory iterator promises no order; sorting lets the tests compare the whole list
        // exactly, so one stray file makes them fail.
        std::sort(all.begin(), all.end());
        return all;
    }
    fs::path folder, before;
    static inline int counter = 0;
};

using host_files = in_scratch_folder;

TEST_F(host_files, made_file_is_fresh_written_and_removed)
{
    write("temp.xm", "an old module that must not survive");
    const char* failure = nullptr;
    std::FILE* f = host_make_file("temp.xm", &failure);
    ASSERT_NE(f, nullptr) << failure;
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(read("temp.xm"), "new");
    // Nothing of the way it was made is left beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"temp.xm"});
    host_remove_made("temp.xm");
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(host_files, a_folder_in_the_place_is_refused_and_nothing_is_left)
{
    fs::create_directory("temp.xm");
    const char* failure = nullptr;
    EXPECT_EQ(host_make_file("temp.xm", &failure), nullptr);
    ASSERT_NE(failure, nullptr);
    EXPECT_STREQ(failure, "something other than a plain file stands in its place");
    EXPECT_EQ(names(), std::vector<std::string>{"temp.xm"});
    EXPECT_TRUE(fs::is_directory("temp.xm"));
}

TEST_F(host_files, only_the_made_file_is_ever_removed)
{
    const char* failure = nullptr;
    std::FILE* f = host_make_file("temp.xm", &failure);
    ASSERT_NE(f, nullptr) << failure;
    std::fclose(f);
    // Somebody else's file takes the name meanwhile.
    write("other", "theirs");
    // The name now leads to a different file than the one host_make_file made, so a removal going
    // by the name alone would delete the other's file.
    ASSERT_TRUE(MoveFileExA("other", "temp.xm", MOVEFILE_REPLACE_EXISTING));
    host_remove_made("temp.xm");
    EXPECT_EQ(read("temp.xm"), "theirs");
    // And a second call does nothing either.
    host_remove_made("temp.xm");
    EXPECT_EQ(read("temp.xm"), "theirs");
}

struct open_case {
    const char* what;
    const char* name;
    const char* action;  // nullptr: it opens
    std::string failure;
};

TEST_F(host_files, the_packed_file_opens_only_when_it_is_a_plain_file)
{
    write("variv.dat", "packed");
    fs::create_directory("folder");
    // Where the reason is a C error, the expected text comes from strerror, so the wording is the
    // runtime's own and not a copy kept here.
    const open_case cases[] = {
        {"a plain file", "variv.dat", nullptr, ""},
        {"a missing file", "missing.dat", "open", std::strerror(ENOENT)},
        {"a folder", "folder", "read", std::strerror(EISDIR)},
        {"the null device", "NUL", "read", "it is not a plain file"},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* action = nullptr;
        const char* failure = nullptr;
        std::FILE* f = host_open_plain_file(c.name, &action, &failure);
        if (!c.action) {
            ASSERT_NE(f, nullptr) << failure;
            char buf[16] = {};
            // Six bytes are the whole of "packed", which also shows that the stream stands at the
            // start of the file. The zeroed buffer is longer than that, so it ends in a null for
            // the comparison below.
            EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
            EXPECT_STREQ(buf, "packed");
            std::fclose(f);
            continue;
        }
        EXPECT_EQ(f, nullptr);
        EXPECT_STREQ(action, c.action);
        // A std::string cannot be made from a null pointer. A missing reason becomes empty text,
        // which differs from the expected one and fails the check without a crash.
        EXPECT_EQ(failure ? std::string(failure) : "", c.failure);
    }
}

// The folder's lock is held on the packed file: a second show (another
// handle) cannot take it, and still reads the file.
TEST_F(host_files, the_folder_is_taken_once_and_the_packed_file_stays_readable)
{
    write("variv.dat", "packed");
    const char* action = nullptr;
    const char* failure = nullptr;
    std::FILE* mine = host_open_plain_file("variv.dat", &action, &failure);
    ASSERT_NE(mine, nullptr) << failure;
    ASSERT_TRUE(host_take_folder(mine));
    std::fclose(mine);  // the lock outlives the stream it was taken through

    // All three kinds of sharing are granted, so that the open does not clash with a handle that
    // is still holding the file; only the lock is meant to refuse.
    HANDLE other =
        CreateFileA("variv.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    // As the high half of the offset, this puts the locked byte at 0x7FFFFFFF00000000, far past
    // the six bytes of the file. Windows enforces a lock against reads of the range it covers, so
    // a lock on the data itself would make the ReadFile below fail. The offset has to match the
    // one host_take_folder locks, or this second lock would be granted.
    at.OffsetHigh = 0x7FFFFFFF;
    // Without LOCKFILE_FAIL_IMMEDIATELY the call would wait for the lock, which this process
    // itself holds, and the test would hang.
    EXPECT_FALSE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_LOCK_VIOLATION));
    char buf[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(other, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "packed");
    CloseHandle(other);
}

// ---- the real clock

TEST(host_clock, sleeps_never_end_before_their_deadline)
{
    std::vector<int64_t> late;
    int64_t last = clock_real_now_ns();
    for (int k = 0; k < 120; ++k) {
        // The waits run from 0.3 ms to 2.73 ms in ten steps, so that sleeps below and above a
        // millisecond are both tried. For k = 13 the wait is 300,000 + 3 * 270,000 = 1,110,000 ns.
        const int64_t deadline = clock_real_now_ns() + 300'000 + (k % 10) * 270'000;
        clock_real_sleep_until_ns(deadline);
        const int64_t now = clock_real_now_ns();
        ASSERT_GE(now, deadline) << "woke " << (deadline - now) << " ns early";
        // The clock must not run backwards from one round to the next either.
        ASSERT_GE(now, last);
        late.push_back(now - deadline);
        last = now;
    }
    std::sort(late.begin(), late.end());
    // How late a sleep ends depends on the machine's load, so it is printed and not checked. With
    // 120 sorted values the median is taken at index 60 and the 95th percentile at 120 * 95 / 100
    // = 114.
    std::printf("late by: median %.3f ms, 95th %.3f ms, most %.3f ms\n", double(late[late.size() / 2]) / 1e6,
                double(late[late.size() * 95 / 100]) / 1e6, double(late.back()) / 1e6);
}

// ---- the console: a console of the test's own, and the show's text, keys
// and console events in it

HANDLE conin = nullptr, conout = nullptr;
// While these are -1 nothing has been redirected, and TearDownTestSuite leaves descriptors 1 and 2
// alone.
int saved_stdout = -1, saved_stderr = -1;

class host_console : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A process can have only one console, so AllocConsole would fail while an inherited one
        // is attached. If it fails anyway, conin stays null and SetUp skips each test.
        FreeConsole();
        if (!AllocConsole())
            return;
        // CONIN$ and CONOUT$ name the attached console itself, wherever the standard handles lead.
        // Both need both rights: the tests write key records into the input and read cells back
        // from the output.
        conin = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        conout = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        SetStdHandle(STD_INPUT_HANDLE, conin);
        SetStdHandle(STD_OUTPUT_HANDLE, conout);
        // The test's own report goes on where it went; the show's text goes
        // to the console from here to the end of the suite.
        std::fflush(stdout);
        // Report text still in the buffers has to leave for its old destination before the streams
        // are turned to the console.
        std::fflush(stderr);
        saved_stdout = _dup(1);
        saved_stderr = _dup(2);
        host_terminal_open();
        host_catch_signals();
    }
    static void TearDownTestSuite()
    {
        // This comes while descriptors 1 and 2 still lead to the console; after the _dup2 calls
        // they lead to the test's report again.
        terminal_flush();
        if (saved_stdout >= 0) {
            _dup2(saved_stdout, 1);
            _dup2(saved_stderr, 2);
        }
    }
    void SetUp() override
    {
        // Null means that no console was made; INVALID_HANDLE_VALUE is how CreateFileW reports
        // that it could not open one.
        if (!conin || conin == INVALID_HANDLE_VALUE)
            GTEST_SKIP()
                << "SKIP: Wine made no console for the test (AllocConsole failed; it needs a display)";
    }

    struct cell {
        wchar_t ch;
        WORD attributes;
    };
    static cell at(int row, int col)
    {
        CONSOLE_SCREEN_BUFFER_INFO i;
        GetConsoleScreenBufferInfo(conout, &i);
        COORD c{SHORT(i.srWindow.Left + col), SHORT(i.srWindow.Top + row)};
        wchar_t ch = 0;
        WORD a = 0;
        DWORD n = 0;
        ReadConsoleOutputCharacterW(conout, &ch, 1, c, &n);
        ReadConsoleOutputAttribute(conout, &a, 1, c, &n);
        return {ch, a};
    }
    // The writer thread carries the text in its own time.
    static bool shows(int row, int col, wchar_t ch)
    {
        // Two hundred looks 10 ms apart give the text about two seconds to arrive before the
        // answer is false.
        for (int k = 0; k < 200; ++k) {
            if (at(row, col).ch == ch)
                return true;
            Sleep(10);
        }
        return false;
    }
};

constexpr WORD grey_on_blue = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_BLUE;
// The console has no yellow bit: red and green together make it, and the intensity bit makes it
// bright, as the 1 in "1;33" asks.
constexpr WORD yellow_on_blue = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE;
// With no foreground bit set the text is black.
constexpr WORD black_on_cyan = BACKGROUND_GREEN | BACKGROUND_BLUE;
constexpr WORD grey_on_black = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

// What the configuration screen writes: colours, cursor moves, clearing.
TEST_F(host_console, ansi_text_is_drawn_with_the_console_calls)
{
    // ANSI positions count from one and at() from zero, so "3;5H" puts A at row 2, column 4, with
    // B and C in columns 5 and 6. The final K then clears from column 7 on.
    std::fputs("\033[0;37;44m\033[2J\033[3;5H\033[1;33;44mAB\033[0;30;46mC\033[K", stdout);
    std::fflush(stdout);
    // C is the last character printed, so once it shows, A and B are on the screen too.
    ASSERT_TRUE(shows(2, 6, L'C'));
    const cell a = at(2, 4), b = at(2, 5), c = at(2, 6), rest = at(2, 40), corner = at(0, 0);
    EXPECT_EQ(a.ch, L'A');
    EXPECT_EQ(b.ch, L'B');
    EXPECT_EQ(a.attributes, yellow_on_blue);
    EXPECT_EQ(c.attributes, black_on_cyan);
    // The rest of the line takes the colour in force; the cleared screen the
    // one before.
    EXPECT_EQ(rest.ch, L' ');
    EXPECT_EQ(rest.attributes, black_on_cyan);
    EXPECT_EQ(corner.ch, L' ');
    EXPECT_EQ(corner.attributes, grey_on_blue);
    // No byte of a sequence is printed.
    for (int col = 0; col < 80; ++col)
        EXPECT_NE(at(2, col).ch, L'[') << col;
}

TEST_F(host_console, text_mode_clears_grey_on_black_and_the_closing_line_is_code_page_437)
{
    // Bright yellow on blue is left in force on purpose: the grey on black expected below can then
    // only come from host_text_mode.
    std::fputs("\033[1;33;44mXXXX", stdout);
    host_text_mode();
    // Byte 0x84 is a-umlaut in code page 437. The five characters fill columns 0 to 4, so the
    // closing i is the one to wait for.
    host_put_cp437("p\x84\x84si");
    ASSERT_TRUE(shows(0, 4, L'i'));
    EXPECT_EQ(at(0, 1).ch, L'\u00e4');
    EXPECT_EQ(at(0, 2).ch, L'\u00e4');
    EXPECT_EQ(at(0, 0).attributes, grey_on_black);
    EXPECT_EQ(at(0, 6).ch, L' ');
    EXPECT_EQ(at(0, 6).attributes, grey_on_black);
}

// Builds one key record as the console would queue it. The character goes into the UnicodeChar
// member because the records are sent with the W call.
INPUT_RECORD key(WORD vk, wchar_t ch, bool down = true, DWORD state = 0, WORD scan = 0)
{
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
}

TEST_F(host_console, keys_come_as_the_dos_keyboard_gave_them)
{
    const INPUT_RECORD typed[] = {
        key(VK_SHIFT, 0),                              // a modifier alone: nothing
        key('A', L'a'),        key('A', L'a', false),  // a key going up: nothing
        key(VK_RETURN, L'\r'), key(VK_UP, 0),           key(VK_F1, 0),
        key(VK_F12, 0),        key(0, L'\u00e4'),       key('X', L'x', true, LEFT_ALT_PRESSED, 0x2D),
        key(0, L'\u20ac'),     key(VK_ESCAPE, L'\x1b'),
    };
    DWORD n = 0;
    // The records go straight into the console's input queue, so the test needs neither a real
    // keyboard nor the focus.
    ASSERT_TRUE(WriteConsoleInputW(conin, typed, DWORD(std::size(typed)), &n));
    ASSERT_EQ(n, std::size(typed));
    // Plain keys give one byte, and a-umlaut gives its code page 437 byte, 0x84. Special keys give
    // two: 0xE0 0x48 for Up, 0 0x3B for F1, 0xE0 0x86 for F12, and 0 with the scan code 0x2D for
    // Alt+X. The euro sign, which code page 437 lacks, comes as 0 0.
    const int expected[] = {'a', 13, 0xE0, 0x48, 0, 0x3B, 0xE0, 0x86, 0x84, 0, 0x2D, 0, 0, 27};
    for (size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(host_kbhit());
        EXPECT_EQ(host_getch(), expected[k]);
    }
    EXPECT_FALSE(host_kbhit());
}

TEST_F(host_console, the_second_byte_of_a_code_is_no_keystroke_of_its_own)
{
    const INPUT_RECORD typed[] = {key(VK_DOWN, 0)};
    DWORD n = 0;
    ASSERT_TRUE(WriteConsoleInputW(conin, typed, 1, &n));
    EXPECT_TRUE(host_kbhit());
    EXPECT_EQ(host_getch(), 0xE0);
    // The second byte is still owed here, though host_kbhit says no. A caller that reads 0 or 0xE0
    // must therefore call host_getch again at once, without asking first.
    EXPECT_FALSE(host_kbhit());
    EXPECT_EQ(host_getch(), 0x50);
}

// Last in the suite: the show is asked to stop for the rest of the process.
// (Wine delivers no Ctrl-Break, from the keyboard or generated.)
TEST_F(host_console, ctrl_c_asks_the_show_to_stop_as_sigint_does)
{
    ASSERT_EQ(host_stop_signal(), 0);
    // Group 0 means every process on this console. The system calls the handler on a thread of its
    // own, hence the wait of up to about two seconds below.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    for (int k = 0; k < 200 && host_stop_signal() == 0; ++k)
        Sleep(10);
    // 2 is the number of SIGINT.
    EXPECT_EQ(host_stop_signal(), 2);
    // A key wait ends at once, as if Esc was pressed.
    EXPECT_TRUE(host_kbhit());
    EXPECT_EQ(host_getch(), 27);
}

}  // namespace
