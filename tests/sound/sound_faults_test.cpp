// The sound system on a machine that will not give it what it needs: no
// thread (a limit on a user's processes) or no room (a limit on the address
// space). The show stops before its prompt, through its shutdown, with exit
// 11 and one line, the terminal restored and no temp.xm left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "show_run.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

// A user of its own for the run: a limit on processes counts every thread of
// every process of the user, so it must be one that runs nothing else. Root
// is never held to that limit.
uid_t a_user_of_its_own()
{
    const uid_t uid = uid_t(3'000'000 + getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        struct stat st {};
        if (stat(e.path().c_str(), &st) == 0 && st.st_uid == uid &&
            std::isdigit(e.path().filename().c_str()[0]))
            return 0;
    }
    return uid;
}

struct limit_case {
    const char* name;
    const char* card;
    std::string limit;  // prlimit's option
    bool own_user;      // run as a user of its own (root ignores a limit on processes)
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

class sound_limits : public ::testing::TestWithParam<limit_case> {};

TEST_P(sound_limits, stop_the_show_with_exit_11_in_order)
{
    const limit_case& c = GetParam();
    show_run staged({}, true, {}, false);
    std::vector<std::string> argv;
    if (c.own_user) {
        const uid_t uid = a_user_of_its_own();
        ASSERT_NE(uid, 0u) << "no free user id";
        chmod(staged.dir.path().c_str(), 0777);
        argv = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                "--clear-groups", "--"};
    }
    argv.insert(argv.end(), {"prlimit", c.limit, "--", staged.show_path()});
    staged.launch(argv);
    pty_process& p = *staged.p;
    ASSERT_TRUE(answer_config(p, c.card)) << p.output();
    const auto code = p.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "the show hung: " << p.output();
    EXPECT_EQ(*code, exit_no_playback) << p.err_output();
    const std::string err = p.err_output();
    EXPECT_EQ(err.rfind("--[ The music could not be started", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    EXPECT_EQ(p.output().find(prompt_line), std::string::npos)
        << "the prompt came although the music did not";
    EXPECT_NE(p.output().find(closing_line_utf8), std::string::npos) << "not through the shutdown";
    EXPECT_FALSE(staged.temp_xm_exists()) << "temp.xm left behind";
    EXPECT_TRUE(p.terminal_is_canonical_with_echo());
}

INSTANTIATE_TEST_SUITE_P(matrix, sound_limits,
                         ::testing::Values(
                             // One thread: the silent card's cannot start; two: the timer's cannot.
                             limit_case{"one_thread_no_sound", "No Sound", "--nproc=1", true},
                             limit_case{"two_threads_no_sound", "No Sound", "--nproc=2", true},
                             // SDL's own thread cannot start either: the card plays silently, and
                             // then the silent card's thread is the one missing.
                             limit_case{"one_thread_disk_file", "Disk file", "--nproc=1", true},
                             // A thread of the sound system finds no room for its stack.
                             limit_case{"address_space_40_mb", "No Sound", "--as=40960000", false}),
                         [](const ::testing::TestParamInfo<limit_case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
