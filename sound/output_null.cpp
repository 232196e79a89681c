// The silent card: a thread that mixes and throws the sound away at the pace
// a real card would take it, so that the music still moves on in real time.
// Beside a real card the same thread watches it, and carries the music on
// in its place while it is away.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host_process.h"
#include "sound_output.h"

namespace snd {
namespace {

// A buffer every 40 ms: the status follows the clock within a buffer, and
// each wake of the thread costs more than mixing a buffer. In a card's place
// the buffer is also what the card is given in silence when it is taken up
// again. (Buffers of 100 ms alone saved 0.03 % of a core; with them the
// status walk of a song of 10 ms rows, under Wine on a loaded machine, missed
// rows now and then, and never with 40 ms.)
constexpr int ticks_per_second = 25;
constexpr int64_t tick_ns = 1'000'000'000 / ticks_per_second;

std::thread worker;
std::atomic<bool> stopping{false};
std::vector<uint8_t> buffer;  // the thread's, made before it starts

// How often the watch looks at the card: well inside the least time a card
// may go without a buffer (150 ms); each look wakes the thread, which costs
// more than the look itself.
constexpr int64_t watch_ns = 20'000'000;

// Once the frame timer ticks, the looks are taken on its wakes
// (null_watch_look) and the watch's thread sleeps until one finds the card
// gone; before the ticks start, and after they stop, it looks by itself.
// Ticks count as running while the last look is this recent.
constexpr int64_t ticks_recent_ns = 60'000'000;

std::mutex look_lock;     // one look at a time
bool looking = false;     // under look_lock: the card is watched
bool found_gone = false;  // under look_lock: a tick's look found it gone
int found_latency = 0;    // under look_lock: what that look gave
std::atomic<int64_t> last_tick_look{0};
std::atomic<uint32_t> watch_news{0};  // changes when the watch's thread has something to see

void tell_watch()
{
    watch_news.fetch_add(1, std::memory_order_acq_rel);
    watch_news.notify_all();
}

// Watching: true once the card has stalled, raced or gone, and the music is
// to go on here.
bool wait_for_take_over(int* latency)
{
    for (;;) {
        const uint32_t seen = watch_news.load(std::memory_order_acquire);
        bool ticks = false;
        {
            std::lock_guard<std::mutex> l(look_lock);
            looking = !stopping.load(std::memory_order_acquire);
            if (!looking)
                return false;
            if (found_gone) {
                found_gone = looking = false;
                *latency = found_latency;
                return true;
            }
            const int64_t last = last_tick_look.load(std::memory_order_acquire);
            ticks = last != 0 && clock_now_ns() - last < ticks_recent_ns;
            if (!ticks && mixer_take_over(latency)) {
                looking = false;
                return true;
            }
        }
        if (ticks)
            clock_wait_change(watch_news, seen);
        else
            clock_sleep_ns(watch_ns);
    }
}

// One buffer a tick, in real time, until the card is taken up again (or,
// with no card, until the end). Alone, the card keeps a buffer mixed ahead
// of the one that sounds: at each tick the buffer after the one now
// beginning, which it holds meanwhile. The status of the music a frame or
// two ahead (what the show reads) is then always mixed, and the end of a
// row is known before the row's last frame comes.
void mix_in_real_time(const out_format& f, bool watching, int latency)
{
    // Whole frames per tick, with the remainder carried so that no rate drifts.
    const auto frames_of = [&f](int64_t tick) {
        return int((tick + 1) * f.rate / ticks_per_second - tick * f.rate / ticks_per_second);
    };
    const int64_t start = clock_now_ns();
    if (!watching)
        mixer_fill(buffer.data(), frames_of(0), latency);
    for (int64_t tick = 0; !stopping.load(std::memory_order_acquire); tick++) {
        if (!watching)
            mixer_fill(buffer.data(), frames_of(tick + 1), frames_of(tick));
        else if (!mixer_fill_fallback(buffer.data(), frames_of(tick), latency))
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

bool null_watch(const out_format& f)
{
    mixer_watch();
    return start(f, true);
}

void null_watch_look()
{
    std::unique_lock<std::mutex> l(look_lock, std::try_to_lock);
    if (!l.owns_lock() || !looking)
        return;
    last_tick_look.store(clock_now_ns(), std::memory_order_release);
    int latency = 0;
    if (!mixer_take_over(&latency))
        return;
    found_gone = true;
    found_latency = latency;
    looking = false;
    l.unlock();
    tell_watch();
}

void null_watch_ticks_end()
{
    last_tick_look.store(0, std::memory_order_release);
    tell_watch();
}

void null_close()
{
    if (!worker.joinable())
        return;
    stopping.store(true, std::memory_order_release);
    tell_watch();
    worker.join();
    std::lock_guard<std::mutex> l(look_lock);
    looking = found_gone = false;
    last_tick_look.store(0, std::memory_order_release);
}

}  // namespace snd
