/*
 * Gives tests their files, environments and child processes, on plain POSIX calls. A run goes
 * through in order: the environment is merged into a block, the program is looked up on that
 * block's PATH, and an exec_plan holds the result before fork. The child then resets signals,
 * redirects its descriptors and execs, while the parent drains both pipes before it reaps.
 * Children started elsewhere are held by child_guard, whose stored status decides whether the pid
 * may still be signalled or waited for. Wait statuses from both routes become shell-style codes
 * through exit_code_of.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

scratch_dir::scratch_dir(std::string_view prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the name it chose over the six X's in pattern itself, so path_ can be set
    // only after it succeeds.
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

scratch_dir::~scratch_dir()
{
    // With an error_code a failed removal is not thrown out of the destructor; what could not be
    // removed stays behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::optional<std::string> try_read_file(const fs::path& p)
{
    // A folder opens as a stream and reads as empty: that is no file.
    std::error_code ec;
    if (fs::is_directory(p, ec))
        return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return s;
}

long long thread_runs(pid_t pid, const std::string& name)
{
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        // The kernel ends comm with a newline and cuts thread names to 15 characters, so a longer
        // name never matches here.
        std::optional<std::string> comm = try_read_file(task.path() / "comm");
        if (!comm || *comm != name + "\n")
            continue;
        std::ifstream st(task.path() / "schedstat");
        long long ran_ns = 0, waited_ns = 0, runs = -1;
        if (st >> ran_ns >> waited_ns >> runs)
            return runs;
    }
    return -1;
}

std::string read_file(const fs::path& p)
{
    std::optional<std::string> s = try_read_file(p);
    if (!s)
        throw std::runtime_error("cannot read " + p.string());
    return *s;
}

std::vector<uint8_t> read_file_bytes(const fs::path& p)
{
    std::string s = read_file(p);
    return {s.begin(), s.end()};
}

void write_file(const fs::path& p, std::string_view bytes)
{
    // Closed on exec: tests start programs from several threads at once, and
    // a child forked meanwhile must not keep the file open for writing (a
    // program written here could not be run while it did).
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    // write may take fewer bytes than asked: if 4 of 10 go out, done is 4 and the next call offers
    // the other 6. An interrupted call leaves done alone and is retried. Empty input skips the
    // loop and leaves an empty file.
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        ok = w > 0 || (w < 0 && errno == EINTR);
        done += w > 0 ? size_t(w) : 0;
    }
    // The descriptor is closed after a failed write too, and an error that only shows up at close
    // also counts as failure.
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok)
        throw std::runtime_error("cannot write " + p.string());
}

int exit_code_of(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // Ended by SIGKILL (9), a child gives 128 + 9 = 137.
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return 255;
}

std::map<std::string, std::string> current_environment()
{
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        // The split is at the first '=', so "A=b=c" gives A the value "b=c"; an entry without one
        // is skipped.
        size_t eq = kv.find('=');
        if (eq != std::string_view::npos)
            env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    return env;
}

std::vector<std::string> environment_block(std::map<std::string, std::string> env,
                                           const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset)
{
    for (const auto& [k, v] : set)
        env[k] = v;
    // Removal comes after the overlay, so a name in both set and unset ends up absent.
    for (const auto& k : unset)
        env.erase(k);
    std::vector<std::string> out;
    for (const auto& [k, v] : env)
        out.push_back(k + "=" + v);
    return out;
}

std::string find_program(const std::string& name, const std::vector<std::string>& env)
{
    if (name.find('/') != std::string::npos)
        return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& kv : env)
        if (kv.starts_with("PATH="))
            path = kv.substr(5);
    size_t start = 0;
    // The <= lets an empty last element count. With "/bin:" (5 characters) the second round starts
    // at 5, finds an empty dir and tries the current folder, as an empty PATH element means.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

exec_plan::exec_plan(std::vector<std::string> argv, std::vector<std::string> env)
    : argv_(std::move(argv)), env_(std::move(env))
{
    if (argv_.empty())
        throw std::invalid_argument("no program to run");
    program_ = find_program(argv_[0], env_);
    // These pointers lead into the strings of argv_ and env_, which must not change afterwards;
    // that is why they are taken from the members and why the class cannot be copied.
    for (auto& a : argv_)
        cargv_.push_back(a.data());
    cargv_.push_back(nullptr);
    for (auto& e : env_)
        cenv_.push_back(e.data());
    cenv_.push_back(nullptr);
}

void exec_plan::exec(const char* who)
{
    // A program written a moment ago may still be open for writing in a
    // child that another thread forked and has not yet replaced with its
    // program (which closes the descriptor): "text file busy" for as long.
    for (int tries = 0; tries < 100; ++tries) {
        // execve returns only on failure. A busy file is tried up to 100 times with 5 ms between,
        // about half a second; any other error ends the loop at once.
        execve(program_.c_str(), cargv_.data(), cenv_.data());
        if (errno != ETXTBSY)
            break;
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    child_message(who, "cannot run ", program_.c_str());
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be flushed a second time.
    _exit(127);
}

void child_message(const char* who, const char* what, const char* detail)
{
    for (const char* s : {who, ": ", what, detail, "\n"}) {
        size_t n = std::strlen(s);
        while (n > 0) {
            ssize_t w = write(STDERR_FILENO, s, n);
            if (w <= 0)
                return;
            s += w;
            n -= size_t(w);
        }
    }
}

void reset_signals_in_child()
{
    sigset_t none;
    sigemptyset(&none);
    // exec keeps the signal mask and ignored signals, so both must be undone here or the program
    // would inherit the test's.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTTIN, SIGTTOU, SIGTSTP, SIGALRM})
        sigaction(s, &dfl, nullptr);
}

namespace {

// Both ends of a pipe, closed when it goes.
struct pipe_pair {
    int fd[2] = {-1, -1};
    pipe_pair()
    {
        // Close-on-exec keeps these descriptors out of the started program; a stray write end
        // there would hold back end of file.
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~pipe_pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    pipe_pair(const pipe_pair&) = delete;
    pipe_pair& operator=(const pipe_pair&) = delete;
    void close_end(int i)
    {
        close(fd[i]);
        // -1 marks the end as closed, so the destructor does not close a number that may since
        // have been reused.
        fd[i] = -1;
    }
};

// Reads both pipes until both are closed, so that a child writing much to one
// never waits on a full other.
void collect(int out_fd, int err_fd, std::string& out, std::string& err)
{
    pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    char buf[65536];
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up may come alone, and the read
            // returning 0 is what retires the pipe.
            if (p[i].fd < 0 || !p[i].revents)
                continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0)
                into[i]->append(buf, size_t(n));
            else if (n == 0 || errno != EINTR)
                p[i].fd = -1;
        }
    }
}

}  // namespace

// The source is left without a pid, so its destructor does not stop the child that moved.
child_guard::child_guard(child_guard&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), group_(o.group_), status_(std::exchange(o.status_, std::nullopt))
{}

child_guard& child_guard::operator=(child_guard&& o) noexcept
{
    if (this != &o) {
        // The child held so far is ended before its pid is overwritten, so assigning can take as
        // long as stop does.
        stop();
        pid_ = std::exchange(o.pid_, -1);
        group_ = o.group_;
        status_ = std::exchange(o.status_, std::nullopt);
    }
    return *this;
}

void child_guard::signal(int sig) const
{
    // Once reaped, the pid may belong to another process, so nothing is sent after a status is
    // known.
    if (running())
        kill(group_ ? -pid_ : pid_, sig);
}

std::optional<int> child_guard::wait_exit(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0 || status_)
        return status_;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        // ECHILD means the child is no longer there to wait for, so its real code is unknown and
        // 255 stands in. A zero timeout still checks once.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            status_ = r == pid_ ? exit_code_of(st) : 255;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int child_guard::stop(int sig, std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return -1;
    if (running()) {
        // A stopped process would not act on SIGTERM until continued, and would use up the grace.
        signal(SIGCONT);
        signal(sig);
        if (!wait_exit(grace)) {
            signal(SIGKILL);
            wait_exit(std::chrono::hours(1));
        }
    }
    return *status_;
}

run_result run(const std::vector<std::string>& argv, const run_options& opts)
{
    exec_plan plan(argv, environment_block(current_environment(), opts.env, opts.unset_env));
    std::string cwd = opts.cwd.string();

    pipe_pair out, err;
    pid_t pid = fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        reset_signals_in_child();
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        dup2(out.fd[1], STDOUT_FILENO);
        // When merged, nothing is written to the err pipe, and it reads as ended once the child's
        // copies close.
        dup2(opts.merge_stderr ? out.fd[1] : err.fd[1], STDERR_FILENO);
        // The folder changes before exec, so a relative program name with a slash is resolved from
        // the new one.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            child_message("run", "cannot change to the working folder");
            _exit(127);
        }
        if (opts.file_size_limit) {
            // This follows the signal reset, and an ignored signal stays ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {*opts.file_size_limit, *opts.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        plan.exec("run");
    }
    // The parent must drop its own write ends, or collect would never see end of file.
    out.close_end(1);
    err.close_end(1);
    run_result r;
    // Reading comes before waitpid: a child blocked on a full pipe would never exit.
    collect(out.fd[0], err.fd[0], r.out, r.err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r.exit_code = exit_code_of(status);
    return r;
}

run_result run_shell(const std::string& command, run_options opts)
{
    opts.merge_stderr = true;
    return run({"/bin/sh", "-c", command}, opts);
}

}  // namespace test_support
