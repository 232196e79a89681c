// Show control: start-up, the show loop and shutdown, over show-wide state
// that is made during start-up and never changed afterwards.
#pragma once

#include <cstdint>

#include "exit_codes.h"
#include "sound.h"

struct DATAFILE;

extern snd_module* show_module;  // the loaded music
extern uint32_t play_handle;     // its playback
extern DATAFILE* show_data;      // the pictures and palettes, by object number

void prepare_show();
void init_systems();
void load_show();
void enter_graphics();
void start_music();
[[noreturn]] void shut_down();

// An orderly stop for a step that the show cannot run without: the shutdown
// steps, then `message` (one line beginning "--[ ") on stderr, and `code`.
[[noreturn]] void fail_show(int code, const char* message);

// The cue timeline, run once per beat in this order.
void opening_cues();
void slide_cues();
void flash_sequence();
// True when a cue of either routine is for this position and row.
bool cue_at(int32_t position, int32_t row);

// True when every object that a cue uses is in show_data with the kind and
// size that the cue expects.
bool show_data_complete();
