// The process in the page. Closing the tab is the page's hang-up: it asks the
// show to stop (as SIGHUP does on a terminal), and the show ends through its
// shutdown there and then. The page has no other signals, and the ways out
// that skip the shutdown end with the page, which takes its in-memory files
// (temp.xm) with it.
#include <emscripten.h>
#include <emscripten/heap.h>

#include <csignal>

#include "host_process.h"
#include "page_web.h"

void host_catch_signals() {}

int host_stop_signal() { return web_closing() ? SIGHUP : 0; }

// The page's text screen keeps its size and is never taken away.
bool host_take_redraw() { return false; }

void host_at_abrupt_exit(void (*)()) {}

void host_wait_forever()
{
    for (;;)
        web_wait(-1);
}

void host_exit_now(int code) { emscripten_force_exit(code); }

// The page runs one thread.
void host_name_thread(const char*) {}

// The page's memory is one heap, grown on demand up to its maximum.
size_t host_address_space_room()
{
    const size_t most = emscripten_get_heap_max(), now = emscripten_get_heap_size();
    return most > now ? most - now : 0;
}
