// The console layer in a real pseudo-terminal: what a key press turns into,
// what counts as a waiting keystroke, and the terminal's modes around a run.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "harness.h"

using namespace harness;

namespace {

std::string probe() { return std::string(SHOW_BINARY_DIR) + "/tests/console/console_probe"; }

// One row of the key table: the bytes typed at the terminal and the lines the probe must print for
// them. The struct is an aggregate filled by position, so a row that sets its own script must also
// give then, if only as "".
struct key_case {
    const char* name;
    std::string typed;
    // Lines are joined by \r\n although the probe prints \n, because the pseudo-terminal turns
    // each newline into that pair on output.
    std::string expected;   // the probe's lines for its script
    std::string then = "";  // typed a moment later
    // Two reads by default, since a special key comes out as two codes, a lead byte and a scan
    // code.
    std::string script = "gg";
};

// GoogleTest finds this by overload and prints the row's name in place of its raw contents.
void PrintTo(const key_case& c, std::ostream* os) { *os << c.name; }

class console_keys : public ::testing::TestWithParam<key_case> {};

TEST_P(console_keys, come_out_as_dos_codes)
{
    const key_case& c = GetParam();
    run_options o;
    o.env = {{"LC_ALL", "C.UTF-8"}};  // as in a terminal of today
    pty_process p({probe(), c.script}, o);
    // The probe prints ready only after console_open(), so nothing is typed before the console
    // layer is set up.
    ASSERT_TRUE(p.expect("ready"));
    p.send(c.typed);
    // The pause keeps the two parts apart: Esc and k sent together would look like Alt k, as \033x
    // does for Alt x, while here they must give 1b and then 6b.
    if (!c.then.empty()) {
        p.drain(200ms);
        p.send(c.then);
    }
    ASSERT_TRUE(p.wait_exit(5s).has_value()) << p.output();
    EXPECT_NE(p.output().find(c.expected), std::string::npos) << c.name << ": " << p.output();
}

// Rows with a third read end in a plain q: its 71 must follow directly, which proves that the
// bytes before it were used up as one key. The euro sign, for example, is three bytes but gives
// just 00 00 before the 71.
INSTANTIATE_TEST_SUITE_P(
    table, console_keys,
    ::testing::Values(
        key_case{"letters", "ab", "g=61\r\ng=62"}, key_case{"enter gives 13", "\rx", "g=0d\r\ng=78"},
        key_case{"backspace gives 8", "\x7fx", "g=08\r\ng=78"},
        key_case{"cursor up", "\033[A", "g=e0\r\ng=48"},
        key_case{"cursor down, application mode", "\033OB", "g=e0\r\ng=50"},
        key_case{"cursor left with ctrl", "\033[1;5D", "g=e0\r\ng=4b"},
        key_case{"page down", "\033[6~", "g=e0\r\ng=51"}, key_case{"delete", "\033[3~", "g=e0\r\ng=53"},
        key_case{"F1", "\033OP", "g=00\r\ng=3b"}, key_case{"F5", "\033[15~", "g=00\r\ng=3f"},
        key_case{"F10", "\033[21~", "g=00\r\ng=44"}, key_case{"F12", "\033[24~", "g=e0\r\ng=86"},
        key_case{"linux console F2", "\033[[B", "g=00\r\ng=3c"},
        key_case{"a lone Esc, then a key", "\033", "g=1b\r\ng=6b", "k"},
        key_case{"Esc twice is Esc twice", "\033\033", "g=1b\r\ng=1b"},
        key_case{"a umlaut is one key in code page 437", "\xc3\xa4x", "g=84\r\ng=78"},
        key_case{"a umlaut leaves no keystroke waiting", "\xc3\xa4", "g=84\r\nk=0", "", "gk"},
        key_case{"a character beyond code page 437 is one key", "\xe2\x82\xacq", "g=00\r\ng=00\r\ng=71", "",
                 "ggg"},
        key_case{"Alt x", "\033xq", "g=00\r\ng=2d\r\ng=71", "", "ggg"},
        key_case{"Alt x leaves no keystroke waiting", "\033x", "g=00\r\nk=0", "", "gk"},
        key_case{"Alt shift X", "\033X", "g=00\r\ng=2d"}, key_case{"Alt 1", "\0331", "g=00\r\ng=78"},
        key_case{"Alt enter", "\033\r", "g=00\r\ng=1c"},
        key_case{"Alt a umlaut", "\033\xc3\xa4q", "g=00\r\ng=00\r\ng=71", "", "ggg"},
        key_case{"Alt cursor up", "\033\033[A", "g=e0\r\ng=48"},
        key_case{"an unknown sequence is one key", "\033[99~q", "g=00\r\ng=00\r\ng=71", "", "ggg"},
        key_case{"an unknown final byte is one key", "\033[1;5Xq", "g=00\r\ng=00\r\ng=71", "", "ggg"},
        key_case{"a sequence cut off is one key", "\033[1;", "g=00\r\ng=00\r\ng=71", "q", "ggg"}),
    [](const ::testing::TestParamInfo<key_case>& i) {
        std::string n = i.param.name;
        // Test names may hold only letters, digits and underscores and must differ within the
        // suite, so two rows must not become equal here: "Alt x" turns into Alt_x.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(console, second_byte_of_a_code_is_no_waiting_keystroke)
{
    // getch takes the lead byte; the scan code still waits, but kbhit says
    // no keystroke is waiting until a real one comes.
    pty_process p({probe(), "gkdkgk"}, {});
    ASSERT_TRUE(p.expect("ready"));
    p.send("\033[A");
    // Typing z only after k=0 ensures the first kbhit ran with just the scan code pending. The
    // probe's 300 ms delay then lets z arrive before the second kbhit; the pending 48 is still
    // read ahead of z, which the last k=1 reports.
    ASSERT_TRUE(p.expect("k=0"));
    p.send("z");
    ASSERT_TRUE(p.wait_exit(5s).has_value());
    EXPECT_NE(p.output().find("g=e0\r\nk=0\r\nd\r\nk=1\r\ng=48\r\nk=1"), std::string::npos) << p.output();
}

TEST(console, typed_ahead_keys_wait_unechoed)
{
    // The delay comes first so that both keys are already there when kbhit looks.
    pty_process p({probe(), "dkgg"}, {});
    ASSERT_TRUE(p.expect("ready"));
    p.send("qw");
    ASSERT_TRUE(p.wait_exit(5s).has_value());
    const std::string& out = p.output();
    EXPECT_NE(out.find("k=1\r\ng=71\r\ng=77"), std::string::npos) << out;
    // The probe prints keys only as hex, so the letters qw can appear in the output only by echo.
    EXPECT_EQ(out.find("qw"), std::string::npos) << "keys were echoed: " << out;
}

TEST(console, end_of_input_counts_as_esc_and_as_a_keystroke)
{
    // Standard input a file that is already at its end.
    scratch_dir dir;
    write_file(dir / "empty", "");
    // The shell redirects input alone; output still goes to the terminal, hence \r\n below.
    pty_process p({"/bin/sh", "-c", probe() + " kg < " + (dir / "empty").string()}, {});
    ASSERT_TRUE(p.wait_exit(5s).has_value());
    EXPECT_NE(p.output().find("k=1\r\ng=1b"), std::string::npos) << p.output();
}

TEST(console, terminal_modes_are_restored_on_every_way_out)
{
    struct way_out {
        const char* script;
        int sig;
    };
    // A normal end, then two signals that arrive while the probe waits in getch.
    for (way_out w : {way_out{"d", 0}, way_out{"g", SIGTERM}, way_out{"g", SIGSEGV}}) {
        pty_process p({probe(), w.script}, {});
        ASSERT_TRUE(p.expect("ready"));
        // For the script d this look has to fall within the 300 ms the probe still runs.
        EXPECT_FALSE(p.terminal_is_canonical_with_echo()) << "raw while running";
        if (w.sig)
            p.signal(w.sig);
        auto code = p.wait_exit(5s);
        ASSERT_TRUE(code.has_value()) << w.script;
        // A crash must still be reported as one after the modes are put back: 128 + 11 = 139 on
        // Linux.
        if (w.sig == SIGSEGV) {
            EXPECT_EQ(*code, 128 + SIGSEGV);
        }
        EXPECT_TRUE(p.terminal_is_canonical_with_echo()) << "after signal " << w.sig;
    }
}

TEST(console, a_stop_signal_ends_a_key_wait_as_esc)
{
    pty_process p({probe(), "gs"}, {});
    ASSERT_TRUE(p.expect("ready"));
    // Gives the probe time to get from its ready line into getch, so the signal interrupts a wait.
    p.drain(100ms);
    p.signal(SIGINT);
    ASSERT_TRUE(p.wait_exit(5s).has_value());
    // The second line shows that the program runs on after the wait and can ask which signal came;
    // SIGINT is 2.
    EXPECT_NE(p.output().find("g=1b\r\nsignal=2"), std::string::npos) << p.output();
}

TEST(console, code_page_437_text_is_converted_for_the_console)
{
    struct charset_case {
        const char* lang;
        std::string expected;
    };
    // Byte 84 is a umlaut in code page 437: it becomes c3 a4 in UTF-8, and a question mark in the
    // C locale, which has no such letter.
    for (const charset_case& c :
         {charset_case{"C.UTF-8", "p\xc3\xa4\xc3\xa4siv\xc3\xa4t"}, charset_case{"C", "p??siv?t"}}) {
        run_options o;
        o.env = {{"LC_ALL", c.lang}};
        pty_process p({probe(), "c"}, o);
        ASSERT_TRUE(p.wait_exit(5s).has_value());
        EXPECT_NE(p.output().find(c.expected), std::string::npos) << c.lang << ": " << p.output();
    }
}

}  // namespace
