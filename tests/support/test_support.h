// What every test needs around the program it tests: a scratch folder, whole
// files read and written, and a child process run to its end. The C++
// standard library and POSIX only, so that any test can link it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it
// when the object goes. The prefix only helps a person tell whose it is.
class scratch_dir {
public:
    explicit scratch_dir(std::string_view prefix = "show-test");
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The whole file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// The whole file, or nothing when it cannot be opened (for tests where a
// missing file is an answer, not a fault).
std::optional<std::string> try_read_file(const std::filesystem::path& p);
// The whole file as bytes, for readers of binary formats; throws as read_file.
std::vector<uint8_t> read_file_bytes(const std::filesystem::path& p);
// Writes the file anew; throws when it cannot be written whole.
void write_file(const std::filesystem::path& p, std::string_view bytes);

// How many times the scheduler has run the thread of `pid` named `name` (each
// wake is one; schedstat's third field), or -1 when there is no such thread
// or the kernel keeps no such count.
long long thread_runs(pid_t pid, const std::string& name);

// A child's end as a shell reports it: its exit code, or 128 + n when signal
// n ended it.
int exit_code_of(int wait_status);

// The test's environment as a table, and a table as an environment block,
// with `set` laid over it and `unset` taken out.
std::map<std::string, std::string> current_environment();
std::vector<std::string> environment_block(std::map<std::string, std::string> env,
                                           const std::map<std::string, std::string>& set = {},
                                           const std::vector<std::string>& unset = {});

// execvp's search along the PATH in env. A name with a slash, or one not
// found, comes back as it is.
std::string find_program(const std::string& name, const std::vector<std::string>& env);

// Everything execve needs, made before fork: after fork in a program that may
// have threads only async-signal-safe calls are sound.
class exec_plan {
public:
    exec_plan(std::vector<std::string> argv, std::vector<std::string> env);
    exec_plan(const exec_plan&) = delete;
    exec_plan& operator=(const exec_plan&) = delete;
    // In the child: becomes the program, or says on standard error that it
    // cannot, as `who`, and ends with 127.
    [[noreturn]] void exec(const char* who);

private:
    std::string program_;
    std::vector<std::string> argv_, env_;
    std::vector<char*> cargv_, cenv_;
};

// In a child: a line on standard error, without allocating.
void child_message(const char* who, const char* what, const char* detail = "");

// In a child between fork and exec: default signal handling, nothing blocked,
// as a program started from a shell has it.
void reset_signals_in_child();

// A child process the test owns: however the test leaves (an ASSERT, an
// exception), the child is ended and reaped with the object. It is asked
// first (a stopped child is let go on, then sent `sig`) and killed when it
// has not gone within the grace; with `group`, the signals go to its whole
// process group (a child that made one of its own with setpgid).
class child_guard {
public:
    child_guard() = default;
    explicit child_guard(pid_t pid, bool group = false) : pid_(pid), group_(group) {}
    ~child_guard() { stop(); }
    child_guard(child_guard&& o) noexcept;
    child_guard& operator=(child_guard&& o) noexcept;
    child_guard(const child_guard&) = delete;
    child_guard& operator=(const child_guard&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }
    void signal(int sig) const;
    // Its exit code (exit_code_of) once it has ended; nothing while it still
    // runs after the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // Ends it as above; its exit code, or -1 when there was no child.
    int stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(3));

private:
    pid_t pid_ = -1;
    bool group_ = false;
    std::optional<int> status_;
};

struct run_options {
    std::filesystem::path cwd{};               // empty: the test's own
    std::map<std::string, std::string> env{};  // added to (or overriding) the test's environment
    std::vector<std::string> unset_env{};      // taken out of it
    bool merge_stderr = false;                 // standard error into out, in the order written
    // Largest file the program may write (RLIMIT_FSIZE), with SIGXFSZ ignored
    // so that a write beyond it fails with EFBIG instead of killing it.
    std::optional<rlim_t> file_size_limit{};
};

struct run_result {
    int exit_code = -1;  // 128 + n when ended by signal n; 127 when it could not start
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

// Runs argv (argv[0] looked up on the PATH) with standard input at /dev/null
// and waits for it to end.
run_result run(const std::vector<std::string>& argv, const run_options& opts = {});
// A command line through sh -c; standard error goes with standard output.
run_result run_shell(const std::string& command, run_options opts = {});

}  // namespace test_support
