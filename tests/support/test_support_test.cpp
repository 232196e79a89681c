// The test-support library: scratch folders that fail loudly, files read
// whole, and children run to their end with everything they wrote.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// TMPDIR set for the life of the object, and put back after.
class tmpdir_as {
public:
    explicit tmpdir_as(const std::string& value)
    {
        // getenv points into the environment, which the setenv below changes, so the old value is
        // copied into a string first.
        if (const char* old = std::getenv("TMPDIR"))
            saved_ = old;
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~tmpdir_as()
    {
        // The optional keeps an unset TMPDIR apart from one set to an empty string; the unset one
        // has to be removed again, not set to "".
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    tmpdir_as(const tmpdir_as&) = delete;
    tmpdir_as& operator=(const tmpdir_as&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(scratch_dir, a_folder_that_cannot_be_made_is_an_error_not_an_empty_path)
{
    scratch_dir base;
    // base is made while TMPDIR is still good. Locals go in reverse order, so TMPDIR is put back
    // before base is cleaned up.
    tmpdir_as missing((base / "no-such-folder").string());
    EXPECT_THROW(scratch_dir{}, std::system_error);
}

TEST(scratch_dir, carries_its_prefix)
{
    scratch_dir d{"compose"};
    EXPECT_TRUE(d.path().filename().string().starts_with("compose-")) << d.path();
}

TEST(files, missing_reads_as_nothing_or_throws_and_bytes_come_back_unchanged)
{
    scratch_dir d;
    EXPECT_EQ(try_read_file(d / "missing"), std::nullopt);
    EXPECT_EQ(try_read_file(d.path()), std::nullopt) << "a folder is no file";
    EXPECT_THROW(read_file_bytes(d / "missing"), std::runtime_error);
    // Each of the 256 byte values once, in order, so byte i has value i. A NUL, a newline or a
    // byte above 127 that gets cut, translated or sign-extended shows up in the comparisons.
    const std::string all_bytes = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += char(i);
        return s;
    }();
    write_file(d / "f", all_bytes);
    EXPECT_EQ(try_read_file(d / "f"), all_bytes);
    std::vector<uint8_t> b = read_file_bytes(d / "f");
    // ASSERT, since indexing b[255] in a shorter vector would be undefined.
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[255], 255);
}

struct run_case {
    const char* name;
    std::string script;  // run by sh -c
    int exit_code;
    std::string out, err;
};

// GoogleTest finds this by argument type and prints the case's name in its messages instead of the
// struct's raw bytes.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class run_table : public testing::TestWithParam<run_case> {};

TEST_P(run_table, gives_the_exit_code_and_each_stream)
{
    const run_case& c = GetParam();
    run_result r = run({"sh", "-c", c.script});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// In "signal" the shell kills itself ($$ is its own pid), giving 128 + 15 = 143. In "no_input" cat
// has to meet end of file at once; with an open terminal as its input it would wait for ever. The
// names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(cases, run_table,
                         testing::Values(run_case{"clean", "echo out; echo err >&2", 0, "out\n", "err\n"},
                                         run_case{"exit_code", "printf x; exit 7", 7, "x", ""},
                                         run_case{"signal", "kill -TERM $$", 128 + SIGTERM, "", ""},
                                         run_case{"no_input", "cat; echo done", 0, "done\n", ""}),
                         [](const testing::TestParamInfo<run_case>& i) { return std::string(i.param.name); });

// Far more than a pipe holds, on both streams at once.
TEST(run, much_output_on_both_streams_arrives_whole)
{
    run_result r =
        run({"sh", "-c", "i=0; while [ $i -lt 4000 ]; do echo $i; echo e$i >&2; i=$((i+1)); done"});
    ASSERT_EQ(r.exit_code, 0);
    std::string want_out, want_err;
    for (int i = 0; i < 4000; ++i) {
        want_out += std::to_string(i) + "\n";
        want_err += "e" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(r.out, want_out);
    EXPECT_EQ(r.err, want_err);
}

TEST(run, in_its_folder_with_its_environment)
{
    scratch_dir d;
    // Set in the test itself, so that unset_env has something inherited to take away.
    setenv("TEST_SUPPORT_GONE", "here", 1);
    // ${NAME-unset} without a colon gives "unset" only for a variable that does not exist; one
    // left empty would print an empty line and fail the test.
    run_result r =
        run({"sh", "-c", "pwd; echo \"$TEST_SUPPORT_SET\"; echo \"${TEST_SUPPORT_GONE-unset}\""},
            {.cwd = d.path(), .env = {{"TEST_SUPPORT_SET", "a b"}}, .unset_env = {"TEST_SUPPORT_GONE"}});
    unsetenv("TEST_SUPPORT_GONE");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The shell prints the resolved folder, so symbolic links in the temporary path are resolved
    // on this side too.
    EXPECT_EQ(r.out, fs::canonical(d.path()).string() + "\na b\nunset\n");
}

TEST(run, a_program_that_cannot_start_ends_with_127_and_says_so)
{
    run_result r = run({"no-such-program-anywhere"});
    EXPECT_EQ(r.exit_code, 127);
    EXPECT_NE(r.err.find("no-such-program-anywhere"), std::string::npos) << r.err;
    scratch_dir d;
    // Here the program exists and the folder does not: a failed change of folder must end in the
    // same 127, not run the program somewhere else.
    r = run({"true"}, {.cwd = d / "missing"});
    EXPECT_EQ(r.exit_code, 127);
}

TEST(run, shell_form_merges_standard_error_in_order)
{
    // The order one, two, three can only be relied on if both streams share one pipe; two pipes
    // read separately would lose it.
    run_result r = run_shell("echo one; echo two >&2; echo three; exit 3");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "one\ntwo\nthree\n");
    EXPECT_EQ(r.err, "");
}

TEST(run, a_file_size_limit_makes_writes_fail_instead_of_killing)
{
    scratch_dir d;
    // The shell's own exit code is that of the final echo, hence 0 below; how head fared is what
    // echo prints to r.out.
    run_result r = run({"sh", "-c", "head -c 200000 /dev/zero > big; echo $?"},
                       {.cwd = d.path(), .file_size_limit = 100000});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out, "0\n") << "the write past the limit should fail";
    EXPECT_EQ(fs::file_size(d / "big"), 100000u);
}

namespace {

// A child of the test that runs `body` and then ends with `code`.
template <class F> child_guard child_running(F body, int code = 0)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed a second time.
        _exit(code);
    }
    return child_guard(pid);
}

// Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so for a
// child of the test this turns true only after it is reaped.
bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(child_guard, gives_the_exit_code_and_nothing_while_the_child_runs)
{
    child_guard c = child_running([] { usleep(300'000); }, 7);
    EXPECT_EQ(c.wait_exit(std::chrono::milliseconds(20)), std::nullopt);
    EXPECT_TRUE(c.running());
    EXPECT_EQ(c.wait_exit(std::chrono::seconds(10)), std::optional<int>(7));
    EXPECT_FALSE(c.running());
    // The status collected by wait_exit has to be remembered: 7 again, not 128 + SIGTERM.
    EXPECT_EQ(c.stop(), 7) << "stopping an ended child changes nothing";
}

TEST(child_guard, asks_first_and_kills_what_will_not_go)
{
    // One that goes when asked, even while it is stopped.
    child_guard polite = child_running([] {
        for (;;)
            pause();
    });
    // A stopped process keeps SIGTERM pending until it is continued, so 143 here, rather than 137
    // from SIGKILL, shows that it was woken to receive it.
    kill(polite.pid(), SIGSTOP);
    EXPECT_EQ(polite.stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);
    // One that ignores the request.
    std::signal(SIGUSR1, SIG_IGN);  // inherited by the child
    child_guard deaf = child_running([] {
        for (;;)
            pause();
    });
    // The child has its own copy of the ignored setting since the fork, so restoring the default
    // here affects the test alone. Ignoring it before the fork leaves no moment in which the
    // signal could still end the child.
    std::signal(SIGUSR1, SIG_DFL);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(deaf.stop(SIGUSR1, std::chrono::milliseconds(200)), 128 + SIGKILL);
    // The full 200 ms must pass before the kill, or a child slow to leave would lose its grace.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
}

TEST(child_guard, ends_and_reaps_the_child_and_its_group_when_the_test_leaves)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t leader = -1, member = -1;
    {
        const pid_t pid = fork();
        if (pid == 0) {
            // Done before the second fork, so the grandchild is born into the new group. The pid
            // is written after both, so once the test's read returns, the group is complete.
            setpgid(0, 0);
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                for (;;)
                    pause();
            }
            (void)!write(fds[1], &grandchild, sizeof grandchild);
            for (;;)
                pause();
        }
        child_guard c(pid, true);
        leader = pid;
        ASSERT_EQ(read(fds[0], &member, sizeof member), ssize_t(sizeof member));
        EXPECT_FALSE(gone(member));
    }
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(gone(leader)) << "the child is not reaped";
    // The grandchild is reaped by init once it ends; it must at least be ending.
    bool ended = false;
    // Up to 500 rounds of 2 ms, about a second. In /proc the state follows the name in brackets,
    // so ") Z" means a zombie; a stat file that has vanished reads as "" and the next round's
    // gone() settles it.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = gone(member) ||
            test_support::try_read_file("/proc/" + std::to_string(member) + "/stat")
                    .value_or("")
                    .find(") Z") != std::string::npos;
        if (!ended)
            usleep(2000);
    }
    EXPECT_TRUE(ended) << "the child's group lives on";
}
