// A look inside the sound system for its tests and benchmarks: the cards,
// qualities and modes it offers, the settings in force, what was opened.
// The show itself calls only the operations in sound.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct snd_module;

struct snd_settings_info {
    std::string card;     // as listed on the menu ("No Sound", "ALSA", ...)
    std::string driver;   // the SDL driver behind it, "" for No Sound
    std::string quality;  // as listed on the menu
    int rate;             // mixing rate in Hz
    std::string mode;     // as listed on the menu
    int bits;             // 8 or 16
    int channels;         // 1 or 2
};

// The lists offered on the configuration screen, in menu order (valid after
// snd_startup).
std::vector<std::string> snd_card_names();
std::vector<std::string> snd_quality_names();
std::vector<std::string> snd_mode_names();

snd_settings_info snd_current_settings();

// As if picked on the configuration screen; false (nothing changed) for an
// unknown card or an index out of range.
bool snd_choose(const std::string& card, int quality, int mode);

// After snd_init: the device actually open, "null" for the silent one or the
// SDL driver's name; "" when the system is not initialised.
std::string snd_output_device();

// After snd_init: the library the card is played through: "libpulse" and
// "libasound" ask the server or the device for the latency; "SDL" estimates it
// as one buffer; "none" for the silent card; "" when not initialised.
std::string snd_output_library();

// Why the card was dropped and the music went on without it (it stalled, it
// raced, its server went away); "" while it keeps pace. After snd_close, the
// reason of the card last open.
std::string snd_card_dropped();

// The output latency that snd_get_status subtracts, in milliseconds (0 before
// the device has asked for its first buffer).
double snd_output_latency_ms();

// The mixing position: sample frames mixed so far for the device, and the
// estimate of the frames that have left it.
int64_t snd_frames_mixed();
int64_t snd_frames_heard();

enum class snd_format {
    xm,
    s3m,
    it,
    mod
};

// The format told by a module's first bytes (fewer than 48 are allowed).
snd_format snd_probe_format(const unsigned char* head, size_t size);
snd_format snd_module_format(const snd_module* module);

// A display rate in milli-hertz from a video mode's timings and XRandR mode
// flags (an interlaced mode counts its fields, a double-scanned one its
// frames), or 0 when the mode gives none or it lies outside 35-250 Hz.
uint32_t snd_refresh_from_mode(uint64_t dot_clock_hz, uint32_t htotal, uint32_t vtotal,
                               unsigned long mode_flags = 0);

// What the mixer saw of the device's buffers since it opened, for benchmarks
// under load: a buffer asked for late is sound a real card would have lost.
struct snd_mix_stats {
    int64_t buffers = 0;     // buffers the device asked for
    int64_t starved = 0;     // of those, filled with silence: no playback had sound ready
    int64_t late = 0;        // asked for more than two buffer lengths (or one buffer and what
                             // the device still held, when that is more) after the one before
    int64_t max_gap_ns = 0;  // longest time from one buffer to the next
    int64_t max_mix_ns = 0;  // longest time spent mixing one buffer
};
// With reset, counting starts again from zero after this reading.
snd_mix_stats snd_mixer_stats(bool reset = false);
