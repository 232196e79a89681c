// A display that knows when its retraces come. The frame timer, asked to keep
// step with the display, ticks just before each of them instead of on its own
// deadlines.
#pragma once

#include <cstdint>

// The clock time of the first retrace after `after`, or 0 while the display
// has none to follow (the timer then runs from the clock at its rate).
using snd_retrace_source = int64_t (*)(int64_t after);

void snd_follow_retrace(snd_retrace_source source);

// The refresh-rate query keeps its X connection open, so that an X server
// that resets when its last client leaves does not reset between the query
// and the graphics library's own connection. Once the library has one, this
// lets the query's go (the next query opens another).
void snd_release_display();
