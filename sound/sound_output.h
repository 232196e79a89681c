// The sound outputs, one record each, as the menu offers them. A card on the
// menu is every record of one label, tried in table order until one opens:
// the PipeWire card, for one, plays through PipeWire's server of the
// PulseAudio protocol where that runs and through SDL's driver otherwise.
// Each output is a file of its own behind a build option; adding one is its
// file and its record in outputs.cpp.
#pragma once

#include <span>

#include "sound_internal.h"

namespace snd {

struct output {
    const char* name;   // the card's key; SDL's name for the driver where SDL has one
    const char* label;  // on the menu
    const char*
        library;  // what the sound goes through: "libpulse", "libpipewire", "libasound", "SDL", "none"
    int rank;     // 1, 2, ...: the order in which a card is chosen by itself; 0: never
    // Offered at all: built in, and known to the library that plays it.
    bool (*present)(const char* name);
    // Its default device opens, which is what the show would play on.
    bool (*probe)(const char* name);
    bool (*open)(const char* name, const out_format& f);
    void (*close)();
};

// Every output of this build, in menu order; No Sound is the last.
std::span<const output* const> outputs();

bool always_present(const char*);

// The records, each in its output's file.
extern const output pulse_output;           // output_pulse.cpp: PulseAudio
extern const output pipewire_pulse_output;  // output_pulse.cpp: PipeWire's server of the protocol
extern const output pipewire_output;        // output_pipewire.cpp: PipeWire on libpipewire
extern const output alsa_output;            // output_alsa.cpp
extern const output sdl_web_output;  // output_sdl.cpp: the browser's audio, where SDL is built for a page
extern const output sdl_sndio_output, sdl_pipewire_output, sdl_oss_output, sdl_jack_output, sdl_disk_output,
    sdl_dummy_output, sdl_wasapi_output, sdl_directsound_output, sdl_winmm_output;  // output_sdl.cpp
extern const output null_output;                                                    // outputs.cpp: No Sound

}  // namespace snd
