// The table of outputs: the menu's cards in its order, each record built in
// by its own build option.
#include <array>

#include "sound_output.h"

namespace snd {
namespace {

// clang-format off
constexpr std::array table{
#if SHOW_SOUND_SDL
    &sdl_web_output, &sdl_wasapi_output, &sdl_directsound_output, &sdl_winmm_output,
#endif
#if SHOW_SOUND_PULSE
    &pulse_output,
#endif
#if SHOW_SOUND_ALSA
    &alsa_output,
#endif
#if SHOW_SOUND_SDL
    &sdl_sndio_output,
#endif
#if SHOW_SOUND_PULSE
    &pipewire_pulse_output,
#endif
#if SHOW_SOUND_PIPEWIRE
    &pipewire_output,
#endif
#if SHOW_SOUND_SDL
    &sdl_pipewire_output, &sdl_oss_output, &sdl_jack_output, &sdl_disk_output, &sdl_dummy_output,
#endif
    &null_output,
};
// clang-format on

}  // namespace

std::span<const output* const> outputs() { return table; }

bool always_present(const char*) { return true; }

// No Sound, in every build and on every host: its thread (output_null.cpp),
// or in the page its browser interval (output_null_web.cpp).
namespace {

bool open_silent(const char*, const out_format& f) { return null_open(f); }
bool probe_silent(const char*) { return true; }

}  // namespace

const output null_output{"", "No Sound", "none", 0, always_present, probe_silent, open_silent, null_close};

}  // namespace snd
