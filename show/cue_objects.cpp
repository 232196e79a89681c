/*
 * Checks a loaded datafile against both cue tables before anything is drawn, so that the drawing
 * code can index and cast objects without checks of its own. The objects are counted once, up to
 * the end mark; each action that names an object is then tested for range, type and data and, for
 * bitmaps, size and depth. The first misfit ends the check with false.
 */
#include "cue_objects.h"

#include <allegro.h>

#include "cue_table.h"
#include "data.h"

namespace {

// The number of objects in `data`, counted once per check.
int object_count(const DATAFILE* data)
{
    int n = 0;
    while (data[n].type != DAT_END)
        ++n;
    return n;
}

bool object_is(const DATAFILE* data, int count, int object, int type)
{
    // The range test comes first, since an object number of -1 or past the count must not index
    // the array.
    return object >= 0 && object < count && data[object].type == type && data[object].dat != nullptr;
}

bool bitmap_fits(const DATAFILE* data, int count, int object, int w, int h)
{
    if (!object_is(data, count, object, DAT_BITMAP))
        return false;
    BITMAP* b = static_cast<BITMAP*>(data[object].dat);
    // A larger bitmap fails too: the size must be equal, as a blit copies the whole object.
    return b->w == w && b->h == h && bitmap_color_depth(b) == 8;
}

bool cues_complete(const DATAFILE* data, int count, const cue* table, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        for (const cue_action& a : table[i].actions) {
            switch (a.kind) {
            case cue_blit:
                if (!bitmap_fits(data, count, a.object, a.w, a.h))
                    return false;
                break;
            case cue_palette:
            case cue_fade_in:
                if (!object_is(data, count, a.object, DAT_PALETTE))
                    return false;
                break;
            default: break;
            }
        }
    }
    return true;
}

}  // namespace

bool datafile_holds_the_cues(const DATAFILE* data)
{
    if (!data)
        return false;
    const int count = object_count(data);
    // The flash draws its three pictures over the upper 640x400 itself.
    return cues_complete(data, count, opening_cue_table, opening_cue_count) &&
        cues_complete(data, count, slide_cue_table, slide_cue_count) &&
        bitmap_fits(data, count, KUVA9, 640, 400) && bitmap_fits(data, count, KUVA9B, 640, 400) &&
        bitmap_fits(data, count, KUVA9C, 640, 400);
}
