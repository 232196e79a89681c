// The cue timeline: on every beat each routine tests its cues, in table
// order, against the position and row of this beat, and carries out the
// actions of the one that matches. Nothing is remembered between beats.
#include <allegro.h>

#include "beat.h"
#include "console.h"
#include "cue_objects.h"
#include "cue_table.h"
#include "data.h"
#include "show.h"

namespace {

// Neither range nor type is tested here: load_show stops the show unless show_data_complete has
// passed, and the cues run only after that.
BITMAP* bitmap_of(int object) { return static_cast<BITMAP*>(show_data[object].dat); }
RGB* palette_of(int object) { return static_cast<RGB*>(show_data[object].dat); }

void run_action(const cue_action& a)
{
    switch (a.kind) {
    case cue_none: break;
    case cue_clear: clear_bitmap(screen); break;
    case cue_palette: set_palette(palette_of(a.object)); break;
    case cue_blit: blit(bitmap_of(a.object), screen, 0, 0, a.x, a.y, a.w, a.h); break;
    case cue_fade_in: fade_in(palette_of(a.object), a.speed); break;
    case cue_fade_out: fade_out(a.speed); break;
    case cue_flash: flash_sequence(); break;
    // No break is needed, as shut_down does not return.
    case cue_end: shut_down();
    }
}

bool in_table(const cue* table, size_t count, int32_t position, int32_t row)
{
    for (size_t i = 0; i < count; ++i)
        if (table[i].position == position && table[i].row == row)
            return true;
    return false;
}

// Equality is the only test, so a cue whose row goes by during a fade or a flash is passed over,
// not caught up, and one whose row lasts several beats runs again on each of them.
void run_cues(const cue* table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const cue& c = table[i];
        if (c.position != music_position || c.row != music_row)
            continue;
        for (const cue_action& a : c.actions)
            run_action(a);
    }
}

}  // namespace

// Holds the beat for 200 + 100 = 300 ms and leaves KUVA9 up, the picture that cue 1 drew.
void flash_sequence()
{
    blit(bitmap_of(KUVA9C), screen, 0, 0, 0, 0, 640, 400);
    delay(200);
    blit(bitmap_of(KUVA9B), screen, 0, 0, 0, 0, 640, 400);
    delay(100);
    blit(bitmap_of(KUVA9), screen, 0, 0, 0, 0, 640, 400);
}

void opening_cues() { run_cues(opening_cue_table, opening_cue_count); }

void slide_cues() { run_cues(slide_cue_table, slide_cue_count); }

// Must search the same tables as the two routines: next_frame may sleep through a row for which
// this is false, and a cue there would be lost.
bool cue_at(int32_t position, int32_t row)
{
    return in_table(opening_cue_table, opening_cue_count, position, row) ||
        in_table(slide_cue_table, slide_cue_count, position, row);
}

bool show_data_complete() { return datafile_holds_the_cues(show_data); }
