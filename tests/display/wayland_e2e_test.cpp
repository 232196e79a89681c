// The show on a Wayland desktop without X: a real compositor (Debian's
// weston) of the test's own, on its X11 back end inside a private Xvfb,
// which only weston is given. The show gets WAYLAND_DISPLAY alone, runs on
// SDL's Wayland video, and its window is seen through weston's output.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "compositor.h"
#include "exit_codes.h"
#include "scene_watch.h"
#include "show_run.h"

using namespace harness;

namespace {

using steady = std::chrono::steady_clock;

constexpr int output_w = 1600, output_h = 900;

// The show staged in a folder of its own and started on the compositor.
struct wayland_show {
    scratch_dir dir;
    std::unique_ptr<pty_process> p;
    explicit wayland_show(const compositor& c)
    {
        stage_show(dir);
        p = std::make_unique<pty_process>(std::vector<std::string>{(dir / "show").string()},
                                          c.client_options(dir));
    }
    bool to_prompt() { return answer_config(*p, "No Sound") && p->expect(prompt_line, 20s); }
    bool temp_xm_exists() const
    {
        return std::filesystem::exists(std::filesystem::symlink_status(dir / "temp.xm"));
    }
};

// How much of a column of weston's output is not black.
int lit_in_column(const image& img, int x)
{
    int n = 0;
    for (int y = 0; y < img.height; ++y) {
        const rgb c = img.at(x, y);
        n += c.r + c.g + c.b > 30;
    }
    return n;
}

constexpr int picture_x = (output_w - output_h * 4 / 3) / 2;

// The show fullscreen on weston's output: its 4:3 picture lit in the middle
// (1200x900 at x = 200), the bars on either side black, where weston's
// desktop would show otherwise.
bool fullscreen_picture(const image& img)
{
    return img.width == output_w && lit_in_column(img, output_w / 2) > output_h / 4 &&
        lit_in_column(img, picture_x + 10) > 0 && lit_in_column(img, picture_x / 2) == 0 &&
        lit_in_column(img, output_w - picture_x / 2) == 0;
}

// Waits until weston's output shows `wanted`; false after the timeout.
bool wait_for_output(compositor& c, bool (*wanted)(const image&), std::chrono::seconds timeout)
{
    const auto until = steady::now() + timeout;
    while (steady::now() < until) {
        if (wanted(c.x().capture()))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The show in a window: weston's desktop beside it.
bool windowed_picture(const image& img)
{
    return img.width == output_w && lit_in_column(img, picture_x / 2) > output_h / 2;
}

// Alt+Enter on the compositor's keyboard (weston's window has the X focus).
void alt_enter(xserver& x)
{
    const std::string cmd = "DISPLAY=" + x.display() + " xdotool key alt+Return";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(show_on_wayland, esc_at_the_prompt_ends_in_order)
{
    START_WESTON(weston, "x11-backend.so", output_w, output_h);
    wayland_show s(*weston);
    ASSERT_TRUE(s.to_prompt()) << s.p->output() << s.p->err_output();
    s.p->send("\033");
    const auto code = s.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly) << s.p->err_output();
    EXPECT_FALSE(s.temp_xm_exists());
    EXPECT_TRUE(s.p->terminal_is_canonical_with_echo());
}

// Fullscreen on weston's whole output, the picture 4:3 in its middle
// (1200x900 at x = 200) with black bars; Alt+Enter makes a window and back;
// a key pressed on the compositor's keyboard reaches the show and ends it.
TEST(show_on_wayland, fullscreen_four_by_three_alt_enter_and_a_key_end_it)
{
    START_WESTON(weston, "x11-backend.so", output_w, output_h);
    wayland_show s(*weston);
    ASSERT_TRUE(s.to_prompt()) << s.p->output() << s.p->err_output();
    ASSERT_NE(weston->x().wait_for_window(10s), 0u) << "weston's output window";
    s.p->send(" ");
    ASSERT_TRUE(wait_for_output(*weston, fullscreen_picture, 30s))
        << "the show's picture did not come up fullscreen, 4:3 between black bars\n"
        << s.p->err_output() << weston->log();
    alt_enter(weston->x());
    EXPECT_TRUE(wait_for_output(*weston, windowed_picture, 10s)) << "Alt+Enter made no window";
    alt_enter(weston->x());
    EXPECT_TRUE(wait_for_output(*weston, fullscreen_picture, 10s)) << "Alt+Enter again: not fullscreen";
    EXPECT_FALSE(s.p->wait_exit(10ms).has_value()) << "Alt+Enter ended the show: " << s.p->err_output();

    weston->x().send_key("space");
    const auto code = s.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "a key on the compositor's keyboard did not end the show";
    EXPECT_EQ(*code, exit_orderly) << s.p->err_output();
    EXPECT_FALSE(s.temp_xm_exists());
    EXPECT_TRUE(s.p->terminal_is_canonical_with_echo());
}

TEST(show_on_wayland, the_whole_show_plays_to_its_last_cue)
{
    START_WESTON(weston, "x11-backend.so", output_w, output_h);
    scene_watch watch(SHOW_BINARY_DIR "/assets/show.dat");
    ASSERT_TRUE(watch.ok());
    wayland_show s(*weston);
    ASSERT_TRUE(s.to_prompt()) << s.p->output() << s.p->err_output();
    ASSERT_NE(weston->x().wait_for_window(10s), 0u);
    s.p->send("\r");
    const watched_show w = watch_show(
        watch, [&] { return weston->x().capture(); }, *s.p);
    ASSERT_TRUE(w.code.has_value()) << "the show did not end by itself";
    EXPECT_EQ(*w.code, exit_orderly) << s.p->err_output();
    EXPECT_GT(w.seconds, 120.0) << "the show ended early";
    EXPECT_FALSE(s.temp_xm_exists());
    EXPECT_EQ(w.scenes, every_scene()) << "scenes seen: " << w.names();
}

// The compositor killed at the prompt (the show's own watch sees it) and
// while the show runs (SDL's video sees it too), or stopped in the show and
// a key typed at the terminal: every call into it would wait for ever, and
// the watch, asleep until the key, finds it.
struct loss_case {
    const char* name;
    bool in_the_show;
    bool frozen;
    const char* err;
};
void PrintTo(const loss_case& c, std::ostream* os) { *os << c.name; }
class lost_compositor : public ::testing::TestWithParam<loss_case> {};
constexpr const char* lost = "the connection to the Wayland compositor was lost";

TEST_P(lost_compositor, ends_the_show_as_a_lost_display)
{
    START_WESTON(weston, "x11-backend.so", output_w, output_h);
    wayland_show s(*weston);
    ASSERT_TRUE(s.to_prompt()) << s.p->output() << s.p->err_output();
    ASSERT_NE(weston->x().wait_for_window(10s), 0u);
    if (GetParam().in_the_show) {
        s.p->send(" ");
        ASSERT_TRUE(wait_for_output(*weston, fullscreen_picture, 30s)) << s.p->err_output();
    }
    weston->x().disconnect();
    if (GetParam().frozen) {
        // Until then the compositor's watch sleeps: the key wakes it.
        const long long before = test_support::thread_runs(s.p->pid(), "display watch");
        std::this_thread::sleep_for(2s);
        const long long after = test_support::thread_runs(s.p->pid(), "display watch");
        ASSERT_GE(before, 0) << "no thread named \"display watch\" (or no schedstat on this kernel)";
        EXPECT_LE(after - before, 2) << "the compositor's watch woke " << after - before << " times in 2 s";
        weston->freeze();
        s.p->send("q");
    } else {
        weston->stop(SIGKILL);
    }
    const auto code = s.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show did not end with its compositor";
    EXPECT_EQ(*code, exit_display_lost) << s.p->err_output();
    EXPECT_NE(s.p->err_output().find(std::string("--[ The show stopped: ") + GetParam().err),
              std::string::npos)
        << s.p->err_output();
    EXPECT_FALSE(s.temp_xm_exists());
    EXPECT_TRUE(s.p->terminal_is_canonical_with_echo());
}

INSTANTIATE_TEST_SUITE_P(when, lost_compositor,
                         ::testing::Values(loss_case{"killed_at_the_prompt", false, false, lost},
                                           loss_case{"killed_in_the_show", true, false, lost},
                                           loss_case{"stopped_in_the_show_then_a_key", true, true,
                                                     "the Wayland compositor stopped answering"}),
                         [](const ::testing::TestParamInfo<loss_case>& i) {
                             return std::string(i.param.name);
                         });

// weston's headless back end offers no seat, where SDL's Wayland video
// would crash while it starts: the show tells beforehand and stops.
TEST(show_on_wayland, a_compositor_without_a_seat_stops_the_show_before_its_video)
{
    START_WESTON(weston, "headless-backend.so", output_w, output_h);
    wayland_show s(*weston);
    ASSERT_TRUE(answer_config(*s.p, "No Sound")) << s.p->output();
    const auto code = s.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_no_graphics) << s.p->err_output();
    const std::string err = s.p->err_output();
    EXPECT_EQ(err.rfind("--[ The graphics library could not start", 0), 0u) << err;
    EXPECT_NE(err.find("offers no seat"), std::string::npos) << err;
    EXPECT_FALSE(s.temp_xm_exists());
    EXPECT_TRUE(s.p->terminal_is_canonical_with_echo());
}

}  // namespace
