// The video recorder's sound card: no device, no thread and no latency. The
// recorder mixes each frame's samples itself and runs the frame timer's tick
// from its own clock, so that the music and the frame clock move in exact
// step with the recorder's frames. The show itself never selects it.
#pragma once

#include <cstdint>

// Before snd_init: with on, snd_init opens this card whatever card is chosen
// (the quality and mode chosen stay in force) and starts no timer thread.
void snd_record_select(bool on);

// After snd_init: the next `frames` sample frames of the music, in the mode
// in force (snd_current_settings), into out. False when the card is not open.
bool snd_record_mix(void* out, int frames);

// One tick of the frame timer: runs the callbacks that snd_set_timer set, as
// the timer's thread would; next_deadline is the moment of the tick after it
// on the caller's clock. False while no callback is set.
bool snd_record_tick(int64_t next_deadline);
