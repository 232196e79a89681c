// The silent card: a thread that mixes and throws the sound away at the pace
// a real card would take it, so that the music still moves on in real time.
// Beside a real card the same thread watches it, and carries the music on
// in its place while it is away.
#include <atomic>
#include <thread>
#include <vector>

#include "host_process.h"
#include "sound_output.h"

namespace snd {
namespace {

// A buffer every 40 ms: the status follows the clock within a buffer, so
// longer buffers cost nothing in precision, and each wake of the thread
// costs more than mixing a buffer.
constexpr int ticks_per_second = 25;
constexpr int64_t tick_ns = 1'000'000'000 / ticks_per_second;

std::thread worker;
std::atomic<bool> stopping{false};
std::vector<uint8_t> buffer;  // the thread's, made before it starts

// How often the watch looks at the card: well inside the least time a card
// may go without a buffer (150 ms); each look wakes the thread, which costs
// more than the look itself.
constexpr int64_t watch_ns = 20'000'000;

// Watching: true once the card has stalled, raced or gone, and the music is
// to go on here.
bool wait_for_take_over(int* latency)
{
    for (;;) {
        if (stopping.load(std::memory_order_acquire))
            return false;
        if (mixer_take_over(latency))
            return true;
        clock_sleep_ns(watch_ns);
    }
}

// One buffer a tick, in real time, until the card is taken up again (or,
// with no card, until the end).
void mix_in_real_time(const out_format& f, bool watching, int latency)
{
    const int64_t start = clock_now_ns();
    for (int64_t tick = 0; !stopping.load(std::memory_order_acquire); tick++) {
        // Whole frames per tick, with the remainder carried so that no rate drifts.
        const int frames = int((tick + 1) * f.rate / ticks_per_second - tick * f.rate / ticks_per_second);
        if (!watching)
            mixer_fill(buffer.data(), frames, latency);
        else if (!mixer_fill_fallback(buffer.data(), frames, latency))
            return;
        int64_t next = start + (tick + 1) * tick_ns;
        const int64_t now = clock_now_ns();
        if (next < now - tick_ns) {
            // Far behind (the machine stalled): carry on from now rather than
            // mixing the missed time in a burst.
            tick = (now - start) / tick_ns;
            next = start + (tick + 1) * tick_ns;
        }
        clock_sleep_until_ns(next);
    }
}

void run(out_format f, bool watching)
{
    host_name_thread(watching ? "sound watch" : "silent card");
    int latency = 0;
    while (!stopping.load(std::memory_order_acquire)) {
        if (watching && !wait_for_take_over(&latency))
            return;
        mix_in_real_time(f, watching, latency);
    }
}

}  // namespace

namespace {

bool start(const out_format& f, bool watching)
{
    if (worker.joinable())
        return false;
    buffer.assign(size_t(f.rate / ticks_per_second + 1) * size_t(f.frame_bytes()), 0);
    stopping.store(false, std::memory_order_release);
    return start_thread(worker, run, f, watching);
}

}  // namespace

bool null_open(const out_format& f) { return start(f, false); }

namespace {

bool open_silent(const char*, const out_format& f) { return null_open(f); }
bool probe_silent(const char*) { return true; }

}  // namespace

const output null_output{"", "No Sound", "none", 0, always_present, probe_silent, open_silent, null_close};

bool null_watch(const out_format& f)
{
    mixer_watch();
    return start(f, true);
}

void null_close()
{
    if (!worker.joinable())
        return;
    stopping.store(true, std::memory_order_release);
    worker.join();
}

}  // namespace snd
