// How long the music takes to reach a moment of the song, read from the
// module with libxmp, for the recorder's progress bar.
#pragma once

#include <string>

// Seconds from the song's start to the first tick at or past position/row
// in song order; -1 when the song ends (or loops) before it.
double music_seconds_until(const std::string& module_file, int position, int row);
