// The harness itself, against real terminals, a real X server and small
// programs made on the spot.
// GoogleTest before Xlib: X.h defines macros (None, Bool) that gtest's own names collide with.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <thread>

#include "harness.h"

using namespace harness;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- screen_model

struct screen_case {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    int rows, cols;
    std::string bytes;
    // What text() must give: blanks at the end of a row and blank rows at the bottom are cut, so
    // an empty string stands for a blank screen.
    std::string text;
    // Row and column counted from 0, while the escape sequences count from 1: "\x1b[3;5Hx" goes to
    // row 2, column 4, and the x moves the cursor on to {2, 5}.
    std::pair<int, int> cursor;
};

// A full row leaves the cursor on its last column, and only the next character wraps: on 2 x 4,
// "abcd\r\nefgh" ends at {1, 3} and nothing scrolls. In scroll_region the region is rows 2 to 3,
// so the line feed on row 3 pushes out only b and leaves a, c, a blank row and d. Some strings are
// split after an escape such as \x1b because a hex escape would swallow a following c or 7 as one
// more digit.
const screen_case screen_cases[] = {
    {"plain", 5, 20, "hello", "hello", {0, 5}},
    {"cr_lf", 5, 20, "ab\r\ncd", "ab\ncd", {1, 2}},
    {"lf_keeps_column", 5, 20, "ab\ncd", "ab\n  cd", {1, 4}},
    {"clear_and_home", 5, 20, "xxxx\r\nyyyy\x1b[2J\x1b[Hz", "z", {0, 1}},
    {"cup", 5, 20, "\x1b[3;5Hx", "\n\n    x", {2, 5}},
    {"cup_defaults_and_clamps",
     5,
     20,
     "\x1b[3;5H\x1b[Ha\x1b[99;99Hb",
     "a\n\n\n\n                   b",
     {4, 19}},
    {"relative_moves", 5, 20, "\x1b[5;5H\x1b[2Aa\x1b[3Db\x1b[1Bc\x1b[2Cd", "\n\n  b a\n   c  d", {3, 7}},
    {"moves_stop_at_edges",
     5,
     20,
     "\x1b[9A\x1b[9Dx\x1b[99B\x1b[99Cy",
     "x\n\n\n\n                   y",
     {4, 19}},
    {"backspace_and_tab", 5, 20, "abc\bX\tY", "abX     Y", {0, 9}},
    {"tab_stops_at_margin", 5, 10, "\t\t\tz", "         z", {0, 9}},
    {"wrap_at_margin", 5, 10, "0123456789ab", "0123456789\nab", {1, 2}},
    {"full_line_then_crlf_leaves_no_gap", 5, 10, "0123456789\r\nx", "0123456789\nx", {1, 1}},
    {"last_cell_does_not_scroll", 2, 4, "abcd\r\nefgh", "abcd\nefgh", {1, 3}},
    {"scroll_on_lf_below_last_row", 3, 10, "1\r\n2\r\n3\r\n4", "2\n3\n4", {2, 1}},
    {"scroll_on_wrap_in_last_row", 2, 3, "abcdefg", "def\ng", {1, 1}},
    {"el_to_end", 5, 20, "abcdef\x1b[1;3H\x1b[K", "ab", {0, 2}},
    {"el_to_start", 5, 20, "abcdef\x1b[1;3H\x1b[1K", "   def", {0, 2}},
    {"el_whole", 5, 20, "abcdef\x1b[1;3H\x1b[2K", "", {0, 2}},
    {"ed_to_end", 5, 20, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J", "aaa\nb", {1, 1}},
    {"ed_to_start", 5, 20, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[1J", "\n  b\nccc", {1, 1}},
    {"ed_all_keeps_cursor", 5, 20, "aaa\r\nbbb\x1b[2J", "", {1, 3}},
    {"ed_3", 5, 20, "aaa\x1b[3J", "", {0, 3}},
    // ä, a box-drawing line, the euro sign, a G clef: one cell each.
    {"utf8",
     5,
     20,
     "\xc3\xa4x \xe2\x94\x80\xe2\x82\xac\xf0\x9d\x84\x9e",
     "\xc3\xa4x \xe2\x94\x80\xe2\x82\xac\xf0\x9d\x84\x9e",
     {0, 6}},
    {"utf8_wraps_like_ascii",
     3,
     3,
     "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4",
     "\xc3\xa4\xc3\xa4\xc3\xa4\n\xc3\xa4",
     {1, 1}},
    {"bad_utf8_is_replaced",
     5,
     20,
     "a\xff"
     "b\xc3z\xc0\xaf\xed\xa0\x80",
     "a\xef\xbf\xbd"
     "b\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
     {0, 8}},
    {"c1_controls_show_nothing",
     5,
     20,
     "a\xc2\x85"
     "b",
     "ab",
     {0, 2}},
    {"ignored_sequences",
     5,
     20,
     "\x1b[?25la\x1b[?25h\x1b]0;title\x07"
     "b\x1b(Bc\x1b=\x1b[>4;1m\x1b[4 qd",
     "abcd",
     {0, 4}},
    {"reset",
     5,
     20,
     "abc\r\ndef\x1b"
     "cx",
     "x",
     {0, 1}},
    {"cha_and_vpa", 5, 20, "abc\x1b[2Gx\x1b[3dy", "axc\n\n  y", {2, 3}},
    {"insert_and_delete_chars",
     5,
     20,
     "abcdef\x1b[1;2H\x1b[2@\x1b[2;1Habcdef\x1b[2;2H\x1b[2P",
     "a  bcdef\nadef",
     {1, 1}},
    {"erase_chars", 5, 20, "abcd\x1b[1;2H\x1b[2X", "a  d", {0, 1}},
    {"insert_and_delete_lines", 5, 20, "a\r\nb\r\nc\x1b[2;1H\x1b[L\x1b[1;1H\x1b[M", "\nb\nc", {0, 0}},
    {"scroll_region", 4, 10, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3;1H\n", "a\nc\n\nd", {2, 0}},
    {"reverse_index_at_top", 3, 10, "a\r\nb\x1b[H\x1bMz", "z\na\nb", {0, 1}},
    {"repeat", 5, 20, "a\x1b[3b", "aaaa", {0, 4}},
    {"save_restore_cursor",
     5,
     20,
     "ab\x1b"
     "7\x1b[3;3Hx\x1b"
     "8y\x1b[s\x1b[5;1Hz\x1b[uw",
     "abyw\n\n  x\n\nz",
     {0, 4}},
    {"alternate_screen", 5, 20, "main\x1b[?1049h\x1b[H\x1b[2Jalt\x1b[?1049lX", "mainX", {0, 5}},
};

// GoogleTest finds this by argument type and shows the case by its name in messages; otherwise it
// would dump the bytes of the struct.
void PrintTo(const screen_case& c, std::ostream* os) { *os << c.name; }

class screen_table : public testing::TestWithParam<screen_case> {};

TEST_P(screen_table, gives_the_screen)
{
    const screen_case& c = GetParam();
    screen_model whole(c.rows, c.cols);
    whole.feed(c.bytes);
    EXPECT_EQ(whole.text(), c.text);
    EXPECT_EQ(whole.cursor(), c.cursor);

    // A terminal gets the bytes in whatever pieces the program's writes
    // make: a sequence or a character cut in two must come out the same.
    screen_model bytewise(c.rows, c.cols);
    // The view points at the loop variable, which is gone after each pass, so feed has to keep an
    // unfinished sequence itself.
    for (char b : c.bytes)
        bytewise.feed(std::string_view(&b, 1));
    // lines() keeps the blank rows at the bottom that text() drops, so the two screens are
    // compared row for row.
    EXPECT_EQ(bytewise.lines(), whole.lines());
    EXPECT_EQ(bytewise.cursor(), whole.cursor());
}

INSTANTIATE_TEST_SUITE_P(cases, screen_table, testing::ValuesIn(screen_cases),
                         [](const testing::TestParamInfo<screen_case>& i) {
                             // The case's name replaces the running number GoogleTest would use,
                             // so one case can be picked with a filter.
                             return std::string(i.param.name);
                         });

TEST(screen_model, lines_are_every_row_with_trailing_blanks_cut)
{
    screen_model s(3, 10);
    s.feed("a  \r\n\r\n  b");
    EXPECT_EQ(s.lines(), (std::vector<std::string>{"a", "", "  b"}));
    EXPECT_EQ(s.line(1), "");
    // Row 7 lies beyond the three rows; that gives an empty string, not an error.
    EXPECT_EQ(s.line(7), "");
}

struct colour_case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<int, int>> cells;  // colours of row 0 from column 0 on
};

// Bold adds 60 to a basic foreground, so 32 shows as 92 until code 22 brings it back. The 38 and
// 48 forms must swallow their arguments: in 38;5;4;34 the 4 is skipped, and the 34 after it sets
// the colour again. In the last case the erase fills the row with background 44; the q, written
// after the reset, has the default colours, and the cells beside it keep 44.
const colour_case colour_cases[] = {
    {"default", "ab", {{39, 49}, {39, 49}}},
    {"fg_bg_and_reset", "\x1b[31;44mR\x1b[0mN\x1b[mM", {{31, 44}, {39, 49}, {39, 49}}},
    {"bold_is_bright_until_22",
     "\x1b[1;32mB\x1b[22mn\x1b[1mb\x1b[0mx",
     {{92, 49}, {32, 49}, {92, 49}, {39, 49}}},
    {"bright_codes", "\x1b[95;103mX\x1b[90;100mY", {{95, 103}, {90, 100}}},
    {"default_fg_and_bg", "\x1b[33;41ma\x1b[39mb\x1b[49mc", {{33, 41}, {39, 41}, {39, 49}}},
    {"extended_colours_skip_their_arguments",
     "\x1b[38;5;1;48;2;1;2;3mz\x1b[38;5;4;34mw",
     {{39, 49}, {34, 49}}},
    {"erase_takes_background", "\x1b[44m\x1b[2J\x1b[0mq", {{39, 49}, {39, 44}, {39, 44}}},
};

void PrintTo(const colour_case& c, std::ostream* os) { *os << c.name; }

class colour_table : public testing::TestWithParam<colour_case> {};

TEST_P(colour_table, gives_the_colours)
{
    screen_model s(5, 20);
    s.feed(GetParam().bytes);
    // Checks only as many columns as the case lists; the characters in them are not compared here.
    for (size_t col = 0; col < GetParam().cells.size(); ++col)
        EXPECT_EQ(s.colours(0, int(col)), GetParam().cells[col]) << "column " << col;
}

INSTANTIATE_TEST_SUITE_P(cases, colour_table, testing::ValuesIn(colour_cases),
                         [](const testing::TestParamInfo<colour_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(screen_model, reset_clears_colours_too)
{
    screen_model s(3, 10);
    s.feed("\x1b[31;42mab\x1b"
           "cx");
    // Cell 0 holds the x written after the reset, so cell 1, where the coloured b stood, is the
    // one that shows whether old cells were cleared.
    EXPECT_EQ(s.colours(0, 0), (std::pair{39, 49}));
    EXPECT_EQ(s.colours(0, 1), (std::pair{39, 49}));
    EXPECT_EQ(s.text(), "x");
}

// ---------------------------------------------------------------- pty_process

namespace {

// The script goes to the shell as one argument, so quotes and dollar signs in it are the shell's
// to interpret.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

}  // namespace

TEST(pty_process, converses_and_exits_with_its_code)
{
    pty_process p(sh("printf 'name? '; read x; echo \"got [$x]\"; exit 7"), {});
    ASSERT_TRUE(p.expect("name? ", 5s));
    // The Enter key sends a carriage return; the terminal turns it into the newline that the
    // shell's read waits for.
    p.send("abc\r");
    ASSERT_TRUE(p.expect("got [abc]", 5s)) << p.output();
    // The terminal echoed the typed line, and turned the program's \n into \r\n.
    EXPECT_NE(p.output().find("abc\r\ngot [abc]\r\n"), std::string::npos) << p.output();
    // The system hands out a child's exit status once, so the second call can only answer from a
    // status kept by the first.
    EXPECT_EQ(p.wait_exit(5s), 7);
    EXPECT_EQ(p.wait_exit(0ms), 7);  // asked again: the same answer
}

TEST(pty_process, runs_in_its_folder_size_and_environment)
{
    scratch_dir dir;
    // Set in the test's own environment so that unset_env has something to remove. The script's
    // ${...-unset} prints "unset" only for a variable that does not exist, not for an empty one.
    setenv("HARNESS_TEST_GONE", "still here", 1);
    run_options o;
    o.cwd = dir.path();
    o.rows = 30;
    o.cols = 100;
    o.env = {{"HARNESS_TEST_SET", "one two"}, {"PATH", std::string(getenv("PATH"))}};
    o.unset_env = {"HARNESS_TEST_GONE"};
    pty_process p(sh("echo \"dir=$(pwd)\"; echo \"set=$HARNESS_TEST_SET gone=${HARNESS_TEST_GONE-unset}\"; "
                     "echo \"size=$(stty size)\""),
                  o);
    ASSERT_EQ(p.wait_exit(5s), 0);
    const std::string& out = p.output();
    // The shell may print the folder with symbolic links resolved, so the expected path is
    // resolved too.
    EXPECT_NE(out.find("dir=" + fs::canonical(dir.path()).string() + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("set=one two gone=unset\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("size=30 100\r\n"), std::string::npos) << out;
    unsetenv("HARNESS_TEST_GONE");
}

TEST(pty_process, stderr_in_a_pipe_of_its_own_or_on_the_terminal)
{
    const std::string script = "echo out; echo err >&2; exit 0";
    {
        run_options o;
        o.separate_stderr = true;
        pty_process p(sh(script), o);
        ASSERT_EQ(p.wait_exit(5s), 0);
        // The exact comparison also shows that nothing from standard error reached the terminal.
        // Only the terminal turns \n into \r\n; the pipe below passes it on unchanged.
        EXPECT_EQ(p.output(), "out\r\n");
        EXPECT_EQ(p.err_output(), "err\n");
    }
    {
        pty_process p(sh(script), {});
        ASSERT_EQ(p.wait_exit(5s), 0);
        EXPECT_NE(p.output().find("err\r\n"), std::string::npos) << p.output();
        EXPECT_EQ(p.err_output(), "");
    }
}

TEST(pty_process, expect_looks_after_the_offset_and_times_out)
{
    // The sleep keeps the terminal open after the last line, so the false results below come from
    // the offset and the timeout, not from the terminal's end.
    pty_process p(sh("echo one; echo two; echo one; exec sleep 10"), {});
    ASSERT_TRUE(p.expect("two", 5s));
    size_t at = p.output().find("two");
    // The first "one" lies before the offset, so only the second can satisfy this.
    EXPECT_TRUE(p.expect("one", 5s, at));
    // One byte past the start of the only "two", no whole match is left.
    EXPECT_FALSE(p.expect("two", 200ms, at + 1));
    // An offset beyond everything read so far is allowed and finds nothing.
    EXPECT_FALSE(p.expect("one", 0ms, p.output().size() + 10));
}

TEST(pty_process, expect_gives_up_once_the_terminal_is_closed)
{
    pty_process p(sh("echo bye"), {});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.expect("never said", 20s));
    // It did not sit out the timeout: nothing can come once the program side is closed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // What arrived before the terminal closed is still there after expect has given up.
    EXPECT_NE(p.output().find("bye"), std::string::npos);
    // Typing at a terminal whose program has gone does not hang or fail.
    EXPECT_NO_THROW(p.send(std::string(100000, 'k')));
    EXPECT_EQ(p.wait_exit(5s), 0);
}

TEST(pty_process, a_signal_ends_it_with_128_plus_the_number)
{
    // With exec, sleep takes over the shell's process, so the signal reaches it directly and its
    // end is the one wait_exit reports: SIGTERM is 15, which gives 143.
    pty_process p(sh("echo ready; exec sleep 10"), {});
    ASSERT_TRUE(p.expect("ready", 5s));
    EXPECT_EQ(p.wait_exit(100ms), std::nullopt);  // still running: nothing yet
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(5s), 128 + SIGTERM);
}

TEST(pty_process, hang_up_sends_sighup_like_a_closed_window)
{
    pty_process p(sh("echo ready; exec sleep 10"), {});
    ASSERT_TRUE(p.expect("ready", 5s));
    // Closing the master side makes the kernel send SIGHUP to the session on the terminal, so
    // nothing is signalled by hand here.
    p.hang_up();
    EXPECT_EQ(p.wait_exit(5s), 128 + SIGHUP);
}

TEST(pty_process, after_hang_up_reads_fail)
{
    // A program that ignores SIGHUP finds its terminal gone when it reads.
    run_options o;
    // The script reports after its terminal is gone, so its message needs a pipe that outlives the
    // terminal.
    o.separate_stderr = true;
    pty_process p(sh("trap '' HUP; echo ready; read x; echo \"read=$? x=[$x]\" >&2; exit 0"), o);
    ASSERT_TRUE(p.expect("ready", 5s));
    p.hang_up();
    p.send("late\r");  // typed into a closed window: goes nowhere, and does not fail
    // Exit code 0 shows that the script went on past the hang-up and reached its end; a shell
    // killed by SIGHUP would give 129.
    EXPECT_EQ(p.wait_exit(5s), 0);
    std::string err = p.err_output();
    EXPECT_NE(err.find("read="), std::string::npos) << err;
    // read=0 would mean that a line was read; the failed read gives another status and leaves x
    // empty.
    EXPECT_EQ(err.find("read=0"), std::string::npos) << err;
    EXPECT_NE(err.find("x=[]"), std::string::npos) << err;
}

TEST(pty_process, terminal_modes_read_back)
{
    // Each read holds the script still, so the modes can be looked at before the next stty changes
    // them. The word printed after an stty tells that the change has been made.
    pty_process p(
        sh("echo start; read x; stty -icanon -echo; echo raw; read y; stty icanon echo; echo cooked"), {});
    ASSERT_TRUE(p.expect("start", 5s));
    EXPECT_TRUE(p.terminal_is_canonical_with_echo());
    p.send("\r");
    ASSERT_TRUE(p.expect("raw", 5s));
    EXPECT_FALSE(p.terminal_is_canonical_with_echo());
    // Turning off icanon and echo leaves the translation of carriage return to newline on, so the
    // same key still ends the read.
    p.send("\r");
    ASSERT_TRUE(p.expect("cooked", 5s));
    ASSERT_EQ(p.wait_exit(5s), 0);
    EXPECT_TRUE(p.terminal_is_canonical_with_echo());  // as the program left it
}

TEST(pty_process, modes_left_raw_are_seen_after_exit)
{
    // The program and its side of the terminal are gone when the modes are read, so the master
    // side must stay open after the exit.
    pty_process p(sh("stty -echo; exit 0"), {});
    ASSERT_EQ(p.wait_exit(5s), 0);
    EXPECT_FALSE(p.terminal_is_canonical_with_echo());
}

TEST(pty_process, much_output_never_holds_the_program_up)
{
    // Far more than a terminal buffers: wait_exit must read while it waits.
    pty_process p(sh("head -c 300000 /dev/zero | tr '\\0' x; exit 4"), {});
    EXPECT_EQ(p.wait_exit(10s), 4);
    // tr turns every zero byte into an x, so the exact count shows output lost or doubled,
    // including the last part, which may still be unread when the program ends.
    EXPECT_EQ(std::count(p.output().begin(), p.output().end(), 'x'), 300000);
}

TEST(pty_process, much_input_reaches_the_program)
{
    // More typed than the terminal takes at once, while the program echoes it back.
    std::string line(3000, 'k');
    // The loop prints the length of each line and ends only after the eighth, so exit code 0 needs
    // all eight to arrive: 8 x 3001 = 24008 typed bytes.
    pty_process p(sh("stty -icanon; n=0; while [ $n -lt 8 ]; do read x; echo \"${#x}\"; n=$((n+1)); done"),
                  {});
    for (int i = 0; i < 8; ++i)
        p.send(line + "\r");
    EXPECT_EQ(p.wait_exit(10s), 0);
    // The line ends on both sides keep 3000 from matching inside a longer number. A failure prints
    // only the first 200 bytes, as the echo is long.
    EXPECT_EQ(p.output().find("\r\n3000\r\n") != std::string::npos, true) << p.output().substr(0, 200);
}

TEST(pty_process, a_program_that_cannot_start_ends_with_127)
{
    pty_process p({"harness-test-no-such-program"}, {});
    EXPECT_EQ(p.wait_exit(5s), 127);
    // The message comes through the terminal of the new process: the process was made, and only
    // running the program in it failed.
    EXPECT_NE(p.output().find("cannot run"), std::string::npos) << p.output();
}

TEST(pty_process, going_away_kills_what_still_runs)
{
    pid_t pid;
    {
        // Started without a shell, so the pid is that of sleep itself.
        pty_process p({"sleep", "30"}, {});
        pid = p.pid();
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing; it only asks whether the process exists.
        EXPECT_EQ(kill(pid, 0), 0);
    }
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1);
    // A killed child that nobody has waited for still counts as existing, so ESRCH shows that the
    // destructor also reaped it.
    EXPECT_EQ(errno, ESRCH);
}

TEST(pty_process, screen_model_reads_what_it_drew)
{
    // The doubled backslashes leave \033 for the shell's printf to turn into the escape character.
    pty_process p(sh("printf '\\033[2J\\033[H\\033[1;34mtitle\\033[0m\\033[3;5Hbody\\n'; exit 0"), {});
    ASSERT_EQ(p.wait_exit(5s), 0);
    screen_model s(25, 80);
    s.feed(p.output());
    EXPECT_EQ(s.text(), "title\n\n    body");
    EXPECT_EQ(s.colours(0, 0), (std::pair{94, 49}));
    // The terminal puts a carriage return before the newline, so the cursor is at column 0. A bare
    // line feed after "body" would have left it at column 8.
    EXPECT_EQ(s.cursor(), (std::pair{3, 0}));
}

// ---------------------------------------------------------------- files

TEST(scratch_dir, is_fresh_and_goes_with_everything_in_it)
{
    // Keeps the path beyond the inner block, to look for the folder after its object has gone.
    fs::path kept;
    {
        scratch_dir a, b;
        kept = a.path();
        EXPECT_NE(a.path(), b.path());
        ASSERT_TRUE(fs::is_directory(a.path()));
        EXPECT_TRUE(fs::is_empty(a.path()));
        fs::create_directories(a / "sub" / "deeper");
        write_file(a / "sub" / "deeper" / "f", "x");
        // The length is given because the string starts with a zero byte, at which a plain C
        // string would end. The bytes must come back unchanged, with no text conversion.
        write_file(a / "g", std::string("\0\xff\n", 3));
        EXPECT_EQ(read_file(a / "g"), std::string("\0\xff\n", 3));
        write_file(a / "g", "shorter");
        // A second write replaces the whole file and does not add to it.
        EXPECT_EQ(read_file(a / "g"), "shorter");
    }
    EXPECT_FALSE(fs::exists(kept));
    scratch_dir c;
    EXPECT_THROW(read_file(c / "missing"), std::runtime_error);
    // write_file makes no missing parent folders; it throws.
    EXPECT_THROW(write_file(c / "no" / "such" / "folder", "x"), std::runtime_error);
}

TEST(scratch_dir, lives_under_tmpdir)
{
    scratch_dir base;
    const char* old = getenv("TMPDIR");
    // A copy, because setenv may invalidate the text getenv pointed to. After that, old serves
    // only to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    setenv("TMPDIR", base.path().c_str(), 1);
    {
        // The inner block removes this folder before base, its parent, goes and before TMPDIR is
        // put back.
        scratch_dir inner;
        EXPECT_EQ(inner.path().parent_path(), base.path());
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(build_paths, point_at_the_build)
{
    EXPECT_TRUE(fs::exists(source_dir() / "tests" / "support" / "harness.h"));
    EXPECT_EQ(run_dir(), fs::path(SHOW_RUN_DIR));
    EXPECT_EQ(tools_dir(), fs::path(SHOW_TOOLS_DIR));
    EXPECT_TRUE(fs::is_directory(run_dir()));
}

TEST(stage_show, copies_the_show_and_its_music)
{
    if (!fs::exists(run_dir() / "show") || !fs::exists(run_dir() / "variv.dat"))
        GTEST_SKIP() << "the run folder is not built yet";
    scratch_dir dir;
    stage_show(dir);
    EXPECT_EQ(read_file(dir / "show"), read_file(run_dir() / "show"));
    EXPECT_EQ(read_file(dir / "variv.dat"), read_file(run_dir() / "variv.dat"));
    // The copy is written as a new file, so it can be run only if stage_show carries the
    // permission bits over.
    EXPECT_EQ(access((dir / "show").c_str(), X_OK), 0);
}

// ---------------------------------------------------------------- xserver

namespace {

// A small X client of the test's own: one window, filled with a colour and
// a marker rectangle, listening for keys and the window manager's messages.
struct test_window {
    // Stays null when the display cannot be opened; w is then 0, which the tests check before they
    // use it.
    Display* d = nullptr;
    Window w = 0;
    Atom protocols = 0, delete_window = 0;

    // A mark of 0 means no marker, so pixel value 0 cannot be used for one. The constructor
    // returns only once the window is on the screen and drawn, and the tests rely on that when
    // they look for it right away.
    test_window(const std::string& display, int width, int height, unsigned long bg, unsigned long mark = 0,
                int x = 0, int y = 0)
    {
        d = XOpenDisplay(display.c_str());
        if (!d)
            return;
        int s = DefaultScreen(d);
        w = XCreateSimpleWindow(d, RootWindow(d, s), x, y, unsigned(width), unsigned(height), 0, 0, bg);
        // Chosen before the window is mapped, or the first Expose could be missed and the wait
        // below would not end.
        XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ExposureMask | StructureNotifyMask);
        protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, w, &delete_window, 1);
        XMapWindow(d, w);
        XEvent e;
        // What is drawn before the window is visible can be lost, so the marker waits for the
        // first Expose.
        do
            XWindowEvent(d, w, ExposureMask, &e);
        while (e.type != Expose);
        if (mark) {
            GC gc = XCreateGC(d, w, 0, nullptr);
            XSetForeground(d, gc, mark);
            // Covers columns 10 to 39 and rows 20 to 24; the capture tests check pixels at these
            // edges.
            XFillRectangle(d, w, gc, 10, 20, 30, 5);
            XFreeGC(d, gc);
        }
        // Waits until the server has carried everything out. The harness looks through another
        // connection, which could otherwise see the window without its marker.
        XSync(d, False);
    }
    ~test_window()
    {
        // Closing the connection also destroys the window on the server.
        if (d)
            XCloseDisplay(d);
    }

    // The next event of one of the types, within the time; Shift and the
    // other modifiers pressed along with a key are passed over.
    std::optional<XEvent> next(std::initializer_list<int> types, ms timeout = 3s)
    {
        // Fixed once, so events that are passed over do not extend the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Xlib may already have read events into its own queue, where poll on the socket
            // cannot see them, so the queue is emptied before each poll.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                // For "A" the Shift key goes down first, and its press would otherwise be taken
                // for the key's own.
                if ((e.type == KeyPress || e.type == KeyRelease) && IsModifierKey(XLookupKeysym(&e.xkey, 0)))
                    continue;
                // An event of another type is dropped for good, so callers must ask in the order
                // the events arrive: the press before its release.
                for (int t : types)
                    if (e.type == t)
                        return e;
            }
            auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            // The result is not needed: after an event, a timeout or an interruption the loop
            // looks at the queue and the clock again.
            poll(&p, 1, int(left));
        }
    }
};

unsigned long pixel_of(Display* d, uint16_t r, uint16_t g, uint16_t b)
{
    XColor c{};
    // X colours have 16 bits per channel. Multiplying by 257 repeats the byte, so 255 becomes
    // 65535 and 128 becomes 32896 (0x8080).
    c.red = uint16_t(r * 257), c.green = uint16_t(g * 257), c.blue = uint16_t(b * 257);
    // The server picks the pixel value, so this works with direct colours and with a palette,
    // where the value is an index.
    XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    return c.pixel;
}

}  // namespace

TEST(xserver, two_run_side_by_side_and_go_away)
{
    std::string first;
    int sock = -1;
    {
        xserver a(640, 480), b(640, 480);
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(b.ok());
        EXPECT_NE(a.display(), b.display());
        ASSERT_EQ(a.display().substr(0, 1), ":");
        for (const xserver* x : {&a, &b}) {
            Display* d = XOpenDisplay(x->display().c_str());
            ASSERT_NE(d, nullptr) << x->display();
            EXPECT_EQ(DisplayWidth(d, 0), 640);
            EXPECT_EQ(DefaultDepth(d, 0), 24);
            XCloseDisplay(d);
        }
        // A timeout of 0 still looks once, and with no window made yet the answer is 0.
        EXPECT_EQ(a.wait_for_window(0ms), 0u);
        EXPECT_EQ(a.window_size(), (std::pair{0, 0}));

        // A plain connection to the first server's socket, to see the server end.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Display ":N" listens on a socket file named X followed by N, so the colon is cut off.
        std::string path = "/tmp/.X11-unix/X" + a.display().substr(1);
        // One byte less than the array holds; the structure was zeroed, so the path always ends in
        // a zero byte.
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    pollfd p{sock, POLLIN, 0};
    // The block's end has destroyed both servers. The open connection reports that by waking poll;
    // recv then gives 0 for an orderly end or -1 for a broken one.
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    char c;
    EXPECT_LE(recv(sock, &c, 1, MSG_DONTWAIT), 0);  // end of stream: the server is gone
    close(sock);
}

TEST(xserver, finds_the_window_and_captures_it)
{
    xserver xs(800, 600);
    ASSERT_TRUE(xs.ok());
    Display* d = XOpenDisplay(xs.display().c_str());
    ASSERT_NE(d, nullptr);
    unsigned long teal = pixel_of(d, 0, 128, 128), orange = pixel_of(d, 255, 160, 16);
    test_window big(xs.display(), 400, 300, teal, orange);
    // A small window mapped later lies on top but is no show window.
    test_window small(xs.display(), 100, 50, orange, 0, 500, 400);
    ASSERT_NE(big.w, 0u);
    ASSERT_NE(small.w, 0u);

    // Both windows are already on the screen, since each constructor waited for its Expose, so
    // this tests the choice between them and not the timing.
    EXPECT_EQ(xs.wait_for_window(5s), big.w);
    EXPECT_EQ(xs.window(), big.w);
    EXPECT_EQ(xs.window_size(), (std::pair{400, 300}));

    // The picture has the window's size, not the 800 x 600 of the screen, so its last pixel is at
    // (399, 299).
    image img = xs.capture();
    ASSERT_EQ(img.width, 400);
    ASSERT_EQ(img.height, 300);
    EXPECT_EQ(img.at(399, 299), (rgb{0, 128, 128}));
    EXPECT_EQ(img.at(200, 0), (rgb{0, 128, 128}));
    EXPECT_EQ(img.at(10, 20), (rgb{255, 160, 16}));  // the marker's corners
    EXPECT_EQ(img.at(39, 24), (rgb{255, 160, 16}));
    EXPECT_EQ(img.at(40, 24), (rgb{0, 128, 128}));  // and just outside it
    EXPECT_EQ(img.at(39, 25), (rgb{0, 128, 128}));
    XCloseDisplay(d);
}

TEST(xserver, waits_for_a_window_that_comes_late)
{
    xserver xs(640, 480);
    ASSERT_TRUE(xs.ok());
    std::unique_ptr<test_window> w;
    // The window is made on a second thread because wait_for_window blocks this one. It starts 300
    // ms late, so the first look finds nothing.
    std::thread later([&] {
        std::this_thread::sleep_for(300ms);
        w = std::make_unique<test_window>(xs.display(), 640, 480, 0);
    });
    unsigned long found = xs.wait_for_window(5s);
    // w is written by the other thread and may be read only after the join.
    later.join();
    ASSERT_NE(w->w, 0u);
    EXPECT_EQ(found, w->w);
}

TEST(xserver, captures_the_root_when_there_is_no_window)
{
    xserver xs(320, 240);
    ASSERT_TRUE(xs.ok());
    // No window was waited for, so the root window is taken. Only the size is checked, not what
    // the root shows.
    image img = xs.capture();
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(img.height, 240);
    EXPECT_EQ(img.pixels.size(), size_t(320 * 240));
}

TEST(xserver, captures_an_indexed_colour_screen)
{
    xserver xs(640, 480, 8);
    ASSERT_TRUE(xs.ok());
    Display* d = XOpenDisplay(xs.display().c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DefaultDepth(d, 0), 8);
    // On an 8-bit screen these pixel values are palette indices, so capture must look their
    // colours up to give the same red, green and blue back. Pixel (15, 22) below lies inside the
    // marker.
    test_window w(xs.display(), 320, 200, pixel_of(d, 200, 40, 0), pixel_of(d, 0, 0, 255));
    ASSERT_EQ(xs.wait_for_window(5s), w.w);
    image img = xs.capture();
    ASSERT_EQ(img.width, 320);
    EXPECT_EQ(img.at(0, 0), (rgb{200, 40, 0}));
    EXPECT_EQ(img.at(15, 22), (rgb{0, 0, 255}));
    // Stays open until the picture is checked: the palette entries belong to this connection and
    // are freed with it.
    XCloseDisplay(d);
}

TEST(xserver, picture_written_as_png_reads_back_the_same)
{
    scratch_dir dir;
    image img;
    img.width = 7;
    img.height = 3;
    // The three channels run differently, so swapped channels, rows or columns would show. Pixel
    // 20, for example, is 240, 235 and 400 % 256 = 144.
    for (int i = 0; i < 21; ++i)
        img.pixels.push_back({uint8_t(i * 12), uint8_t(255 - i), uint8_t(i * i % 256)});
    ASSERT_TRUE(img.write_png(dir / "p.png"));
    // The eight bytes every PNG file begins with, so the file is a PNG whatever its name says.
    EXPECT_EQ(read_file(dir / "p.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    test_support::run_result back =
        test_support::run({"convert", (dir / "p.png").string(), (dir / "back.ppm").string()});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    std::string ppm = read_file(dir / "back.ppm");
    std::string header = "P6\n7 3\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    // 7 x 3 pixels of three bytes make 63.
    ASSERT_EQ(ppm.size(), header.size() + 63);
    for (int i = 0; i < 21; ++i) {
        // Three bytes per pixel follow the header, so pixel 2 starts 6 bytes after it.
        rgb c{uint8_t(ppm[header.size() + size_t(i) * 3]), uint8_t(ppm[header.size() + size_t(i) * 3 + 1]),
              uint8_t(ppm[header.size() + size_t(i) * 3 + 2])};
        EXPECT_EQ(c, img.pixels[size_t(i)]) << "pixel " << i;
    }
    EXPECT_FALSE(fs::exists(dir / "p.png.ppm"));  // no leftovers
    image empty;
    // A picture of 0 x 0 is refused before convert is started.
    EXPECT_FALSE(empty.write_png(dir / "empty.png"));
}

struct key_case {
    const char* name;
    // The symbol expected once the modifiers are applied, so "A" must give XK_A and not XK_a.
    KeySym sym;
    bool shift;
};

TEST(xserver, keys_arrive_as_press_and_release)
{
    xserver xs(640, 480);
    ASSERT_TRUE(xs.ok());
    test_window w(xs.display(), 640, 480, 0);
    ASSERT_EQ(xs.wait_for_window(5s), w.w);
    // The harness must hold Shift itself for the names that need it, here "A" and "exclam".
    const key_case keys[] = {
        {"a", XK_a, false},           {"A", XK_A, true},
        {"space", XK_space, false},   {"Escape", XK_Escape, false},
        {"Return", XK_Return, false}, {"exclam", XK_exclam, true},
    };
    for (const key_case& k : keys) {
        xs.send_key(k.name);
        auto press = w.next({KeyPress});
        ASSERT_TRUE(press) << k.name;
        EXPECT_EQ(press->xkey.window, w.w);
        char buf[8];
        KeySym sym = 0;
        // Works the symbol out from the key code together with the modifier state stored in the
        // event.
        XLookupString(&press->xkey, buf, sizeof buf, &sym, nullptr);
        EXPECT_EQ(sym, k.sym) << k.name;
        EXPECT_EQ((press->xkey.state & ShiftMask) != 0, k.shift) << k.name;
        auto release = w.next({KeyRelease});
        ASSERT_TRUE(release) << k.name;
        // The same key that went down must come up; for shifted keys, next() has passed over the
        // events of Shift itself.
        EXPECT_EQ(release->xkey.keycode, press->xkey.keycode) << k.name;
    }
    // A misspelt key name throws, so a test cannot go on as if the key had been pressed.
    EXPECT_THROW(xs.send_key("NoSuchKeyName"), std::invalid_argument);
}

TEST(xserver, close_window_sends_wm_delete_window)
{
    xserver xs(640, 480);
    ASSERT_TRUE(xs.ok());
    test_window w(xs.display(), 400, 300, 0);
    ASSERT_EQ(xs.wait_for_window(5s), w.w);
    xs.close_window();
    // Client messages need no event mask; they reach the window's owner in any case.
    auto e = w.next({ClientMessage});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->xclient.window, w.w);
    EXPECT_EQ(e->xclient.message_type, w.protocols);
    EXPECT_EQ(e->xclient.format, 32);
    // Atoms are numbers given out by the server, so those interned on this connection equal the
    // ones the harness gets on its own.
    EXPECT_EQ(Atom(e->xclient.data.l[0]), w.delete_window);
}

TEST(xserver, survives_its_window_going_away)
{
    xserver xs(640, 480);
    ASSERT_TRUE(xs.ok());
    {
        test_window w(xs.display(), 400, 300, 0);
        ASSERT_EQ(xs.wait_for_window(5s), w.w);
    }
    // The window is gone: every request about it fails quietly.
    image img = xs.capture();
    // The window was 400 wide; 640 shows that the root was taken in its place.
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(xs.window_size(), (std::pair{0, 0}));
    // These two calls return nothing to check. Getting past them is the test, since Xlib's default
    // error handler would end the whole process.
    xs.send_key("a");
    xs.close_window();
    EXPECT_EQ(xs.wait_for_window(100ms), 0u);
}

TEST(xserver, drives_an_allegro_window_like_the_shows)
{
    xserver xs;  // the default screen is the show's 640 x 480
    ASSERT_TRUE(xs.ok());
    run_options o;
    // Points the program at the private server instead of whatever display the tests were started
    // from.
    o.env = {{"DISPLAY", xs.display()}};
    pty_process p({ALLEGRO_WINDOW}, o);
    ASSERT_TRUE(p.expect("ready\r\n", 10s)) << p.output();
    ASSERT_NE(xs.wait_for_window(5s), 0u);
    EXPECT_EQ(xs.window_size(), (std::pair{640, 480}));

    // Allegro puts its picture on the window a little after drawing it.
    image img = xs.capture();
    // Takes pictures until the marker is seen at (105, 55) or five seconds are over. After a
    // timeout the last picture goes on to the checks below, which then say what is wrong.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !(img.width == 640 && img.height == 480 && img.at(105, 55) == rgb{0, 0, 255}) &&
         std::chrono::steady_clock::now() < deadline;
         img = xs.capture())
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 480);
    EXPECT_EQ(img.at(0, 0), (rgb{255, 0, 0}));
    EXPECT_EQ(img.at(639, 479), (rgb{255, 0, 0}));
    EXPECT_EQ(img.at(100, 50), (rgb{0, 0, 255}));
    // The rectangle includes both corners it was given, so (119, 59) is its last blue pixel and
    // column 120 is background again.
    EXPECT_EQ(img.at(119, 59), (rgb{0, 0, 255}));
    EXPECT_EQ(img.at(120, 59), (rgb{255, 0, 0}));

    // readkey() gives scan code << 8 | ASCII.
    xs.send_key("space");
    // The value behind this line is 75 * 256 + 32 = 19232; 32 is the ASCII code of the space.
    EXPECT_TRUE(p.expect("key 75 32\r\n", 3s)) << p.output();
    xs.send_key("A");
    // 65 is the capital A, 97 would be the small one, so Shift reached the program too.
    EXPECT_TRUE(p.expect("key 1 65\r\n", 3s)) << p.output();
    xs.send_key("Escape");
    EXPECT_TRUE(p.expect("key 59 27\r\n", 3s)) << p.output();

    xs.close_window();
    EXPECT_TRUE(p.expect("close button", 3s)) << p.output();
    // The program leaves its loop only through its close callback, so exit code 0 shows that it
    // ended by itself and was not killed.
    EXPECT_EQ(p.wait_exit(5s), 0);
}
