// tasters, the launcher, installed as `make install` installs it, run in a
// real terminal against a real X server or a real Wayland compositor
// (weston) with no X display given: its command line, its checks before
// anything is asked, the show run in a private folder that goes again
// whatever the end, and the signals that reach the show through it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <fstream>
#include <thread>

#include "compositor.h"
#include "exit_codes.h"
#include "launcher_exits.h"
#include "launcher_run.h"

using namespace launcher_test;

namespace {

// One line on standard error, the launcher's or the show's, beginning "--[ ".
void expect_one_message(const std::string& err, const std::string& part)
{
    EXPECT_EQ(err.rfind("--[ ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
    EXPECT_NE(err.find(part), std::string::npos) << err;
}

// Nothing left behind: the folder it was started from is as empty as it was
// and the private folder is gone.
void expect_nothing_left(const launcher_run& r)
{
    EXPECT_EQ(entries(r.cwd), std::vector<std::string>{}) << "the starting folder is not empty";
    EXPECT_EQ(r.private_folders(), std::vector<std::string>{}) << "the private folder is left";
}

// Exit 10 before anything is shown or asked, in one line that names both
// variables and says `part`; nothing left behind.
void expect_refused_before_any_question(const launcher_run& r, const std::string& part)
{
    auto code = r.p->wait_exit(10s);
    ASSERT_TRUE(code.has_value()) << "still running: " << r.p->output();
    EXPECT_EQ(*code, exit_no_display);
    EXPECT_EQ(r.p->output(), "") << "something was shown or asked before the display was checked";
    expect_one_message(r.p->err_output(), part);
    EXPECT_NE(r.p->err_output().find("DISPLAY is '"), std::string::npos) << r.p->err_output();
    EXPECT_NE(r.p->err_output().find("WAYLAND_DISPLAY"), std::string::npos) << r.p->err_output();
    expect_nothing_left(r);
}

// A key on the display's keyboard (the X server the show's window, or the
// compositor's output, is on) ends the show in order: its closing words on
// the terminal, nothing on standard error, nothing left behind.
void a_key_ends_the_show_in_order(launcher_run& r, xserver& keyboard)
{
    keyboard.send_key("space");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "a key on the display's keyboard did not end the show";
    EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
    EXPECT_EQ(r.p->err_output(), "");
    auto lines = r.final_screen();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], closing_line_utf8);
    expect_nothing_left(r);
}

struct args_case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out_has, err_has;  // in standard output / standard error; empty: nothing there
};

void PrintTo(const args_case& c, std::ostream* os) { *os << c.name; }

class launcher_args : public ::testing::TestWithParam<args_case> {};

TEST_P(launcher_args, answer_without_a_display)
{
    const args_case& c = GetParam();
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    std::vector<std::string> argv{t.tasters().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = test_support::run(argv, {.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"}});
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    if (c.out_has.empty())
        EXPECT_EQ(r.out, "");
    else
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    if (c.err_has.empty())
        EXPECT_EQ(r.err, "");
    else
        expect_one_message(r.err, c.err_has);
}

INSTANTIATE_TEST_SUITE_P(
    table, launcher_args,
    ::testing::Values(args_case{"help", {"--help"}, 0, "usage: tasters [--help | --version]\n", ""},
                      args_case{"version", {"--version"}, 0, "tasters " TASTERS_VERSION "\n", ""},
                      args_case{"unknown_option",
                                {"--fullscreen"},
                                exit_usage,
                                "",
                                "Unknown argument '--fullscreen'. usage: tasters"},
                      args_case{"a_word", {"now"}, exit_usage, "", "usage: tasters"},
                      args_case{"help_twice", {"--help", "--help"}, exit_usage, "", "usage: tasters"}),
    [](const ::testing::TestParamInfo<args_case>& i) { return std::string(i.param.name); });

struct display_case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
};

void PrintTo(const display_case& c, std::ostream* os) { *os << c.name; }

class launcher_no_display : public ::testing::TestWithParam<display_case> {};

TEST_P(launcher_no_display, says_so_before_any_question)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    r.launch(t.tasters(), GetParam().env, GetParam().unset);
    expect_refused_before_any_question(r, "No display answers");
}

INSTANTIATE_TEST_SUITE_P(
    table, launcher_no_display,
    ::testing::Values(
        display_case{"neither_set", {}, {"DISPLAY"}},
        display_case{"x_display_without_a_server", {{"DISPLAY", ":65533"}}, {}},
        display_case{"wayland_socket_that_is_no_socket", {{"WAYLAND_DISPLAY", "/dev/null"}}, {"DISPLAY"}}),
    [](const ::testing::TestParamInfo<display_case>& i) { return std::string(i.param.name); });

// A socket that takes a connection but never answers is no compositor the
// show could use: the launcher waits for its answer as the show would, then
// says so.
TEST(launcher_display, a_wayland_socket_that_never_answers_is_refused)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (r.place / "wayland-test").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    r.launch(t.tasters(), {{"WAYLAND_DISPLAY", path}}, {"DISPLAY"});
    expect_refused_before_any_question(
        r, "the Wayland compositor at WAYLAND_DISPLAY=" + path + " does not answer");
    close(listener);
}

// weston's headless back end offers no seat, so the show's window would have
// no keyboard (and SDL's Wayland video would crash): refused before the
// configuration screen, as the show itself would refuse it after.
TEST(launcher_on_wayland, a_compositor_without_a_seat_is_refused_before_any_question)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    START_WESTON(weston, "headless-backend.so");
    launcher_run r;
    r.launch(t.tasters(), {{"WAYLAND_DISPLAY", weston->socket_path()}}, {"DISPLAY"});
    expect_refused_before_any_question(r, "offers no seat");
}

constexpr int wayland_w = 800, wayland_h = 480;

// The show fullscreen on weston's 800x480 output: its 640x480 picture in the
// middle, black bars beside it where weston's desktop would show otherwise.
bool show_fills_the_output(const image& img)
{
    if (img.width != wayland_w || img.height != wayland_h)
        return false;
    int bar_lit = 0, middle_lit = 0;
    for (int y = 0; y < img.height; ++y) {
        const rgb bar = img.at(40, y), middle = img.at(wayland_w / 2, y);
        bar_lit += bar.r + bar.g + bar.b > 30;
        middle_lit += middle.r + middle.g + middle.b > 30;
    }
    return bar_lit == 0 && middle_lit > 0;
}

// With only WAYLAND_DISPLAY (weston on its X11 back end in a private Xvfb):
// through the configuration screen and the prompt into a few seconds of show,
// fullscreen on the compositor; a key on its keyboard ends it in order, and
// the private folder goes.
TEST(launcher_on_wayland, runs_the_show_on_the_compositor_alone)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    START_WESTON(weston, "x11-backend.so", wayland_w, wayland_h);
    launcher_run r;
    r.launch(t.tasters(), {{"WAYLAND_DISPLAY", weston->socket_path()}}, {"DISPLAY"});
    ASSERT_TRUE(r.to_prompt()) << r.p->output() << r.p->err_output();
    EXPECT_FALSE(r.private_folder().empty())
        << "no private folder in the runtime folder: " << testing::PrintToString(entries(r.runtime));
    ASSERT_NE(weston->x().wait_for_window(10s), 0ul) << "weston's output window";
    r.p->send(" ");
    bool shown = false;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         !shown && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms))
        shown = show_fills_the_output(weston->x().capture());
    ASSERT_TRUE(shown) << "the show did not come up fullscreen on the compositor\n"
                       << r.p->err_output() << weston->log();
    EXPECT_FALSE(r.p->wait_exit(3s).has_value()) << "the show ended by itself: " << r.p->err_output();
    a_key_ends_the_show_in_order(r, weston->x());
}

// Through the configuration screen, the prompt and a few seconds of show;
// a key ends it. The show ran in the private folder, not where it was started.
TEST(launcher_show, runs_the_show_from_an_empty_folder_and_leaves_nothing)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    r.launch(t.tasters());
    ASSERT_TRUE(r.to_prompt()) << r.p->output() << r.p->err_output();
    fs::path folder = r.private_folder();
    ASSERT_FALSE(folder.empty()) << "no private folder in the runtime folder: "
                                 << testing::PrintToString(entries(r.runtime));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the private folder is open to others";
    EXPECT_TRUE(fs::exists(folder / "temp.xm")) << "the show did not unpack in the private folder";
    EXPECT_EQ(test_support::read_file(folder / "variv.dat"),
              test_support::read_file(t.show_dir() / "variv.dat"));
    EXPECT_EQ(entries(r.cwd), std::vector<std::string>{});

    r.p->send(" ");
    ASSERT_NE(r.x.wait_for_window(20s), 0ul) << "no window";
    EXPECT_FALSE(r.p->wait_exit(3s).has_value()) << "the show ended by itself";
    a_key_ends_the_show_in_order(r, r.x);
}

// A damaged installation is found before anything is asked or unpacked.
struct damage_case {
    const char* name;
    void (*damage)(const fs::path& show_dir);
    std::string says;
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

void flip_a_byte(const fs::path& dir)
{
    std::string bytes = test_support::read_file(dir / "variv.dat");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    test_support::write_file(dir / "variv.dat", bytes);
}
void cut_short(const fs::path& dir)
{
    std::string bytes = test_support::read_file(dir / "variv.dat");
    test_support::write_file(dir / "variv.dat", bytes.substr(0, bytes.size() - 1));
}
void music_gone(const fs::path& dir) { fs::remove(dir / "variv.dat"); }
void music_a_folder(const fs::path& dir)
{
    fs::remove(dir / "variv.dat");
    fs::create_directory(dir / "variv.dat");
}
void show_gone(const fs::path& dir) { fs::remove(dir / "show"); }

class launcher_damaged : public ::testing::TestWithParam<damage_case> {};

TEST_P(launcher_damaged, install_is_refused_in_one_line)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    GetParam().damage(t.show_dir());
    launcher_run r;
    r.launch(t.tasters());
    auto code = r.p->wait_exit(10s);
    ASSERT_TRUE(code.has_value()) << "still running: " << r.p->output();
    EXPECT_EQ(*code, exit_broken_install);
    EXPECT_EQ(r.p->output(), "") << "the show was started";
    expect_one_message(r.p->err_output(), GetParam().says);
    expect_nothing_left(r);
}

INSTANTIATE_TEST_SUITE_P(table, launcher_damaged,
                         ::testing::Values(damage_case{"music_with_a_flipped_bit", flip_a_byte, "damaged"},
                                           damage_case{"music_cut_short", cut_short, "damaged"},
                                           damage_case{"music_missing", music_gone, "variv.dat"},
                                           damage_case{"music_is_a_folder", music_a_folder, "variv.dat"},
                                           damage_case{"show_missing", show_gone, "show is missing"}),
                         [](const ::testing::TestParamInfo<damage_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(launcher_folder, no_writable_place_is_one_line_and_exit_20)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    // Folders that no one can make anything in, root included.
    r.launch(t.tasters(),
             {{"XDG_RUNTIME_DIR", "/proc/self/no-such"}, {"TMPDIR", "/proc/self/no-such-either"}});
    auto code = r.p->wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_no_folder);
    EXPECT_EQ(r.p->output(), "");
    expect_one_message(r.p->err_output(), "private folder");
    EXPECT_EQ(entries(r.cwd), std::vector<std::string>{});
}

TEST(launcher_folder, without_a_runtime_folder_it_goes_under_tmpdir)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    r.launch(t.tasters(), {{"TMPDIR", r.runtime.string()}}, {"XDG_RUNTIME_DIR"});
    ASSERT_TRUE(r.to_prompt()) << r.p->err_output();
    EXPECT_FALSE(r.private_folder().empty()) << "no private folder under TMPDIR";
    r.p->send("\033");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
    expect_nothing_left(r);
}

TEST(launcher_folder, removed_while_the_show_runs_is_said_and_exit_22)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    r.launch(t.tasters());
    ASSERT_TRUE(r.to_prompt()) << r.p->err_output();
    fs::path folder = r.private_folder();
    ASSERT_FALSE(folder.empty());
    fs::remove_all(folder);
    r.p->send("\033");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_folder_lost);
    expect_one_message(r.p->err_output(), "was removed while the show ran");
    expect_nothing_left(r);
}

// Signals reach the show as from a shell, once: what the terminal sends goes
// to the show's process group anyway, what a process sends to the launcher
// is passed on. The show then ends in order, and the launcher with its code.
struct signal_case {
    const char* name;
    const char* how;  // "typed", "kill", "hang_up"
    int sig;
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class launcher_signals : public ::testing::TestWithParam<signal_case> {};

TEST_P(launcher_signals, end_the_show_in_order_and_the_folder_goes)
{
    const signal_case& c = GetParam();
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    r.launch(t.tasters());
    ASSERT_TRUE(r.to_prompt()) << r.p->err_output();
    const std::string how = c.how;
    if (how == "typed")
        r.p->send(c.sig == SIGINT ? "\003" : "\034");
    else if (how == "kill")
        r.p->signal(c.sig);
    else
        r.p->hang_up();
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show did not end";
    EXPECT_EQ(*code, exit_signal_base + c.sig) << r.p->err_output();
    expect_nothing_left(r);
    if (how != "hang_up") {
        auto lines = r.final_screen();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], closing_line_utf8) << "not the orderly end";
    }
}

INSTANTIATE_TEST_SUITE_P(table, launcher_signals,
                         ::testing::Values(signal_case{"ctrl_c", "typed", SIGINT},
                                           signal_case{"sigterm_to_the_launcher", "kill", SIGTERM},
                                           signal_case{"sighup_to_the_launcher", "kill", SIGHUP},
                                           signal_case{"sigint_to_the_launcher", "kill", SIGINT},
                                           signal_case{"terminal_closed", "hang_up", SIGHUP}),
                         [](const ::testing::TestParamInfo<signal_case>& i) {
                             return std::string(i.param.name);
                         });

// The state letter of a process (R, S, T for stopped ...), '?' when gone.
char process_state(pid_t pid)
{
    auto stat = test_support::try_read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return '?';
    size_t paren = stat->rfind(')');
    return paren + 2 < stat->size() ? (*stat)[paren + 2] : '?';
}

bool wait_for_state(pid_t pid, char state)
{
    for (int i = 0; i < 200; ++i) {
        if (process_state(pid) == state)
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

// Ctrl-Z stops the show and the launcher with it, as a shell's job stops;
// SIGCONT to the launcher (what `fg` sends) has the show go on, keys and all.
TEST(launcher_job, ctrl_z_stops_both_and_continuing_the_launcher_goes_on)
{
    installed_tree t;
    ASSERT_TRUE(t.ok()) << t.error;
    launcher_run r;
    r.launch(t.tasters());
    ASSERT_TRUE(r.to_prompt()) << r.p->err_output();
    r.p->send("\032");
    EXPECT_TRUE(wait_for_state(r.p->pid(), 'T'))
        << "the launcher did not stop: " << process_state(r.p->pid());
    kill(r.p->pid(), SIGCONT);
    EXPECT_TRUE(wait_for_state(r.p->pid(), 'S')) << "the launcher did not go on";
    size_t from = r.p->output().size();
    r.p->send("\033");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show took no key after going on: " << r.p->output().substr(from);
    EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
    expect_nothing_left(r);
}

}  // namespace
