// The cue table. Pictures and palettes are named by their datafile object
// numbers; every blit copies the object's whole size.
#include "cue_table.h"

#include "data.h"

namespace {

// Each helper fills the fields in the order kind, object, x, y, w, h, speed. An object of -1 marks
// an action that names none, and the datafile check does not look it up. The names echo Allegro's
// drawing calls, but here they only build data.
constexpr cue_action clear() { return {cue_clear, -1, 0, 0, 0, 0, 0}; }
constexpr cue_action palette(int16_t n) { return {cue_palette, n, 0, 0, 0, 0, 0}; }
constexpr cue_action blit(int16_t n, int16_t x, int16_t y, int16_t w, int16_t h)
{
    return {cue_blit, n, x, y, w, h, 0};
}
// Allegro counts the speed from 1, the slowest, to 64, so a speed of 2 fades in half as many steps
// as 1.
constexpr cue_action fade_in(int16_t n, int16_t speed) { return {cue_fade_in, n, 0, 0, 0, 0, speed}; }
constexpr cue_action fade_out(int16_t speed) { return {cue_fade_out, -1, 0, 0, 0, 0, speed}; }
constexpr cue_action flash() { return {cue_flash, -1, 0, 0, 0, 0, 0}; }
constexpr cue_action end() { return {cue_end, -1, 0, 0, 0, 0, 0}; }

}  // namespace

// Slots left out of the braces are zero, which is cue_none: cue 2 is one flash and three empty
// slots, and a fifth action would not compile. Actions run left to right, so cue 1 draws
// everything before its fade shows it, and cue 20 puts up its text before the flash, which holds
// the beat for 300 ms. That text spans y 400 to 479, below the flash's 400 lines, so it stays
// until a later cue draws over it.
const cue opening_cue_table[] = {
    /* 1 */ {0, 1, {clear(), blit(BGR, 0, 400, 640, 80), blit(KUVA9, 0, 0, 640, 400), fade_in(PALKUVA9, 1)}},
    /* 2 */ {1, 0, {flash()}},
    /* 3 */ {1, 8, {flash()}},
    /* 4 */ {1, 16, {flash()}},
    /* 5 */ {1, 24, {flash()}},
    /* 6 */ {1, 32, {flash()}},
    /* 7 */ {1, 40, {flash()}},
    /* 8 */ {1, 48, {flash()}},
    /* 9 */ {1, 56, {flash()}},
    /* 10 */ {1, 64, {flash()}},
    /* 11 */ {2, 0, {flash()}},
    /* 12 */ {2, 8, {flash()}},
    /* 13 */ {2, 16, {flash()}},
    /* 14 */ {2, 24, {flash()}},
    /* 15 */ {2, 32, {flash()}},
    /* 16 */ {2, 40, {flash()}},
    /* 17 */ {2, 48, {flash()}},
    /* 18 */ {2, 56, {flash()}},
    /* 19 */ {2, 64, {flash()}},
    /* 20 */ {3, 0, {blit(TEXT01, 120, 400, 400, 80), flash()}},
    /* 21 */ {3, 8, {flash()}},
    /* 22 */ {3, 16, {flash()}},
    /* 23 */ {3, 24, {flash()}},
    /* 24 */ {3, 32, {blit(TEXT02, 120, 400, 400, 80), flash()}},
    /* 25 */ {3, 40, {flash()}},
    /* 26 */ {3, 48, {flash()}},
    /* 27 */ {3, 56, {flash()}},
    /* 28 */ {3, 64, {flash()}},
    /* 29 */ {4, 0, {blit(TEXT03, 120, 400, 400, 80), flash()}},
    /* 30 */ {4, 8, {flash()}},
    /* 31 */ {4, 16, {flash()}},
    /* 32 */ {4, 24, {flash()}},
    /* 33 */ {4, 32, {flash()}},
    /* 34 */ {4, 40, {flash()}},
    /* 35 */ {4, 48, {flash()}},
    /* 36 */ {4, 56, {flash()}},
    /* 37 */ {4, 64, {flash()}},
    /* 38 */ {5, 0, {blit(BGR, 0, 400, 640, 80), blit(KUVA9, 0, 0, 640, 400), fade_out(1)}},
};
// Counted here, where the array's size is known: the header declares it without bounds. The result
// is 38.
const size_t opening_cue_count = sizeof opening_cue_table / sizeof opening_cue_table[0];

// The background is redrawn where a new picture is smaller than the last: TXT01 covers y 100 to
// 389 but TXT02 only 150 to 329, so without TXTTAUSTA the edges of the first would stay. Cue 58
// redraws TERKKUJA00 for the same reason. After a fade-out has left the palette black, the next
// picture's cue clears the screen before it brings in new colours, so that the old picture does
// not come back in them.
const cue slide_cue_table[] = {
    /* 39 */ {5, 32, {clear(), blit(TXTTAUSTA, 0, 0, 640, 480), fade_in(PALTXT01, 1), palette(PALTXT01)}},
    /* 40 */ {6, 0, {blit(TXT01, 0, 100, 640, 290)}},
    /* 41 */ {6, 32, {blit(TXTTAUSTA, 0, 0, 640, 480), blit(TXT02, 0, 150, 640, 180)}},
    /* 42 */ {7, 0, {blit(TXTTAUSTA, 0, 0, 640, 480), blit(TXT03, 0, 200, 640, 80)}},
    /* 43 */ {7, 32, {blit(TXTTAUSTA, 0, 0, 640, 480), fade_out(1)}},
    /* 44 */ {8, 0, {clear(), palette(PALCRED), blit(CRED00, 0, 0, 640, 400)}},
    /* 45 */ {8, 32, {blit(CRED01, 0, 400, 640, 80)}},
    /* 46 */ {9, 0, {blit(CRED02, 0, 400, 640, 80)}},
    /* 47 */ {9, 32, {blit(CRED03, 0, 400, 640, 80)}},
    /* 48 */ {10, 0, {blit(CRED04, 0, 400, 640, 80)}},
    /* 49 */ {10, 32, {blit(CRED05, 0, 400, 640, 80)}},
    /* 50 */ {11, 0, {blit(CRED06, 0, 400, 640, 80)}},
    /* 51 */ {11, 32, {fade_out(1)}},
    /* 52 */ {12, 0, {clear(), palette(PALLOGO01), blit(LOGO01, 0, 0, 640, 480)}},
    /* 53 */ {12, 48, {palette(PALTALMOL), blit(TALMOLOGO, 0, 0, 640, 480)}},
    /* 54 */ {13, 16, {palette(PALDEMOL), blit(DEMOLOGO, 0, 0, 640, 480)}},
    /* 55 */ {13, 48, {fade_out(2)}},
    /* 56 */ {14, 0, {clear(), palette(PALTERKKUJA), blit(TERKKUJA00, 0, 0, 640, 480)}},
    /* 57 */ {14, 10, {blit(TERKKUJA01, 385, 70, 194, 325)}},
    /* 58 */ {15, 0, {blit(TERKKUJA00, 0, 0, 640, 480)}},
    /* 59 */ {15, 10, {blit(TERKKUJA02, 415, 100, 109, 277)}},
    /* 60 */ {15, 48, {fade_out(2)}},
    /* 61 */
    {16, 0, {clear(), palette(PALHIPPI), blit(HIPPI00, 0, 0, 640, 400), blit(HIPPI01, 0, 400, 640, 80)}},
    /* 62 */ {16, 32, {blit(HIPPI02, 0, 400, 640, 80)}},
    /* 63 */ {17, 0, {blit(HIPPI03, 0, 400, 640, 80)}},
    /* 64 */ {17, 32, {blit(HIPPI04, 0, 400, 640, 80)}},
    /* 65 */ {17, 48, {fade_out(2)}},
    /* 66 */
    {18, 0, {clear(), palette(PALHIPPI2), blit(HIPPI000, 0, 0, 640, 400), blit(HIPPI05, 0, 400, 640, 80)}},
    /* 67 */ {18, 32, {blit(HIPPI06, 0, 400, 640, 80)}},
    /* 68 */ {19, 0, {blit(HIPPI07, 0, 400, 640, 80)}},
    /* 69 */ {19, 32, {blit(HIPPI08, 0, 400, 640, 80)}},
    /* 70 */ {19, 48, {fade_out(2)}},
    /* 71 */ {20, 0, {clear(), palette(PALLOPPUKUVA), blit(LOPPUKUVA, 0, 0, 640, 480)}},
    /* 72 */ {20, 32, {fade_out(2)}},
    /* 73 */ {20, 48, {end()}},
};
const size_t slide_cue_count = sizeof slide_cue_table / sizeof slide_cue_table[0];
