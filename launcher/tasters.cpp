// tasters: the installed show, started like any other program. The show
// itself reads variv.dat from its working folder and writes temp.xm there,
// so each run gets a private folder of its own with a copy of the installed
// variv.dat, and the folder goes again when the show ends, however it ends.
// The show runs on the launcher's terminal as a shell runs a job: in a
// process group of its own that has the terminal, so that Ctrl-C, Ctrl-\ and
// Ctrl-Z reach the show alone, once, and what is sent to the launcher (kill,
// a hang-up) is passed on to it, once.
#include "file_sum.h"
#include "host_probe.h"
#include "launcher_exits.h"
#include "private_folder.h"
#include "variv_sum.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char usage[] = "usage: tasters [--help | --version]";

// The signals that would otherwise end the launcher and leave the private
// folder behind; while the show runs they are passed on to it.
const int passed_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};

volatile sig_atomic_t caught_signal = 0;
volatile sig_atomic_t show_pid = 0;

// The show has the terminal and its keys, in a group of its own: nothing the
// terminal sends comes here, so whatever does is passed on.
void pass_signal(int sig)
{
    caught_signal = sig;
    pid_t pid = show_pid;
    if (pid > 0)
        kill(pid, sig);
}

// How SIGPIPE was when the launcher started: the show gets it so again.
struct sigaction pipe_at_start {};

void catch_signals()
{
    struct sigaction action {};
    action.sa_handler = pass_signal;
    sigfillset(&action.sa_mask);
    for (int sig : passed_signals)
        sigaction(sig, &action, nullptr);
    // A message to a closed pipe must not end the launcher before it has
    // removed the private folder.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &pipe_at_start);
}

// The controlling terminal, when the launcher runs in its foreground as a
// shell's job does; -1 otherwise (no terminal, or started in the background),
// and then the show simply stays in the launcher's group.
int foreground_terminal()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && tcgetpgrp(fd) == getpgrp())
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Gives the terminal to a process group. From the background the call would
// stop the caller with SIGTTOU, so that is held back meanwhile.
void give_terminal(int tty, pid_t group)
{
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(tty, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void say(const std::string& line) { std::fprintf(stderr, "--[ %s\n", line.c_str()); }

std::string env_or(const char* name, const char* otherwise)
{
    const char* value = std::getenv(name);
    return value ? value : otherwise;
}

// Where the package put the show: beside the launcher's own folder, so that
// /usr, /usr/local and any other prefix work alike.
std::string installed_dir()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return TASTERS_SHOW_DIR;
    self[n] = '\0';
    std::string bin = self;
    bin.erase(bin.rfind('/'));
    return bin + "/" TASTERS_SHOW_DIR_FROM_BIN;
}

enum class copy_result {
    done,
    damaged,
    unwritable
};

// The installed variv.dat into the private folder, summed on the way, so
// that a file damaged on the disk is found before the show unpacks it.
copy_result copy_music(const std::string& from, int folder_fd, int& error)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = errno;
        if (in >= 0)
            close(in);
        return copy_result::damaged;
    }
    int out = openat(folder_fd, "variv.dat", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        error = errno;
        close(in);
        return copy_result::unwritable;
    }
    file_sum sum;
    copy_result result = copy_result::done;
    unsigned char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR && !caught_signal)
            continue;
        if (got < 0) {
            error = errno;
            result = copy_result::damaged;
            break;
        }
        if (got == 0)
            break;
        sum.add(buffer, static_cast<std::size_t>(got));
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(out, buffer + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR && !caught_signal)
                continue;
            if (n < 0) {
                error = errno;
                result = copy_result::unwritable;
                break;
            }
            put += n;
        }
        if (result != copy_result::done)
            break;
    }
    close(in);
    if (close(out) != 0 && result == copy_result::done) {
        error = errno;
        result = copy_result::unwritable;
    }
    if (result == copy_result::done && !(sum == built_variv_sum)) {
        error = 0;
        result = copy_result::damaged;
    }
    return result;
}

// Runs the show in the folder and waits for it; its exit code, as a shell
// would give it (128 + n for a signal that ended it), or -1 when a signal
// came before it started.
int run_show(const std::string& show, int folder_fd, const sigset_t& start_mask)
{
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    // A signal that came while the folder was being made stops here.
    sigset_t waiting;
    sigpending(&waiting);
    bool stop = caught_signal != 0;
    for (int sig : passed_signals)
        stop = stop || sigismember(&waiting, sig);
    if (stop) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return -1;
    }
    const int tty = foreground_terminal();
    pid_t pid = fork();
    if (pid == 0) {
        // As a shell's child: a group of its own with the terminal (both
        // sides do it, whichever runs first), default signals, the mask the
        // launcher was started with.
        if (tty >= 0) {
            setpgid(0, 0);
            tcsetpgrp(tty, getpid());  // SIGTTOU is blocked here
        }
        for (int sig : passed_signals)
            signal(sig, SIG_DFL);
        sigaction(SIGPIPE, &pipe_at_start, nullptr);
        sigprocmask(SIG_SETMASK, &start_mask, nullptr);
        if (fchdir(folder_fd) == 0) {
            char* argv[] = {const_cast<char*>("show"), nullptr};
            execv(show.c_str(), argv);
        }
        std::fprintf(stderr, "--[ The installed show cannot be started: %s: %s\n", show.c_str(),
                     std::strerror(errno));
        _exit(exit_broken_install);
    }
    int fork_error = errno;
    if (pid > 0) {
        show_pid = pid;
        if (tty >= 0) {
            setpgid(pid, pid);
            give_terminal(tty, pid);
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        if (tty >= 0)
            close(tty);
        say("The show cannot be started: " + std::string(std::strerror(fork_error)));
        return exit_broken_install;
    }
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, tty >= 0 ? WUNTRACED : 0) < 0) {
            if (errno == EINTR)
                continue;
            status = 0;
            break;
        }
        if (!WIFSTOPPED(status))
            break;
        // The show stopped (Ctrl-Z): the launcher stops too, with the
        // terminal back in its group, so that the shell sees its job
        // stopped; on `fg` the show gets the terminal and goes on.
        give_terminal(tty, getpgrp());
        raise(SIGSTOP);
        if (tcgetpgrp(tty) == getpgrp())
            give_terminal(tty, pid);
        kill(-pid, SIGCONT);
    }
    show_pid = 0;
    if (tty >= 0) {
        give_terminal(tty, getpgrp());
        close(tty);
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n"
                    "Plays the show: asks for a sound card in this terminal, then shows its pictures\n"
                    "in step with its music on the X display or, where none answers, the Wayland\n"
                    "compositor. Keys and exit codes: man 6 tasters.\n",
                    usage);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tasters %s\n", TASTERS_VERSION);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "--[ Unknown argument '%s'. %s\n", argv[1], usage);
        return exit_usage;
    }

    sigset_t start_mask;
    sigprocmask(SIG_SETMASK, nullptr, &start_mask);
    catch_signals();

    if (!host_x_display_answers()) {
        // The show's own look at the compositor, so that one it would stop
        // at (no seat for its keyboard, no answer) stops it here, before
        // its first question.
        std::string why;
        const host_compositor compositor = host_wayland_probe(&why);
        if (compositor != host_compositor::usable && caught_signal)
            return 128 + caught_signal;
        if (compositor == host_compositor::none) {
            say("No display answers: DISPLAY is '" + env_or("DISPLAY", "") + "' and WAYLAND_DISPLAY is '" +
                env_or("WAYLAND_DISPLAY", "") + "'. Start tasters in a graphical session.");
            return exit_no_display;
        }
        if (compositor == host_compositor::unusable) {
            say("No display the show can use: no X display answers (DISPLAY is '" + env_or("DISPLAY", "") +
                "'), and " + why + ".");
            return exit_no_display;
        }
    }

    std::string dir = installed_dir();
    std::string show = dir + "/show";
    if (access(show.c_str(), X_OK) != 0) {
        say("The installed show is missing: " + show + ": " + std::strerror(errno) + ". Reinstall tasters.");
        return exit_broken_install;
    }

    // The runtime folder first, the user's own and cleared at logout; else
    // the temporary folder, as mktemp(1) picks it.
    std::string tmp = env_or("TMPDIR", "");
    const std::string bases[] = {env_or("XDG_RUNTIME_DIR", ""), tmp.empty() ? "/tmp" : tmp};
    private_folder folder(bases, 2);
    if (folder.path().empty()) {
        say("No place takes the show's private folder: XDG_RUNTIME_DIR is '" + bases[0] +
            "', the temporary folder '" + bases[1] + "': " + std::strerror(folder.error()));
        return exit_no_folder;
    }

    int error = 0;
    int code = 0;
    copy_result copied = copy_music(dir + "/variv.dat", folder.fd(), error);
    if (caught_signal && copied != copy_result::done)
        code = 128 + caught_signal;
    else if (copied == copy_result::damaged) {
        say("The installed music is damaged: " + dir + "/variv.dat" +
            (error ? std::string(": ") + std::strerror(error) : std::string()) + ". Reinstall tasters.");
        code = exit_broken_install;
    } else if (copied == copy_result::unwritable) {
        say("The show's private folder " + folder.path() + " takes no music: " + std::strerror(error));
        code = exit_no_folder;
    } else {
        code = run_show(show, folder.fd(), start_mask);
        if (code < 0)
            code = 128 + caught_signal;
    }

    if (!folder.remove()) {
        say("The show's private folder " + folder.path() + " was removed while the show ran.");
        if (code == 0)
            code = exit_folder_lost;
    }
    return code;
}
