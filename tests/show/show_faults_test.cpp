// The faults a person's machine really has: each one either lets the show go
// on, or stops it through the shutdown steps that apply, with one line on
// standard error beginning "--[ ", an exit code of its own, the terminal
// restored and no temp.xm left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "damage.h"
#include "exit_codes.h"
#include "scene_watch.h"
#include "show_run.h"
#include "stop_line.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

void cut_tail(const fs::path& file, size_t bytes) { fs::resize_file(file, fs::file_size(file) - bytes); }

void spoil_byte(const fs::path& file, long from_end, char value)
{
    std::string all = read_file(file);
    all[all.size() - size_t(from_end)] = value;
    write_file(file, all);
}

// Where in a run the fault strikes.
enum class stage {
    unattended,  // nobody answers the terminal: the fault is in how the show was started
    start_up,    // the configuration screen is answered; the fault ends the start-up
    config,      // while the configuration screen shows
    prompt,      // at the prompt
    fade,        // inside the opening fade
    show,        // seconds into the show
};

struct fault_case {
    const char* name;
    std::function<void(const fs::path& dir)> set_up = {};  // before the start
    bool as_nobody = false;    // run as an ordinary user (root reads and writes anything)
    bool with_display = true;  // DISPLAY names the run's X server
    stage at = stage::start_up;
    std::function<void(show_run&)> strike = {};  // the fault, at that stage
    int code = exit_orderly;
    std::string err = "";    // the standard error holds this; empty: nothing at all
    std::string shell = "";  // the show started by this command (sh -c), not directly
    std::optional<bool> closing_line = std::nullopt;  // whether the closing line was written
    std::map<std::string, std::string> env = {};      // for the show's environment
    int depth = 24;                                   // the X server's one visual
};

// SDL's video cannot start: the show runs on the graphics library's own X11 driver.
const std::map<std::string, std::string> on_allegros_own_driver = {{"SDL_VIDEODRIVER", "none"}};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class show_faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(show_faults, stop_in_order_with_a_message)
{
    const fault_case& c = GetParam();
    std::vector<std::string> argv;
    show_run staged(screen_size{.depth = c.depth}, {}, false);  // its staged folder and X server, no run yet
    if (c.as_nobody) {
        chmod(staged.dir.path().c_str(), 0755);
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    if (c.set_up)
        c.set_up(staged.dir.path());
    if (c.shell.empty())
        argv.push_back(staged.show_path());
    else
        argv.insert(argv.end(), {"/bin/sh", "-c", c.shell});
    staged.launch(argv, c.env, c.with_display);
    pty_process& p = *staged.p;
    if (c.at == stage::config) {
        ASSERT_TRUE(p.expect("Current Configuration", 10s)) << p.output();
        p.drain(100ms);
    } else if (c.at != stage::unattended) {
        ASSERT_TRUE(answer_config(p)) << p.output();
    }
    if (c.at >= stage::prompt) {
        ASSERT_TRUE(p.expect(prompt_line, 20s)) << p.output();
    }
    if (c.at >= stage::fade) {
        ASSERT_TRUE(staged.start("\r")) << p.output();
        std::this_thread::sleep_for(c.at == stage::fade ? 400ms : 3s);
    }
    staged.x.disconnect();  // the fault may take the server with it
    if (c.strike)
        c.strike(staged);
    auto code = p.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show hung: " << p.output();
    EXPECT_EQ(*code, c.code) << p.err_output();
    const std::string err = p.err_output();
    if (c.err.empty()) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(err.rfind("--[ ", 0), 0u) << err;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    }
    EXPECT_FALSE(staged.temp_xm_exists()) << "temp.xm left behind";
    EXPECT_TRUE(p.terminal_is_canonical_with_echo());
    if (c.at == stage::start_up) {
        EXPECT_EQ(p.output().find(prompt_line), std::string::npos)
            << "the prompt came although start-up failed";
    }
    if (c.closing_line) {
        EXPECT_EQ(p.output().find(closing_line_utf8) != std::string::npos, *c.closing_line) << p.output();
    }
}

const fs::path plain_show = SHOW_BINARY_DIR "/show/show_bin";

std::function<void(show_run&)> send_signal(int sig)
{
    return [sig](show_run& r) { r.p->signal(sig); };
}

std::function<void(show_run&)> signal_x_server(int sig)
{
    return [sig](show_run& r) { kill(r.x.pid(), sig); };
}

// The X server stopped (as by a debugger or a suspended session), then what
// a person does when the show seems stuck.
std::function<void(show_run&)> freeze_x_server_then(std::function<void(show_run&)> then)
{
    return [then](show_run& r) {
        kill(r.x.pid(), SIGSTOP);
        std::this_thread::sleep_for(300ms);
        then(r);
    };
}

// Another client does `verb` to the show's window: windowkill closes the
// show's connection to the server, windowclose destroys the window (as a task
// manager's "close" does when no window manager asks the program first).
std::function<void(show_run&)> xdotool_on_the_window(const std::string& verb)
{
    return [verb](show_run& r) {
        const test_support::run_result k = test_support::run({"xdotool", verb, std::to_string(r.x.window())},
                                                             {.env = {{"DISPLAY", r.x.display()}}});
        ASSERT_EQ(k.exit_code, 0) << k.err;
    };
}

const auto kill_the_window = xdotool_on_the_window("windowkill");
const auto close_the_window = xdotool_on_the_window("windowclose");

void two_ctrl_c(show_run& r)
{
    r.p->signal(SIGINT);
    std::this_thread::sleep_for(100ms);  // two signals sent at once arrive as one
    r.p->signal(SIGINT);
}

INSTANTIATE_TEST_SUITE_P(
    matrix, show_faults,
    ::testing::Values(
        fault_case{.name = "variv_dat_missing",
                   .set_up = [](const fs::path& d) { fs::remove(d / "variv.dat"); },
                   .code = exit_packed_unreadable,
                   .err = "variv.dat"},
        fault_case{.name = "variv_dat_unreadable",
                   .set_up = [](const fs::path& d) { chmod((d / "variv.dat").c_str(), 0); },
                   .as_nobody = true,
                   .code = exit_packed_unreadable,
                   .err = "variv.dat"},
        fault_case{.name = "variv_dat_empty",
                   .set_up = [](const fs::path& d) { write_file(d / "variv.dat", ""); },
                   .code = exit_module_unusable,
                   .err = "temp.xm"},
        fault_case{.name = "variv_dat_damaged",
                   .set_up =
                       [](const fs::path& d) {
                           spoil_byte(d / "variv.dat", long(fs::file_size(d / "variv.dat")), 0);
                       },
                   .code = exit_bad_code,
                   .err = "--[ Error !! Loading aborted..."},
        fault_case{
            .name = "variv_dat_truncated",
            .set_up =
                [](const fs::path& d) { cut_tail(d / "variv.dat", fs::file_size(d / "variv.dat") / 2); },
            .code = exit_bad_code,
            .err = "--[ Error !! Loading aborted..."},
        fault_case{.name = "working_folder_read_only",
                   .set_up = [](const fs::path& d) { chmod(d.c_str(), 0555); },
                   .as_nobody = true,
                   .code = exit_module_unwritable,
                   .err = "temp.xm"},
        fault_case{.name = "datafile_missing",
                   .set_up =
                       [](const fs::path& d) {
                           fs::copy_file(plain_show, d / "show", fs::copy_options::overwrite_existing);
                       },
                   .code = exit_datafile_unusable,
                   .err = "pictures"},
        fault_case{.name = "no_display", .with_display = false, .code = exit_no_graphics, .err = "DISPLAY"},
        // A display whose only visual is colour-mapped: the graphics library's
        // own X11 driver shows the show in the display's colour map.
        fault_case{.name = "an_8_bit_display_shows_the_show",
                   .at = stage::show,
                   .strike = [](show_run& r) { r.p->send("q"); },
                   .closing_line = true,
                   .depth = 8},
        // The display goes away or freezes.
        fault_case{.name = "x_server_killed_at_the_prompt",
                   .at = stage::prompt,
                   .strike = signal_x_server(SIGKILL),
                   .code = exit_display_lost,
                   .err = "X display",
                   .closing_line = true},
        fault_case{.name = "x_server_killed_in_a_fade",
                   .at = stage::fade,
                   .strike = signal_x_server(SIGKILL),
                   .code = exit_display_lost,
                   .err = "X display",
                   .closing_line = true},
        fault_case{.name = "x_server_killed_in_the_show",
                   .at = stage::show,
                   .strike = signal_x_server(SIGKILL),
                   .code = exit_display_lost,
                   .err = "X display",
                   .closing_line = true},
        fault_case{.name = "window_killed_by_another_client",
                   .at = stage::show,
                   .strike = kill_the_window,
                   .code = exit_display_lost,
                   .err = "X display",
                   .closing_line = true},
        fault_case{.name = "window_destroyed_by_another_client",
                   .at = stage::show,
                   .strike = close_the_window,
                   .code = exit_display_lost,
                   .err = "window was destroyed",
                   .closing_line = true},
        fault_case{.name = "x_server_stopped_then_a_key",
                   .at = stage::show,
                   .strike = freeze_x_server_then([](show_run& r) { r.p->send("q"); }),
                   .code = exit_display_lost,
                   .err = "stopped answering",
                   .closing_line = true},
        fault_case{.name = "x_server_stopped_then_ctrl_c",
                   .at = stage::show,
                   .strike = freeze_x_server_then(send_signal(SIGINT)),
                   .code = exit_display_lost,
                   .err = "stopped answering",
                   .closing_line = true},
        fault_case{.name = "x_server_stopped_then_esc_at_the_prompt",
                   .at = stage::prompt,
                   .strike = freeze_x_server_then([](show_run& r) { r.p->send("\033"); }),
                   .code = exit_display_lost,
                   .err = "stopped answering",
                   .closing_line = true},
        fault_case{.name = "x_server_killed_in_the_show_on_allegros_own_driver",
                   .at = stage::show,
                   .strike = signal_x_server(SIGKILL),
                   .code = exit_display_lost,
                   .err = "X display",
                   .closing_line = true,
                   .env = on_allegros_own_driver},
        fault_case{.name = "window_killed_on_allegros_own_driver",
                   .at = stage::show,
                   .strike = kill_the_window,
                   .code = exit_display_lost,
                   .err = "X display",
                   .closing_line = true,
                   .env = on_allegros_own_driver},
        fault_case{.name = "window_destroyed_on_allegros_own_driver",
                   .at = stage::show,
                   .strike = close_the_window,
                   .code = exit_display_lost,
                   .err = "window was destroyed",
                   .closing_line = true,
                   .env = on_allegros_own_driver},
        fault_case{.name = "x_server_stopped_then_a_key_on_allegros_own_driver",
                   .at = stage::show,
                   .strike = freeze_x_server_then([](show_run& r) { r.p->send("q"); }),
                   .code = exit_display_lost,
                   .err = "stopped answering",
                   .closing_line = true,
                   .env = on_allegros_own_driver},
        // Closed standard descriptors: the end of input, as the README says.
        fault_case{.name = "stdin_closed",
                   .at = stage::unattended,
                   .shell = "exec ./show <&-",
                   .closing_line = true},
        // Standard output to a file: the configuration screen is drawn on
        // the show's terminal all the same (answered there), Esc at the prompt.
        fault_case{.name = "stdout_to_a_file",
                   .strike = [](show_run& r) { r.p->send("\033"); },
                   .shell = "exec ./show > out.log",
                   .closing_line = false},
        fault_case{.name = "stdin_and_stdout_closed",
                   .at = stage::unattended,
                   .shell = "exec ./show <&- >&-",
                   .closing_line = false},
        // Ctrl-\ stops in order at every stage, as Ctrl-C does.
        fault_case{.name = "sigquit_at_the_configuration_screen",
                   .at = stage::config,
                   .strike = send_signal(SIGQUIT),
                   .code = exit_signal_base + SIGQUIT,
                   .closing_line = true},
        fault_case{.name = "sigquit_at_the_prompt",
                   .at = stage::prompt,
                   .strike = send_signal(SIGQUIT),
                   .code = exit_signal_base + SIGQUIT,
                   .closing_line = true},
        fault_case{.name = "sigquit_in_a_fade",
                   .at = stage::fade,
                   .strike = send_signal(SIGQUIT),
                   .code = exit_signal_base + SIGQUIT,
                   .closing_line = true},
        fault_case{.name = "sigquit_in_the_show",
                   .at = stage::show,
                   .strike = send_signal(SIGQUIT),
                   .code = exit_signal_base + SIGQUIT,
                   .closing_line = true},
        fault_case{.name = "second_ctrl_c_in_a_fade",
                   .at = stage::fade,
                   .strike = two_ctrl_c,
                   .code = exit_signal_base + SIGINT},
        // Signals that end the process as their default does, after the clean-up.
        fault_case{.name = "sigusr1_at_the_prompt",
                   .at = stage::prompt,
                   .strike = send_signal(SIGUSR1),
                   .code = exit_signal_base + SIGUSR1,
                   .err = "signal 10",
                   .closing_line = false},
        fault_case{.name = "sigusr1_in_the_show",
                   .at = stage::show,
                   .strike = send_signal(SIGUSR1),
                   .code = exit_signal_base + SIGUSR1,
                   .err = "signal 10",
                   .closing_line = false},
        fault_case{.name = "sigalrm_in_a_fade",
                   .at = stage::fade,
                   .strike = send_signal(SIGALRM),
                   .code = exit_signal_base + SIGALRM,
                   .err = "signal 14"},
        fault_case{.name = "sigxcpu_at_the_configuration_screen",
                   .at = stage::config,
                   .strike = send_signal(SIGXCPU),
                   .code = exit_signal_base + SIGXCPU,
                   .err = "signal 24"},
        // Past the limit writes fail, as on a full disk: the sound library
        // does without its shared memory, temp.xm cannot be written.
        fault_case{.name = "file_size_limit_below_the_module",
                   .code = exit_module_unwritable,
                   .err = "temp.xm",
                   .shell = "ulimit -f 100; exec ./show"}),
    [](const ::testing::TestParamInfo<fault_case>& i) { return std::string(i.param.name); });

// A limit on the address space (ulimit -v, in KiB) from 48 to 100 MB: the
// show runs, or stops at whichever step found no room, with that step's code
// and line, or, where a library crashes inside itself on a failed allocation
// (libX11's locale set-up when SDL's video starts, libxcb's request queue),
// by the fatal-signal path: the line, the terminal and temp.xm put right.
// Never an abort of the show's own.
class show_address_space : public ::testing::TestWithParam<int> {};

TEST_P(show_address_space, runs_or_stops_with_a_documented_code)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    const int kib = GetParam();
    show_run staged(screen_size{}, {}, false);
    staged.launch({"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + "; exec ./show"});
    pty_process& p = *staged.p;
    std::string reached = "the start";
    if (p.expect("Current Configuration", 10s) && answer_config(p)) {
        reached = "the configuration screen";
        if (p.expect(prompt_line, 20s)) {
            reached = "the prompt";
            p.send(" ");
            if (staged.x.wait_for_window(10s) != 0) {
                reached = "the show";
                std::this_thread::sleep_for(2s);
                p.send("q");
            }
        }
    }
    staged.x.disconnect();
    auto code = p.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show hung after " << reached << ": " << p.output();
    const std::string err = p.err_output();
    const std::vector<int> documented = {exit_orderly,           exit_no_memory,   exit_module_unusable,
                                         exit_datafile_unusable, exit_no_graphics, exit_no_playback,
                                         exit_display_lost};
    // A library that fails inside itself on an allocation it does not check:
    // a segmentation fault, or the library's own assertion (libxcb's request
    // queue) or fatal message (glibc's "Unexpected error.", seen at 84 MB).
    // An abort of the show's own (an exception nobody caught) is not one of
    // these and still fails.
    const bool library_assertion = *code == exit_signal_base + SIGABRT &&
        (err.find(": Assertion `") != std::string::npos || err.rfind("Unexpected error.\n", 0) == 0) &&
        err.find("terminate called") == std::string::npos;
    const bool crashed_in_a_library = *code == exit_signal_base + SIGSEGV || library_assertion;
    EXPECT_TRUE(crashed_in_a_library ||
                std::find(documented.begin(), documented.end(), *code) != documented.end())
        << "exit " << *code << " after " << reached << ": " << err;
    if (crashed_in_a_library) {
        const std::string line =
            "--[ The show was ended by signal " + std::to_string(*code - exit_signal_base) + ".";
        EXPECT_NE(err.find(line), std::string::npos) << err;
    } else if (*code == exit_orderly) {
        EXPECT_EQ(reached, "the show");
        EXPECT_EQ(err, "");
    } else {
        expect_stop_line(err, *code == exit_no_memory ? "" : "--[ ");  // 3 has no line
    }
    EXPECT_FALSE(staged.temp_xm_exists()) << "temp.xm left behind";
    EXPECT_TRUE(p.terminal_is_canonical_with_echo());
    std::printf("ulimit -v %d: exit %d after %s\n", kib, *code, reached.c_str());
}

INSTANTIATE_TEST_SUITE_P(limits, show_address_space,
                         ::testing::Values(40000, 48000, 54000, 60000, 66000, 72000, 78000, 80000, 84000,
                                           90000, 100000),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "kib_" + std::to_string(i.param);
                         });

// Keys as a person types them: each is one keystroke, at the prompt (it
// starts the show and nothing of it is left to end it) and in the show (it
// ends it).
struct typed_key {
    const char* name;
    std::string bytes;
};

void PrintTo(const typed_key& k, std::ostream* os) { *os << k.name; }

class show_typed_keys : public ::testing::TestWithParam<typed_key> {};

TEST_P(show_typed_keys, one_key_starts_the_show_and_one_ends_it)
{
    show_run r;
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    ASSERT_TRUE(r.start(GetParam().bytes)) << r.p->output();
    ASSERT_FALSE(r.p->wait_exit(2s).has_value()) << "the key's rest ended the show: " << r.p->err_output();
    r.p->send(GetParam().bytes);
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the key did not end the show";
    EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
    EXPECT_EQ(r.p->err_output(), "");
    EXPECT_FALSE(r.temp_xm_exists());
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
    EXPECT_NE(r.p->output().find(closing_line_utf8), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(table, show_typed_keys,
                         ::testing::Values(typed_key{"a_umlaut", "\xc3\xa4"}, typed_key{"alt_x", "\033x"},
                                           typed_key{"an_unknown_sequence", "\033[99~"},
                                           typed_key{"a_character_beyond_code_page_437", "\xe2\x82\xac"}),
                         [](const ::testing::TestParamInfo<typed_key>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace

namespace dattest {
void PrintTo(damage d, std::ostream* os) { *os << name_of(d); }
}  // namespace dattest

namespace {

class show_damaged_datafile : public ::testing::TestWithParam<dattest::damage> {};

TEST_P(show_damaged_datafile, stops_in_order_with_a_message)
{
    show_run r({}, true, {}, false);
    dattest::damaged_copy(run_dir() / "show", r.dir / "show", GetParam());
    r.launch({r.show_path()});
    ASSERT_TRUE(answer_config(*r.p));
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_datafile_unusable) << r.p->err_output();
    EXPECT_EQ(r.p->err_output().rfind("--[ ", 0), 0u);
    EXPECT_FALSE(r.temp_xm_exists());
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
}

INSTANTIATE_TEST_SUITE_P(kinds, show_damaged_datafile,
                         ::testing::Values(dattest::damage::no_trailer, dattest::damage::wrong_magic,
                                           dattest::damage::length_plus_one,
                                           dattest::damage::length_minus_one, dattest::damage::length_too_big,
                                           dattest::damage::cut_in_half, dattest::damage::objects_missing),
                         [](const ::testing::TestParamInfo<dattest::damage>& i) {
                             return std::string(dattest::name_of(i.param));
                         });

TEST(show_faults_detail, a_symbolic_link_at_temp_xm_is_replaced_not_followed)
{
    show_run r;
    write_file(r.dir / "target", "keep me");
    fs::create_symlink(r.dir / "target", r.dir / "temp.xm");
    ASSERT_TRUE(r.to_prompt());
    EXPECT_FALSE(fs::is_symlink(r.dir / "temp.xm"));
    EXPECT_EQ(read_file(r.dir / "temp.xm").rfind("Extended Module: ", 0), 0u);
    r.p->send("\033");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly);
    EXPECT_EQ(read_file(r.dir / "target"), "keep me");
    EXPECT_FALSE(r.temp_xm_exists());
}

// What goes where with standard output in a file: the configuration screen
// on the terminal, the console lines (banner, progress, prompt, closing line)
// in the file, and none of the screen's drawing among them.
TEST(show_faults_detail, standard_output_to_a_file_leaves_the_screens_on_the_terminal)
{
    show_run r({}, true, {}, false);
    r.launch({"/bin/sh", "-c", "exec ./show > out.log"});
    ASSERT_TRUE(answer_config(*r.p)) << "the configuration screen did not reach the terminal: "
                                     << r.p->output();
    r.p->send("\033");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
    const std::string log = read_file(r.dir / "out.log");
    EXPECT_NE(log.find("    All done - hit anykey (or press ESC)!\n"), std::string::npos) << log;
    EXPECT_NE(log.find(closing_line_utf8), std::string::npos) << log;
    EXPECT_EQ(log.find("Current Configuration"), std::string::npos) << log;
    EXPECT_EQ(log.find('\033'), std::string::npos) << "escape codes in the file: " << log;
    EXPECT_EQ(r.p->output().find("All done"), std::string::npos) << "console lines on the terminal";
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
    EXPECT_FALSE(r.temp_xm_exists());
}

TEST(show_faults_detail, a_plain_temp_xm_is_overwritten_then_removed)
{
    show_run r;
    write_file(r.dir / "temp.xm", std::string(100000, 'x'));
    ASSERT_TRUE(r.to_prompt());
    EXPECT_EQ(read_file(r.dir / "temp.xm").rfind("Extended Module: ", 0), 0u);
    r.p->send("\033");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly);
    EXPECT_FALSE(r.temp_xm_exists());
}

struct input_case {
    const char* name;
    std::string shell_input;  // what standard input is, for sh -c
    bool window_expected;
};

void PrintTo(const input_case& c, std::ostream* os) { *os << c.name; }

class show_input : public ::testing::TestWithParam<input_case> {};

TEST_P(show_input, no_terminal_on_standard_input_neither_spins_nor_hangs)
{
    // End of input counts as Esc on the configuration screen and at the
    // prompt, and as a keystroke during the show.
    const input_case& c = GetParam();
    show_run staged({}, true, {}, false);
    staged.launch({"/bin/sh", "-c", c.shell_input + " | ./show"});
    auto code = staged.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "hung: " << staged.p->output();
    EXPECT_EQ(*code, exit_orderly) << staged.p->err_output();
    EXPECT_FALSE(staged.temp_xm_exists());
    EXPECT_NE(staged.p->output().find(closing_line_utf8), std::string::npos);
    EXPECT_NE(staged.p->output().find(prompt_line), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    stdin, show_input,
    ::testing::Values(input_case{"at_end_of_file", "true", false},
                      // Esc leaves the configuration screen, Space starts the show, then the input ends.
                      input_case{"a_pipe_that_ends", "printf '\\033 '", true}),
    [](const ::testing::TestParamInfo<input_case>& i) { return std::string(i.param.name); });

TEST(show_signals, during_a_fade_end_when_the_fade_is_done)
{
    show_run r;
    ASSERT_TRUE(r.to_prompt());
    ASSERT_TRUE(r.start("\r"));
    const auto opened = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(400ms);  // inside the opening fade
    r.p->signal(SIGINT);
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_signal_base + SIGINT);
    EXPECT_GT(std::chrono::steady_clock::now() - opened, 1500ms) << "the fade was cut short";
    EXPECT_FALSE(r.temp_xm_exists());
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
}

TEST(show_signals, a_closed_terminal_ends_the_show_in_order)
{
    show_run r;
    ASSERT_TRUE(r.to_prompt());
    ASSERT_TRUE(r.start("\r"));
    std::this_thread::sleep_for(2500ms);
    r.p->hang_up();
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show did not end without its terminal";
    EXPECT_EQ(*code, exit_signal_base + SIGHUP);
    EXPECT_FALSE(r.temp_xm_exists());
}

// The display's watch sleeps until something happens (a key, a signal, its
// connection, the shutdown); the faults above show that it still wakes for
// each. In a show that only plays it runs not at all; a key that the show
// leaves unread for a while (one pressed in the opening fade is taken when
// the fade is done) has it ask the display again every 100 ms, not spin.
struct watch_case {
    const char* name;
    const char* key;                     // sent 400 ms into the opening fade, or none
    std::chrono::milliseconds from, to;  // the span counted, from the window's opening
    long long most;                      // wakes of the watch in it
};

void PrintTo(const watch_case& c, std::ostream* os) { *os << c.name; }

class show_display_watch : public ::testing::TestWithParam<watch_case> {};

TEST_P(show_display_watch, wakes_only_for_what_it_watches)
{
    const watch_case& c = GetParam();
    show_run r;
    ASSERT_TRUE(r.to_prompt());
    ASSERT_TRUE(r.start("\r"));
    const auto opened = std::chrono::steady_clock::now();
    if (c.key) {
        std::this_thread::sleep_until(opened + 400ms);
        r.p->send(c.key);
    }
    auto runs = [&r] { return test_support::thread_runs(r.p->pid(), "display watch"); };
    std::this_thread::sleep_until(opened + c.from);
    const long long before = runs();
    std::this_thread::sleep_until(opened + c.to);
    const long long after = runs();
    ASSERT_GE(before, 0) << "no thread named \"display watch\" (or no schedstat on this kernel)";
    ASSERT_GE(after, 0) << "the show ended early: " << r.p->err_output();
    EXPECT_LE(after - before, c.most) << "the display's watch woke " << after - before << " times";
    if (!c.key)
        r.p->send("q");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
}

// Asking every 100 ms is two wakes (the ask, the answer) each time.
INSTANTIATE_TEST_SUITE_P(
    table, show_display_watch,
    ::testing::Values(watch_case{"a_show_that_only_plays", nullptr, 1000ms, 3000ms, 2},
                      watch_case{"a_key_left_unread_in_the_fade", "q", 600ms, 1600ms, 40}),
    [](const ::testing::TestParamInfo<watch_case>& i) { return std::string(i.param.name); });

TEST(show_signals, a_second_ctrl_c_leaves_at_once)
{
    show_run r;
    ASSERT_TRUE(r.to_prompt());
    ASSERT_TRUE(r.start("\r"));
    std::this_thread::sleep_for(300ms);  // inside the opening fade
    r.p->signal(SIGINT);
    std::this_thread::sleep_for(100ms);  // two signals sent at once arrive as one
    r.p->signal(SIGINT);
    auto code = r.p->wait_exit(1s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_signal_base + SIGINT);
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
}

}  // namespace

namespace {

TEST(show_signals, at_the_configuration_screen_end_in_order)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        show_run r;
        ASSERT_TRUE(r.p->expect("Current Configuration", 10s));
        r.p->drain(100ms);
        r.p->signal(sig);
        auto code = r.p->wait_exit(20s);
        ASSERT_TRUE(code.has_value()) << "signal " << sig;
        EXPECT_EQ(*code, exit_signal_base + sig);
        EXPECT_FALSE(r.temp_xm_exists());
        EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
        EXPECT_EQ(r.x.wait_for_window(200ms), 0ul);
        EXPECT_NE(r.p->output().find(closing_line_utf8), std::string::npos);
    }
}

TEST(show_sound, a_card_that_cannot_be_opened_plays_silently_in_step)
{
    // No sound card here: ALSA has no device. The show runs on, silently,
    // and the music (so the script) still moves in real time: the credits,
    // at position 8, come after 64 + 4 x 80 + 3 x 64 rows of 120 ms.
    scene_watch watch(SHOW_BINARY_DIR "/assets/show.dat");
    ASSERT_TRUE(watch.ok());
    show_run r;
    ASSERT_TRUE(r.to_prompt("ALSA")) << r.p->output();
    ASSERT_TRUE(r.start("\r"));
    const auto start = std::chrono::steady_clock::now();
    double credits_at = 0;
    while (std::chrono::steady_clock::now() - start < 90s && credits_at == 0) {
        if (watch.which(r.x.capture()) == 2)
            credits_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_FALSE(r.p->wait_exit(50ms).has_value()) << r.p->err_output();
    }
    const double expected = (64 + 4 * 80 + 3 * 64) * 0.120;
    EXPECT_NEAR(credits_at, expected, 1.0) << "the credits came at " << credits_at << " s";
    r.p->send("q");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly);
}

}  // namespace

namespace {

// An X server that asks for a cookie the show does not have: the display is
// there, but it refuses the show's connection, as after a `su` without the
// user's XAUTHORITY.
class refusing_xserver {
public:
    explicit refusing_xserver(const fs::path& dir)
    {
        const fs::path auth = dir / "server.auth";
        if (test_support::run(
                {"xauth", "-q", "-f", auth.string(), "add", ":999", ".", "00112233445566778899aabbccddeeff"})
                .exit_code != 0)
            return;
        server_.emplace(xserver_options{.extra_args = {"-auth", auth.string()}, .connect = false});
    }
    std::string display() const { return server_ ? server_->display() : ""; }

private:
    std::optional<xserver> server_;
};

TEST(show_faults_detail, a_display_that_refuses_the_show_stops_it_in_order)
{
    show_run r({}, true, {}, false);
    refusing_xserver refusing(r.dir.path());
    ASSERT_FALSE(refusing.display().empty());
    r.launch({r.show_path()}, {{"DISPLAY", refusing.display()}, {"XAUTHORITY", (r.dir / "none").string()}});
    ASSERT_TRUE(answer_config(*r.p));
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_no_graphics) << r.p->err_output();
    // X's own library may say why first; the show's line comes last.
    std::string err = r.p->err_output();
    while (!err.empty() && err.back() == '\n')
        err.pop_back();
    const std::string last = err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    EXPECT_EQ(last.rfind("--[ The graphics library could not start", 0), 0u) << err;
    EXPECT_NE(err.find("Authorization required"), std::string::npos) << "the server did not refuse: " << err;
    EXPECT_FALSE(r.temp_xm_exists());
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
}

}  // namespace
