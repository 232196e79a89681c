#include "private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

pid_t server = -1;

void stop_server()
{
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        server = -1;
    }
}

}  // namespace

std::string start_private_display()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "no pipe for the X server";
    const std::string fd = std::to_string(fds[1]);
    const pid_t pid = fork();
    if (pid < 0)
        return "cannot start Xvfb";
    if (pid == 0) {
        // A process group of its own: Ctrl-C in the terminal must not end the
        // server before the recorder has stopped in order.
        setpgid(0, 0);
        fcntl(fds[1], F_SETFD, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    server = pid;
    std::atexit(stop_server);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The server writes its display number once it is ready for clients.
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stop_server();
        return "Xvfb did not start (install it with scripts/install-deps.sh, or set DISPLAY)";
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return "";
}
