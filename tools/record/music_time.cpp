/*
 * Plays the module through libxmp one tick at a time, using only the ticks' reported lengths and
 * places, and sums the lengths until the wanted row comes up.
 */
#include "music_time.h"

#include <xmp.h>

double music_seconds_until(const std::string& module_file, int position, int row)
{
    xmp_context ctx = xmp_create_context();
    if (!ctx)
        return -1;
    double seconds = -1;
    if (xmp_load_module(ctx, module_file.c_str()) == 0) {
        // The lowest rate: only the ticks' lengths are wanted, not the sound.
        if (xmp_start_player(ctx, 8000, XMP_FORMAT_MONO) == 0) {
            double t = 0;
            xmp_frame_info fi;
            for (long ticks = 0; ticks < 10'000'000 && xmp_play_frame(ctx) == 0; ++ticks) {
                xmp_get_frame_info(ctx, &fi);
                if (fi.loop_count > 0)
                    break;
                if (fi.pos > position || (fi.pos == position && fi.row >= row)) {
                    seconds = t;
                    break;
                }
                // frame_time is in microseconds. It is added after the check, so the result is the
                // moment the matching tick begins, not its end.
                t += fi.frame_time / 1e6;
            }
            xmp_end_player(ctx);
        }
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return seconds;
}
