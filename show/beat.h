// The beat, the show's sense of time: the frame clock that the sound system's
// timer advances once per display frame, and the music position read once a
// beat.
#pragma once

#include <atomic>
#include <cstdint>

#include "sound.h"

extern uint32_t refresh_rate;              // frame tick rate in milli-hertz
extern std::atomic<uint32_t> frame_count;  // ticks since the tick was registered
extern struct play_status play_status;     // the sound system's last answer
extern int32_t music_position;             // song position of the last poll
extern int32_t music_row;                  // row of the last poll

void query_refresh_rate();
void frame_tick();
void wait_frame();
void poll_music();
void next_frame();
