// ALSA's default device on libasound: a thread that writes one period at a
// time, each mixed after asking ALSA how many frames it still holds
// (snd_pcm_delay), which SDL keeps to itself. The default device is opened by
// name, so a user's own default without a description counts as well.
// ALSA's global configuration tree is called snd_config, like the sound
// system's menu; it is not used here, so its declaration is renamed away.
#define snd_config alsa_config_tree
#include <alsa/asoundlib.h>
#undef snd_config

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

snd_pcm_t* pcm = nullptr;
std::thread worker;
std::atomic<bool> stopping{false};
std::vector<uint8_t> period_buffer;  // the thread's, made before it starts

// ALSA's library reports a missing card on stderr by itself.
void no_messages(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* open_default(const out_format& f, snd_pcm_uframes_t* period)
{
    snd_lib_error_set_handler(no_messages);
    snd_pcm_t* p = nullptr;
    // Never blocking, so that neither a busy device nor one that hangs holds
    // up the start or the close.
    if (snd_pcm_open(&p, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    snd_pcm_uframes_t buffer = 0;
    if (snd_pcm_set_params(p, f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16,
                           SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(f.channels), unsigned(f.rate), 1,
                           buffer_us) < 0 ||
        snd_pcm_get_params(p, &buffer, period) < 0 || *period == 0) {
        snd_pcm_close(p);
        return nullptr;
    }
    return p;
}

void run(out_format f, snd_pcm_uframes_t period)
{
    host_name_thread("alsa card");
    const size_t frame = size_t(f.frame_bytes());
    while (!stopping.load(std::memory_order_acquire)) {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0)
            delay = 0;
        if (!mixer_fill(period_buffer.data(), int(period), int(delay)))
            wait_out_buffer(int(period), f.rate);
        size_t done = 0;
        while (done < period && !stopping.load(std::memory_order_acquire)) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, period_buffer.data() + done * frame, period - done);
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm, 20);
                continue;
            }
            if (n < 0)
                n = snd_pcm_recover(pcm, int(n), 1);
            if (n < 0) {
                mixer_device_lost("the ALSA device failed");
                return;
            }
            done += size_t(n);
        }
    }
}

bool probe(const char*)
{
    snd_pcm_uframes_t period = 0;
    snd_pcm_t* p = open_default(out_format{}, &period);
    if (!p)
        return false;
    snd_pcm_close(p);
    return true;
}

bool open(const char*, const out_format& f)
{
    if (pcm)
        return false;
    snd_pcm_uframes_t period = 0;
    pcm = open_default(f, &period);
    if (!pcm)
        return false;
    stopping.store(false, std::memory_order_release);
    try {
        period_buffer.assign(size_t(period) * size_t(f.frame_bytes()), 0);
        if (start_thread(worker, run, f, period))
            return true;
    } catch (const std::bad_alloc&) {}
    snd_pcm_close(pcm);
    pcm = nullptr;
    return false;
}

void close()
{
    if (!pcm)
        return;
    stopping.store(true, std::memory_order_release);
    if (worker.joinable())
        worker.join();
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
}

}  // namespace

const output alsa_output{"alsa", "ALSA", "libasound", 3, always_present, probe, open, close};

}  // namespace snd
