// The clock in the page: the browser's monotonic clock, and waits that hand
// control back to the browser, which has only the one thread: the frames,
// the keys and the audio all run while the show waits. A wait for a counter
// that another thread would move (the frame tick) is a sleep until the page
// has news, since the page's callbacks are what move it.
#include <emscripten.h>

#include "page_web.h"
#include "time_source.h"

namespace {

int64_t page_now_ns() { return int64_t(emscripten_get_now() * 1e6); }

void page_sleep_until_ns(int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - page_now_ns();
        if (left <= 0 || web_wait(double(left) / 1e6) != 0)
            return;
    }
}

// The show's one wait for a counter is its wait for the frame tick: one a
// beat. Counted for the page's benchmark.
uint32_t beats = 0;

void page_wait_change(const std::atomic<uint32_t>* word, uint32_t seen)
{
    ++beats;
    // Looks again at least every 100 ms, for a counter that a browser
    // interval rather than the page's news moves.
    while (word->load(std::memory_order_acquire) == seen)
        if (web_wait(100) != 0)
            return;
}

const clock_source page_clock = {page_now_ns, page_sleep_until_ns, page_wait_change};

}  // namespace

void page_clock_install() { clock_use(&page_clock); }

extern "C" EMSCRIPTEN_KEEPALIVE uint32_t web_beats() { return beats; }
