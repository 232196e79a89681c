// POSIX calls that this emscripten's C library leaves out, answered as a
// system without them answers: the screen then does without the wake-up
// descriptor (its scan-out never idles on one in the page, which has no
// scan-out thread to idle).
#include <cerrno>

extern "C" int eventfd(unsigned, int)
{
    errno = ENOSYS;
    return -1;
}
