// The virtual clock: time that stands still while the program works and
// moves on only when it waits, so that a program runs frame-exact however
// fast or slow the machine is. It is the video recorder's clock.
//
// One thread drives it: the thread that waits (the show's main thread). A
// wait on it runs, in order, every event up to the moment waited for, and
// each frame has two: its tick, `lead` before the frame begins (the frame
// timer firing just before the retrace), and its scan-out, once the frame's
// first moment is over (the picture and palette that the frame shows).
// Anything the driving thread draws at or before a frame's moment is in that
// frame; a wait for the retrace (the next frame's moment) returns at the
// moment itself, before that frame is scanned out.
//
// Other threads may read the time. A wait from another thread blocks until
// the driving thread has moved the time past its deadline; when that thread
// then runs is up to the scheduler, so nothing that must happen on a frame
// should wait there: the recorder runs the sound system's frame timer from
// the tick event instead of from the timer's thread.
#pragma once

#include <cstdint>

struct virtual_clock_events {
    void (*tick)(int64_t frame) = nullptr;
    void (*scan_out)(int64_t frame) = nullptr;
};

// Puts the virtual clock in force, reading `start_ns`, with no frames yet:
// until virtual_clock_start_frames a wait only moves the time on.
void virtual_clock_use(int64_t start_ns);

// Frame 0 begins `lead_ns` from now, so that its tick is now; frame n
// begins n / rate later, on the clock's frame grid (clock_set_frame_grid).
// lead_ns must be shorter than one frame.
void virtual_clock_start_frames(uint32_t rate_mhz, int64_t lead_ns, const virtual_clock_events& events);

// Frames scanned out so far (0 before frames start).
int64_t virtual_clock_frames_scanned();

// Stops running events; the time stays where it is and only moves on waits.
void virtual_clock_stop_frames();

// The real clock back.
void virtual_clock_leave();
