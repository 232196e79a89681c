// ALSA's default device on libasound: a thread that writes one period at a
// time, each mixed after asking ALSA how many frames it still holds
// (snd_pcm_delay), which SDL keeps to itself. The default device is opened by
// name, so a user's own default without a description counts as well. A
// device that fails for good (the server behind ALSA's PulseAudio plug-in
// killed) is closed and opened again every 200 ms until it opens, as the
// other cards look for their servers again, and the mixer takes it up where
// the music is by then.
// ALSA's global configuration tree is called snd_config, like the sound
// system's menu; it is not used here, so its declaration is renamed away.
#define snd_config alsa_config_tree
#include <alsa/asoundlib.h>
#undef snd_config

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <thread>
#include <vector>

#include "host_process.h"
#include "sound_output.h"

namespace snd {
namespace {

// Asked of ALSA as the whole buffer; it picks the period within it.
constexpr unsigned buffer_us = 60'000;

// A failed device is opened again this often, until it opens or the card is
// closed; the wait between tries looks for a close this often.
constexpr int64_t reopen_ns = 200'000'000;
constexpr int64_t close_look_ns = 10'000'000;

// The device: the thread's while it runs, and closed by it when it fails.
snd_pcm_t* pcm = nullptr;
std::thread worker;
std::atomic<bool> stopping{false};
std::vector<uint8_t> period_buffer;  // the thread's, made before it starts

// ALSA's library reports a missing card on stderr by itself.
void no_messages(const char*, int, const char*, int, const char*, ...) {}

// What ALSA chose: its whole buffer, and the period written at a time.
struct geometry {
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
};

snd_pcm_t* open_default(const out_format& f, geometry* g)
{
    snd_lib_error_set_handler(no_messages);
    snd_pcm_t* p = nullptr;
    // Never blocking, so that neither a busy device nor one that hangs holds
    // up the start or the close.
    if (snd_pcm_open(&p, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    if (snd_pcm_set_params(p, f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16,
                           SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(f.channels), unsigned(f.rate), 1,
                           buffer_us) < 0 ||
        snd_pcm_get_params(p, &g->buffer, &g->period) < 0 || g->period == 0) {
        snd_pcm_close(p);
        return nullptr;
    }
    return p;
}

// A failed call mended if ALSA can (an underrun, a suspend); false when it
// cannot, and the device has failed.
bool mended(snd_pcm_sframes_t err) { return snd_pcm_recover(pcm, int(err), 1) >= 0; }

// How many frames the device holds before a frame written now is heard:
// what ALSA says (snd_pcm_delay), and never less than what its buffer holds.
// A stream of ALSA's PulseAudio plug-in on a server that has only just
// started tells no delay (EIO), or 0, until the server has reported its
// timing, though it holds what was written and plays it first. False when
// the device has failed.
bool held(snd_pcm_uframes_t buffer, snd_pcm_sframes_t* frames)
{
    const snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
    if (avail < 0 && !mended(avail))
        return false;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0)
        delay = 0;
    const snd_pcm_sframes_t in_buffer = avail < 0 ? 0 : snd_pcm_sframes_t(buffer) - avail;
    *frames = std::max<snd_pcm_sframes_t>({delay, in_buffer, 0});
    return true;
}

// Plays until the card is closed (true) or the device fails (false).
bool play(const out_format& f, const geometry& g)
{
    const size_t frame = size_t(f.frame_bytes());
    const snd_pcm_uframes_t period = g.period;
    while (!stopping.load(std::memory_order_acquire)) {
        snd_pcm_sframes_t delay = 0;
        if (!held(g.buffer, &delay))
            return false;
        if (!mixer_fill(period_buffer.data(), int(period), int(delay)))
            wait_out_buffer(int(period), f.rate);
        size_t done = 0;
        while (done < period && !stopping.load(std::memory_order_acquire)) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, period_buffer.data() + done * frame, period - done);
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm, 20);
                continue;
            }
            if (n < 0 && !mended(n))
                return false;
            done += size_t(std::max<snd_pcm_sframes_t>(n, 0));
        }
    }
    return true;
}

// True once the card is being closed, else after waiting the time given.
bool closed_within(int64_t ns)
{
    const int64_t until = clock_now_ns() + ns;
    for (int64_t now = clock_now_ns(); now < until; now = clock_now_ns()) {
        if (stopping.load(std::memory_order_acquire))
            return true;
        clock_sleep_ns(std::min(close_look_ns, until - now));
    }
    return stopping.load(std::memory_order_acquire);
}

// The device opened is the one played on, with a buffer for its period;
// false, and it is closed, when there is no room for that.
bool take(snd_pcm_t* p, const out_format& f, const geometry& g)
{
    try {
        period_buffer.assign(size_t(g.period) * size_t(f.frame_bytes()), 0);
    } catch (const std::bad_alloc&) {
        snd_pcm_close(p);
        return false;
    }
    pcm = p;
    return true;
}

// The device opened again; false when the card was closed first.
bool reopen(const out_format& f, geometry* g)
{
    while (!closed_within(reopen_ns)) {
        snd_pcm_t* again = open_default(f, g);
        if (again && take(again, f, *g))
            return true;
    }
    return false;
}

void run(out_format f, geometry g)
{
    host_name_thread("alsa card");
    while (!play(f, g)) {
        // The music goes on on the silent card meanwhile.
        mixer_device_lost("the ALSA device failed");
        snd_pcm_close(pcm);
        pcm = nullptr;
        if (!reopen(f, &g))
            return;
    }
}

bool probe(const char*)
{
    geometry g;
    snd_pcm_t* p = open_default(out_format{}, &g);
    if (!p)
        return false;
    snd_pcm_close(p);
    return true;
}

bool open(const char*, const out_format& f)
{
    if (pcm || worker.joinable())
        return false;
    geometry g;
    snd_pcm_t* p = open_default(f, &g);
    if (!p || !take(p, f, g))
        return false;
    stopping.store(false, std::memory_order_release);
    if (start_thread(worker, run, f, g))
        return true;
    snd_pcm_close(pcm);
    pcm = nullptr;
    return false;
}

void close()
{
    if (!worker.joinable())
        return;
    stopping.store(true, std::memory_order_release);
    worker.join();
    if (!pcm)
        return;
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
}

}  // namespace

const output alsa_output{"alsa", "ALSA", "libasound", 3, always_present, probe, open, close};

}  // namespace snd
