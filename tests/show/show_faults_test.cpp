// The faults a person's machine really has: each one either lets the show go
// on, or stops it through the shutdown steps that apply, with one line on
// standard error beginning "--[ ", an exit code of its own, the terminal
// restored and no temp.xm left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "damage.h"
#include "scene_watch.h"
#include "show_run.h"
#include "exit_codes.h"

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

struct fault_case {
    const char* name;
    std::function<void(const fs::path& dir)> set_up;
    bool as_nobody;        // run as an ordinary user (root reads and writes anything)
    bool needs_start_key;  // the fault shows only once the show starts
    int code;
    std::string err;  // the standard error holds this
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class show_faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(show_faults, stop_in_order_with_a_message)
{
    const fault_case& c = GetParam();
    std::vector<std::string> wrap;
    show_run staged({}, true, {}, false);  // its staged folder and X server, no run yet
    if (c.as_nobody) {
        chmod(staged.dir.path().c_str(), 0755);
        wrap = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    c.set_up(staged.dir.path());
    std::vector<std::string> argv = wrap;
    argv.push_back(staged.show_path());
    staged.launch(argv, {}, std::string(c.name) != "no_display");
    pty_process& p = *staged.p;
    ASSERT_TRUE(answer_config(p)) << p.output();
    if (c.needs_start_key) {
        ASSERT_TRUE(p.expect(prompt_line, 20s)) << p.output();
        p.send("\r");
    }
    auto code = p.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show hung: " << p.output();
    EXPECT_EQ(*code, c.code) << p.err_output();
    const std::string err = p.err_output();
    EXPECT_EQ(err.rfind("--[ ", 0), 0u) << err;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    EXPECT_FALSE(staged.temp_xm_exists()) << "temp.xm left behind";
    EXPECT_TRUE(p.terminal_is_canonical_with_echo());
    EXPECT_EQ(p.output().find(prompt_line),
              c.needs_start_key ? p.output().find(prompt_line) : std::string::npos)
        << "the prompt came although start-up failed";
}

const fs::path plain_show = SHOW_BINARY_DIR "/show/show_bin";

INSTANTIATE_TEST_SUITE_P(
    matrix, show_faults,
    ::testing::Values(
        fault_case{"variv_dat_missing", [](const fs::path& d) { fs::remove(d / "variv.dat"); }, false, false,
                   exit_packed_unreadable, "variv.dat"},
        fault_case{"variv_dat_unreadable", [](const fs::path& d) { chmod((d / "variv.dat").c_str(), 0); },
                   true, false, exit_packed_unreadable, "variv.dat"},
        fault_case{"variv_dat_empty", [](const fs::path& d) { write_file(d / "variv.dat", ""); }, false,
                   false, exit_module_unusable, "temp.xm"},
        fault_case{
            "variv_dat_damaged",
            [](const fs::path& d) { spoil_byte(d / "variv.dat", long(fs::file_size(d / "variv.dat")), 0); },
            false, false, exit_bad_code, "--[ Error !! Loading aborted..."},
        fault_case{"variv_dat_truncated",
                   [](const fs::path& d) { cut_tail(d / "variv.dat", fs::file_size(d / "variv.dat") / 2); },
                   false, false, exit_bad_code, "--[ Error !! Loading aborted..."},
        fault_case{"working_folder_read_only", [](const fs::path& d) { chmod(d.c_str(), 0555); }, true, false,
                   exit_module_unwritable, "temp.xm"},
        fault_case{"datafile_missing",
                   [](const fs::path& d) {
                       fs::copy_file(plain_show, d / "show", fs::copy_options::overwrite_existing);
                   },
                   false, false, exit_datafile_unusable, "pictures"},
        fault_case{"no_display", [](const fs::path&) {}, false, false, exit_no_graphics, "DISPLAY"}),
    [](const ::testing::TestParamInfo<fault_case>& i) { return std::string(i.param.name); });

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
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", auth.c_str(), "-screen", "0",
                   "640x480x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n > 0)
            display_ = ":" + std::to_string(std::atoi(buf));
    }
    ~refusing_xserver()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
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
