/*
 * Tests for a display by really connecting to it, X through Xlib and Wayland through its Unix
 * socket, and drops the connection at once; the two checks share no state.
 */
#include "display_check.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool x_display_answers()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

// Where a Wayland client looks: WAYLAND_DISPLAY, "wayland-0" when it is unset,
// in XDG_RUNTIME_DIR unless the name is a path of its own.
bool wayland_display_answers()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // An empty value counts as unset here.
    if (!name || !*name)
        name = "wayland-0";
    std::string path = name;
    if (name[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || runtime[0] != '/')
            return false;
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero: with the 108 bytes sun_path has on
    // Linux, 107 characters pass and 108 are refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}
