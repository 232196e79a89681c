// The sound cards: SDL's audio drivers. Only SDL's audio subsystem is used.
#include <SDL2/SDL.h>

#include <stdlib.h>

#include <cstring>

#include "sound_output.h"

namespace snd {
namespace {

SDL_AudioDeviceID device = 0;
bool subsystem_up = false;

void no_log(void*, int, SDL_LogPriority, const char*) {}

// SDL must not take SIGINT/SIGTERM from the show, and nothing may print.
bool init_audio(const std::string& driver)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_LogSetOutputFunction(no_log, nullptr);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    // The hint is a list that SDL may fall back from; only the named one counts.
    const char* current = SDL_GetCurrentAudioDriver();
    if (!current || driver != current) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

void quit_audio()
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_Quit();
}

// Set before SDL_OpenAudioDevice; the pace's count is the callback's alone.
struct device_shape {
    int frame_bytes = 4;
    int samples = 1024;
    int rate = 44100;
    // Paced by the clock: each buffer is taken when its time has come, from
    // the first one on (SDL's own writer sleeps a whole number of
    // milliseconds per buffer, and more under load).
    bool paced = false;
    int64_t since_ns = 0;  // when the count began
    int64_t frames = 0;    // taken since then
};
device_shape shape;

// A machine that stalled this long is not caught up with in a burst.
constexpr int64_t pace_restart_ns = 250'000'000;

void keep_pace(device_shape* d, int frames)
{
    const int64_t now = clock_now_ns();
    const int64_t due = d->since_ns + d->frames * 1'000'000'000 / d->rate;
    if (d->frames == 0 || now - due > pace_restart_ns) {
        d->since_ns = now;
        d->frames = 0;
    } else {
        clock_sleep_until_ns(due);
    }
    d->frames += frames;
}

void audio_callback(void* user, Uint8* stream, int len)
{
    auto* d = static_cast<device_shape*>(user);
    const int frames = len / d->frame_bytes;
    if (d->paced)
        keep_pace(d, frames);
    // The device still holds about one buffer ahead of the one asked for now.
    if (!mixer_fill(stream, frames, d->samples) && !d->paced)
        wait_out_buffer(frames, d->rate);
}

// About 23 ms of sound per buffer, a power of two as drivers like it.
Uint16 buffer_frames(int rate)
{
    Uint16 n = 256;
    while (n < 4096 && n * 2 <= rate / 40)
        n = Uint16(n * 2);
    return n;
}

}  // namespace

namespace {

// Offered when this SDL has the driver built in.
bool present(const char* name)
{
    const int n = SDL_GetNumAudioDrivers();
    for (int i = 0; i < n; i++)
        if (const char* d = SDL_GetAudioDriver(i); d && std::strcmp(d, name) == 0)
            return true;
    return false;
}

// SDL has no call that takes a variable away again.
void unset_env(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");  // the process's environment too, where SDL_getenv reads it
#else
    ::unsetenv(name);
#endif
}

bool probe(const char* driver)
{
    if (subsystem_up)
        return false;
    quiet_stderr quiet;
    if (!init_audio(driver))
        return false;
    // The default device is what the show opens, so it is what counts: a
    // driver may fill its device list only a moment after it starts (SDL's
    // pipewire driver does), may list a default that no server stands behind,
    // or may leave out a user's own default device that has no description.
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = nullptr;  // queued audio: nothing is played
    const SDL_AudioDeviceID d = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    const bool usable = d != 0;
    if (d)
        SDL_CloseAudioDevice(d);
    quit_audio();
    return usable;
}

// SDL's disk writer's delay per buffer in milliseconds, read when it opens.
constexpr const char* disk_delay = "SDL_DISKAUDIODELAY";

bool open(const char* driver, const out_format& f)
{
    if (subsystem_up)
        return false;
    quiet_stderr quiet;
    if (!init_audio(driver))
        return false;
    subsystem_up = true;

    shape = {};
    shape.frame_bytes = f.frame_bytes();
    shape.samples = buffer_frames(f.rate);
    shape.rate = f.rate;
    // SDL's disk writer waits by itself only when told to; else the clock paces it.
    shape.paced = std::strcmp(driver, "disk") == 0 && !SDL_getenv(disk_delay);
    if (shape.paced)
        SDL_setenv(disk_delay, "0", 1);
    SDL_AudioSpec want{};
    want.freq = f.rate;
    want.format = f.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = Uint8(f.channels);
    want.samples = Uint16(shape.samples);
    want.callback = audio_callback;
    want.userdata = &shape;
    // No changes allowed: SDL converts to whatever the hardware takes, so the
    // mixer always works in the chosen format.
    SDL_AudioSpec have{};
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (shape.paced)
        unset_env(disk_delay);
    if (device == 0) {
        quit_audio();
        subsystem_up = false;
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void close()
{
    if (device) {
        SDL_CloseAudioDevice(device);  // waits for the callback thread to end
        device = 0;
    }
    if (subsystem_up) {
        quit_audio();
        subsystem_up = false;
    }
}

}  // namespace

// SDL's drivers under plain names; SDL names each by the key.
// The browser's audio, where SDL is built for a web page (emscripten).
const output sdl_web_output{"emscripten", "Web Audio", "SDL", 1, present, probe, open, close};
const output sdl_sndio_output{"sndio", "sndio", "SDL", 4, present, probe, open, close};
const output sdl_pipewire_output{"pipewire", "PipeWire", "SDL", 2, present, probe, open, close};
const output sdl_oss_output{"dsp", "OSS", "SDL", 5, present, probe, open, close};
const output sdl_jack_output{"jack", "JACK", "SDL", 0, present, probe, open, close};
const output sdl_disk_output{"disk", "Disk file", "SDL", 0, present, probe, open, close};
const output sdl_dummy_output{"dummy", "Dummy (silent)", "SDL", 0, present, probe, open, close};
// Windows' own, which SDL offers there only.
const output sdl_wasapi_output{"wasapi", "WASAPI", "SDL", 1, present, probe, open, close};
const output sdl_directsound_output{"directsound", "DirectSound", "SDL", 2, present, probe, open, close};
const output sdl_winmm_output{"winmm", "Windows wave out", "SDL", 3, present, probe, open, close};

}  // namespace snd
