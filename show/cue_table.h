// The show's script as data: 73 cues, each an exact moment of the music
// (song position and row) with one to four drawing actions.
#pragma once

#include <cstddef>
#include <cstdint>

enum cue_kind : uint8_t {
    cue_none = 0,  // an unused action slot
    cue_clear,     // clear the screen to colour 0
    cue_palette,   // set palette `object` at once
    cue_blit,      // copy bitmap `object` (its whole w x h) to (x, y)
    cue_fade_in,   // fade from black to palette `object` at `speed`
    cue_fade_out,  // fade the current palette to black at `speed`
    cue_flash,     // the three-picture flash
    cue_end,       // the show is over
};

struct cue_action {
    cue_kind kind;
    int16_t object;      // datafile object number, or -1
    int16_t x, y, w, h;  // cue_blit only
    int16_t speed;       // fades only
};

struct cue {
    int32_t position;  // index into the module's order list
    int32_t row;
    cue_action actions[4];
};

// Cues 1-38 are tested by opening_cues, cues 39-73 by slide_cues, each in
// table order.
extern const cue opening_cue_table[];
extern const size_t opening_cue_count;
extern const cue slide_cue_table[];
extern const size_t slide_cue_count;
