// The show's own reader of the datafile appended to its program. Allegro's
// loader copies every byte of a chunk with a call of its own, which was most
// of the show's start-up (some 16-20 ms for its 4.7 MB of pictures); this
// walks the block's headers, then reads each picture straight into its
// bitmap, making the same objects in the same memory as Allegro's loader, so
// that unload_datafile frees them as it frees its own.
#pragma once

#include <allegro.h>

enum class datafile_read {
    loaded,     // *out holds the objects
    not_plain,  // objects this reader leaves to Allegro's loader (other
                // depths, types with a loader of their own, names to convert)
    damaged,    // the block is not whole
    no_memory,  // an allocation failed; nothing is left allocated
};

// Reads the datafile appended to the program at `path` ("slh+" and the
// block's length at its end, the block uncompressed). Pictures come out as
// 8-bit memory bitmaps, as Allegro's loader gives them at colour depth 8;
// every other object is its bytes.
datafile_read read_appended_datafile(const char* path, DATAFILE** out);
