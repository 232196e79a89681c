// The configuration screen, driven by keys in a pseudo-terminal of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness.h"
#include "sound_config.h"

namespace {

using namespace harness;

// Starts the probe program in a pseudo-terminal, types keys at it and checks both the picture it
// draws and the settings it reports on stderr once the menu has ended. Output goes from the
// pty_process through probe::update() into a screen_model, so a check of the screen sees only what
// has been fed to it by then. key() sends one key and waits for the redraw, while sending through
// p directly types ahead or leaves the menu. result() waits for the program to exit, so something
// that ends the menu has to come first.
constexpr std::string_view up = "\033[A", down = "\033[B", enter = "\r", esc = "\033";

struct probe {
    pty_process p;
    screen_model screen;
    // Bytes of p.output() already given to the screen. The output only grows, and feeding a part
    // twice would replay its cursor moves and text over the present picture.
    size_t fed = 0;

    // stderr is kept apart from the terminal, so the probe's report never lands on the modelled
    // screen and result() can read it by itself. The model gets the same size as the terminal, or
    // the program's cursor positions would not fit it.
    explicit probe(int rows = 25, int cols = 80, std::map<std::string, std::string> env = {})
        : p({CONFIG_PROBE},
            run_options{.cwd = {},
                        .env = std::move(env),
                        .unset_env = {},
                        .rows = rows,
                        .cols = cols,
                        .separate_stderr = true}),
          screen(rows, cols)
    {}

    void update()
    {
        if (p.output().size() > fed) {
            screen.feed(std::string_view(p.output()).substr(fed));
            fed = p.output().size();
        }
    }
    bool wait_for(const std::function<bool()>& shows, ms timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The condition is tried before the clock is looked at, so it is checked at least once
        // even with a timeout of zero.
        for (;;) {
            update();
            if (shows())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            p.drain(ms(20));
        }
    }
    bool shows(std::string_view text) const { return screen.text().find(text) != std::string::npos; }
    // A key, then the screen once it has been drawn again.
    void key(std::string_view k)
    {
        // Taken before the key is sent, so that even an immediate answer counts as new output.
        const size_t before = p.output().size();
        p.send(k);
        // A key that draws nothing costs the full 5 s here and is not reported as a failure. The
        // wait also keeps a lone Esc apart from a following arrow key, whose sequence starts with
        // the same byte.
        wait_for([&] { return p.output().size() > before; });
        // The first new bytes may be only part of the redraw; this gives the rest time to come.
        p.drain(ms(30));
        update();
    }
    std::string line_with(std::string_view text) const
    {
        // The topmost match wins, and an empty string means that no row holds the text.
        for (const auto& l : screen.lines())
            if (l.find(text) != std::string::npos)
                return l;
        return "";
    }
    // What the program printed after the menu, once it has finished.
    std::string result()
    {
        const auto code = p.wait_exit(10s);
        // A program still running after 10 s gives no exit code, which is unequal to 0 and so
        // fails here too.
        EXPECT_EQ(code, 0);
        return p.err_output();
    }
};

TEST(config_screen, shows_the_current_configuration_and_its_lists)
{
    probe pr;
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("-- Accept"); })) << pr.screen.text();
    for (const char* text : {"Current Configuration", "Sound Card:", "Sound quality:", "Output mode:",
                             "-- Accept", "44100 Hz, linear interpolation", "16-bit stereo"})
        EXPECT_TRUE(pr.shows(text)) << text;
    // The marker starts on the card line.
    EXPECT_EQ(pr.line_with("Sound Card:").rfind("  > ", 0), 0u);

    pr.key(down);
    pr.key(enter);  // the quality list
    for (const char* q :
         {"48000 Hz, spline interpolation", "22050 Hz, linear interpolation", "11025 Hz, no interpolation"})
        EXPECT_TRUE(pr.shows(q)) << q;
    // The frame and marker in front tell the open list's line from the quality shown in the menu
    // itself.
    EXPECT_NE(pr.line_with("| > 44100 Hz, linear interpolation"), "") << pr.screen.text();
    pr.key(esc);
    pr.key(down);
    pr.key(enter);  // the mode list
    for (const char* m : {"16-bit mono", "8-bit stereo", "8-bit mono"})
        EXPECT_TRUE(pr.shows(m)) << m;
    pr.key(esc);
    // From the mode line, two steps up pass quality and reach the card line.
    pr.key(up);
    pr.key(up);
    pr.key(enter);  // the card list
    for (const char* c : {"No Sound", "Disk file", "Dummy (silent)"})
        EXPECT_TRUE(pr.shows(c)) << c;
    pr.key(esc);
    // The first Esc closed the list; this one leaves the menu without accepting.
    pr.key(esc);
    const std::string r = pr.result();
    EXPECT_NE(r.find("accepted: 0"), std::string::npos) << r;
}

TEST(config_screen, picks_no_sound_quality_and_mode_then_accepts)
{
    probe pr;
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("-- Accept"); }));
    // Typed ahead in one go: the menu takes every key in turn and none is lost.
    std::string keys;
    keys += enter;  // open the card list
    // Twelve steps reach the end of a list of up to 13 cards from any starting line, provided the
    // marker stops at the last entry instead of wrapping round.
    for (int i = 0; i < 12; i++)
        keys += down;  // "No Sound" is the last one
    keys += enter;
    keys += down;  // quality
    keys += enter;
    keys += down;  // 44100 -> 22050
    keys += enter;
    keys += down;  // mode
    keys += enter;
    // With the one above, three steps: 16-bit stereo to 16-bit mono, to 8-bit stereo, to 8-bit
    // mono.
    keys += down;
    keys += down;
    keys += down;  // 8-bit mono
    keys += enter;
    keys += down;  // -- Accept
    keys += enter;
    // The probe reads this key after the menu and reports its code, 120; had the menu swallowed it
    // or flushed the input, the report would say -1.
    keys += "x";  // meant for whatever comes after the menu
    pr.p.send(keys);
    const std::string r = pr.result();
    EXPECT_NE(
        r.find("accepted: 1\ncard: No Sound\nquality: 22050 Hz, linear interpolation\nmode: 8-bit mono\n"
               "next key: 120\n"),
        std::string::npos)
        << r;
}

TEST(config_screen, esc_leaves_and_the_choices_made_stay)
{
    probe pr;
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("-- Accept"); }));
    pr.key(down);
    pr.key(down);
    pr.key(enter);
    pr.key(down);
    pr.key(enter);  // 16-bit mono taken
    EXPECT_NE(pr.line_with("Output mode:").find("16-bit mono"), std::string::npos) << pr.screen.text();
    pr.key(up);
    pr.key(enter);
    pr.key(down);
    pr.key(esc);  // the quality list closed without taking 22050
    EXPECT_NE(pr.line_with("Sound quality:").find("44100"), std::string::npos) << pr.screen.text();
    pr.key(esc);
    const std::string r = pr.result();
    EXPECT_NE(r.find("accepted: 0"), std::string::npos) << r;
    // Leaving with Esc reports "accepted: 0", yet the mode taken earlier stays in force; only the
    // choice in the closed list is dropped.
    EXPECT_NE(r.find("quality: 44100 Hz, linear interpolation\nmode: 16-bit mono"), std::string::npos) << r;
}

TEST(config_screen, a_closed_terminal_leaves_the_menu)
{
    probe pr;
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("-- Accept"); }));
    pr.key(enter);  // even with a list open
    pr.p.hang_up();
    // The report still arrives because stderr is not the terminal that was hung up, and the exit
    // code must be 0, so being killed by the hang-up signal would fail.
    const std::string r = pr.result();
    EXPECT_NE(r.find("accepted: 0"), std::string::npos) << r;
}

TEST(config_screen, ends_on_a_blank_grey_on_black_screen_cursor_top_left)
{
    probe pr;
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("-- Accept"); }));
    pr.key(enter);
    pr.key(esc);
    pr.p.send(esc);
    pr.result();
    // result() does not touch the screen model, so the last bytes, which clear the screen, are fed
    // here.
    pr.update();
    EXPECT_EQ(pr.screen.text(), "");
    EXPECT_EQ(pr.screen.cursor(), std::make_pair(0, 0));
    // A sample of 35 cells: rows 0 to 24 in steps of 6, columns 0 to 78 in steps of 13.
    for (int r = 0; r < 25; r += 6) {
        for (int c = 0; c < 80; c += 13)
            EXPECT_EQ(pr.screen.colours(r, c), std::make_pair(39, 49)) << r << "," << c;
    }
    // The sequence that leaves it so: attributes reset, screen erased, cursor home.
    EXPECT_NE(pr.p.output().rfind("\033[0m\033[2J\033[H"), std::string::npos);
}

TEST(config_screen, keeps_to_the_top_left_80x25_of_a_large_terminal)
{
    probe pr(40, 132);
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("-- Accept"); }));
    pr.key(enter);
    const auto lines = pr.screen.lines();
    for (size_t r = 0; r < lines.size(); r++) {
        if (r >= 25) {
            EXPECT_EQ(lines[r], "") << "row " << r;
        }
        EXPECT_LE(lines[r].size(), 80u) << "row " << r;
    }
    pr.p.send(esc);
    pr.p.send(esc);
    pr.result();
}

TEST(config_screen, a_small_terminal_keeps_the_chosen_line_in_sight)
{
    probe pr(10, 50);
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("Sound Card:"); }));
    pr.key(enter);  // the card list, which runs below row 10
    for (int i = 0; i < 12; i++)
        pr.key(down);
    // The last card is chosen, and the screen has scrolled to it.
    EXPECT_NE(pr.line_with("| > No Sound"), "") << pr.screen.text();
    // The terminal's cursor must also stand on the chosen row, not merely somewhere on the screen.
    EXPECT_EQ(pr.screen.line(pr.screen.cursor().first).find("> No Sound") != std::string::npos, true)
        << pr.screen.text();
    for (const auto& l : pr.screen.lines())
        EXPECT_LT(l.size(), 50u);
    pr.key(enter);
    pr.key(down);
    pr.key(down);
    pr.key(down);
    EXPECT_NE(pr.line_with("> -- Accept"), "") << pr.screen.text();
    pr.p.send(enter);
    const std::string r = pr.result();
    EXPECT_NE(r.find("accepted: 1\ncard: No Sound"), std::string::npos) << r;
}

// The picture from a point of the output on, on a screen of its own.
screen_model picture_from(const std::string& output, size_t from)
{
    // Starting from a blank screen, only what was drawn after the offset can appear, so a line
    // left over from an earlier picture cannot satisfy a check.
    screen_model s(25, 80);
    s.feed(std::string_view(output).substr(from));
    return s;
}

TEST(config_screen, is_drawn_again_when_the_terminal_grows)
{
    probe pr(10, 50);
    ASSERT_TRUE(pr.wait_for([&] { return pr.shows("Sound Card:"); }));
    pr.p.drain(100ms);
    // The check after the resize proves something only if this text has not been written before.
    ASSERT_EQ(pr.p.output().find("Up/Down: move"), std::string::npos)
        << "the help line was in sight at 10 rows";
    const size_t before = pr.p.output().size();
    pr.p.resize(25, 80);
    ASSERT_TRUE(pr.p.expect("Up/Down: move", 5s, before)) << "no redraw without a key";
    pr.p.drain(100ms);
    const screen_model after = picture_from(pr.p.output(), before);
    // Rows count from 0, so the title is on the third row and the help line on the last of the 25.
    EXPECT_EQ(after.line(2), "  Current Configuration");
    EXPECT_NE(after.line(24).find("Up/Down: move"), std::string::npos) << after.text();
    pr.p.send(esc);
    pr.result();
}

TEST(config_screen, ctrl_z_and_fg_in_a_shell_give_back_the_keys_and_the_picture)
{
    // A real interactive shell with job control, as a person runs the show.
    run_options o;
    // A fixed prompt to wait for; bash is started without its startup files, which could change
    // it.
    o.env = {{"PS1", "prompt$ "}, {"HOME", "/"}};
    pty_process sh({"/bin/bash", "--norc", "--noprofile", "-i"}, o);
    ASSERT_TRUE(sh.expect("prompt$ ", 10s)) << sh.output();
    sh.send(std::string(CONFIG_PROBE) + "\r");
    ASSERT_TRUE(sh.expect("-- Accept", 10s)) << sh.output();
    sh.drain(100ms);
    EXPECT_FALSE(sh.terminal_is_canonical_with_echo()) << "keys echo on the menu";

    // The prompt and the menu are both in the output already, so each later wait searches only
    // from an offset taken before the key is sent.
    size_t from = sh.output().size();
    sh.send("\x1a");  // Ctrl-Z
    ASSERT_TRUE(sh.expect("prompt$ ", 10s, from)) << sh.output();
    sh.drain(100ms);

    from = sh.output().size();
    sh.send("fg\r");
    ASSERT_TRUE(sh.expect("-- Accept", 10s, from)) << "no redraw after fg: " << sh.output().substr(from);
    sh.drain(200ms);
    EXPECT_FALSE(sh.terminal_is_canonical_with_echo()) << "the menu would wait for Enter and echo keys";
    // This stretch also holds the shell's echo of "fg", so the title lands on its row only if the
    // menu places its picture afresh instead of writing on from the cursor.
    const screen_model after = picture_from(sh.output(), from);
    EXPECT_EQ(after.line(2), "  Current Configuration") << after.text();

    // One key, without Enter, acts at once and is not echoed.
    from = sh.output().size();
    sh.send(std::string(down));
    ASSERT_TRUE(sh.expect("> Sound quality:", 5s, from)) << sh.output().substr(from);
    // A terminal that echoes control characters shows the Esc of the arrow key as "^[".
    EXPECT_EQ(sh.output().find("^[[B", from), std::string::npos) << "the key was echoed";
    sh.send(std::string(esc));
    ASSERT_TRUE(sh.expect("prompt$ ", 10s, from)) << sh.output().substr(from);
    sh.send("exit\r");
    // Only the shell's end matters here, not its exit code.
    EXPECT_TRUE(sh.wait_exit(10s).has_value());
}

TEST(answer_config, picks_any_card_it_is_asked_for)
{
    for (const char* card : {"No Sound", "Dummy (silent)", "Disk file"}) {
        // A new program for each card, since the probe ends after one pass through the menu.
        probe pr;
        ASSERT_TRUE(answer_config(pr.p, card)) << card << "\n" << pr.screen.text();
        const std::string r = pr.result();
        // The newline after the name makes the whole card name match, not just its beginning.
        EXPECT_NE(r.find(std::string("accepted: 1\ncard: ") + card + "\n"), std::string::npos) << r;
    }
}

TEST(answer_config, fails_for_a_card_not_offered)
{
    probe pr;
    EXPECT_FALSE(answer_config(pr.p, "Gravis Ultrasound", 5s));
}

}  // namespace
