// The show from start-up to its end, in a real terminal and a real X server.
#include <gtest/gtest.h>

#include <csignal>

#include "show_run.h"
#include "exit_codes.h"

using namespace harness;

namespace {

// Everything written after the configuration screen's last clear.
std::string after_config(const std::string& out)
{
    // The cut is made at the first "--[ ", and that marker stays in the result. Without one the
    // result is empty, and the caller's search for an end of line fails.
    size_t banner = out.find("--[ ");
    if (banner == std::string::npos)
        return {};
    return out.substr(banner);
}

// The exit is awaited first, because temp.xm, the terminal and the final screen are settled only
// once the show has ended. A failed ASSERT here leaves this helper alone: the calling test goes on
// with its next line.
void expect_orderly_end(show_run& r, int code)
{
    auto exit_code = r.p->wait_exit(20s);
    ASSERT_TRUE(exit_code.has_value()) << "the show did not end";
    EXPECT_EQ(*exit_code, code) << r.p->err_output();
    EXPECT_FALSE(r.temp_xm_exists()) << "temp.xm left behind";
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo()) << "terminal not restored";
    auto lines = r.final_screen();
    // Guards lines[0] below, which must not be read from an empty screen.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], closing_line_utf8);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "") << "line " << i << " of the final screen";
}

TEST(show_start, console_texts_byte_for_byte)
{
    show_run r;
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    const std::string expected = "    Initializing MIDAS 'n' Stuff...\r\n"
                                 "    Loading music & graphics.....\r\n" +
        prompt_line;
    std::string texts = after_config(r.p->output());
    // The first line is split off because it is checked only by its start and one phrase, while
    // everything after its two-byte line end must match exactly.
    size_t eol = texts.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    const std::string banner = texts.substr(0, eol);
    // rfind with position 0 can match only at the very start, so 0 means "begins with".
    EXPECT_EQ(banner.rfind("--[ ", 0), 0u);
    EXPECT_NE(banner.find("Lakeside Pixels"), std::string::npos) << banner;
    EXPECT_EQ(texts.substr(eol + 2), expected);
    // Has to come before the Esc, since an orderly end removes the file.
    EXPECT_TRUE(r.temp_xm_exists()) << "temp.xm should be unpacked by the prompt";
    r.p->send("\033");
    expect_orderly_end(r, exit_orderly);
}

TEST(show_start, esc_at_the_prompt_stops_without_a_window)
{
    show_run r;
    ASSERT_TRUE(r.to_prompt());
    r.p->send("\033");
    expect_orderly_end(r, exit_orderly);
    EXPECT_EQ(r.x.wait_for_window(200ms), 0ul) << "a window was opened";
    EXPECT_EQ(r.p->err_output(), "");
}

struct start_end_case {
    const char* name;
    std::string start_key;  // typed at the prompt
    const char* end_with;   // "window", "terminal", "close", "sigterm"
    int code;
};

// googletest finds this by argument type and prints the case's name in messages instead of its raw
// bytes.
void PrintTo(const start_end_case& c, std::ostream* os) { *os << c.name; }

class show_keys : public ::testing::TestWithParam<start_end_case> {};

TEST_P(show_keys, start_and_end_the_show)
{
    const start_end_case& c = GetParam();
    show_run r;
    ASSERT_TRUE(r.to_prompt());
    ASSERT_TRUE(r.start(c.start_key)) << "no window after the key";
    // A cursor key's second byte is still waiting: it must not end the show.
    EXPECT_FALSE(r.p->wait_exit(1500ms).has_value()) << "the show ended by itself";
    // Copied to a std::string so that == compares the text, not pointers. A word that matches no
    // branch would send nothing, and the wait for the exit would run out after 20 s.
    const std::string e = c.end_with;
    if (e == "window")
        r.x.send_key("space");
    else if (e == "terminal")
        r.p->send("q");
    else if (e == "close")
        r.x.close_window();
    else if (e == "sigterm")
        r.p->signal(SIGTERM);
    else if (e == "sighup")
        r.p->signal(SIGHUP);
    expect_orderly_end(r, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    table, show_keys,
    ::testing::Values(start_end_case{"enter_then_window_key", "\r", "window", exit_orderly},
                      start_end_case{"space_then_terminal_key", " ", "terminal", exit_orderly},
                      start_end_case{"cursor_key_then_window_key", "\033[A", "window", exit_orderly},
                      start_end_case{"function_key_then_close_button", "\033OP", "close", exit_orderly},
                      start_end_case{"sigterm_during_the_show", "\r", "sigterm", exit_signal_base + SIGTERM},
                      start_end_case{"sighup_during_the_show", "\r", "sighup", exit_signal_base + SIGHUP}),
    [](const ::testing::TestParamInfo<start_end_case>& i) { return std::string(i.param.name); });

TEST(show_start, typed_ahead_keys_start_and_stop_at_once)
{
    show_run r;
    // Stops short of to_prompt() so that the keys are sent before the prompt has been awaited.
    ASSERT_TRUE(answer_config(*r.p));
    r.p->send("ab");  // before the prompt: one starts the show, one stops it
    ASSERT_TRUE(r.p->expect(prompt_line, 20s));
    expect_orderly_end(r, exit_orderly);
}

TEST(show_start, typed_ahead_esc_stops_before_the_window)
{
    show_run r;
    ASSERT_TRUE(answer_config(*r.p));
    r.p->send("\033");
    ASSERT_TRUE(r.p->expect(prompt_line, 20s));
    expect_orderly_end(r, exit_orderly);
    EXPECT_EQ(r.x.wait_for_window(200ms), 0ul);
}

TEST(show_start, signals_at_the_prompt_end_in_order)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // Each signal ends its show, so each needs a fresh one. A failed ASSERT in the loop skips
        // the signals that remain.
        show_run r;
        ASSERT_TRUE(r.to_prompt());
        r.p->signal(sig);
        expect_orderly_end(r, exit_signal_base + sig);
        EXPECT_EQ(r.x.wait_for_window(200ms), 0ul);
    }
}

TEST(show_start, arguments_change_nothing)
{
    show_run r({}, true, {"--help", "-x", "nonsense"});
    // Reaching the prompt shows that --help did not make the show print something and leave.
    ASSERT_TRUE(r.to_prompt());
    r.p->send("\033");
    expect_orderly_end(r, exit_orderly);
}

}  // namespace
