// What the page's benchmark reads of the music: the play status of the
// show's playback (the first, handle 1) for the music `ahead_ms` after now by
// the player's account of its device (0: heard now; far ahead: the last
// sample mixed), into out[0..4] in play_status's order. 0 without one.
#include <emscripten.h>

#include "sound_internal.h"

extern "C" EMSCRIPTEN_KEEPALIVE int web_music_status(double ahead_ms, int32_t* out)
{
    play_status s{};
    if (!snd::mixer_is_open() || !snd::player_status(1, &s, int64_t(ahead_ms * 1e6)))
        return 0;
    out[0] = s.position;
    out[1] = s.pattern;
    out[2] = s.row;
    out[3] = s.sync_value;
    out[4] = s.loop_count;
    return 1;
}
