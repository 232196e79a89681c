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
// the tick event instead of from the timer's thread. Code that keeps threads
// of its own on the clock is run in step with them by
// virtual_clock_run_threads.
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

// For the driving thread, where `threads` other threads wait on the virtual
// clock (a timer's thread): moves the time on to `until` one wake-up at a
// time, running the frame events on the way. Before each step, and before it
// returns, it waits until exactly `threads` of them sleep on the clock and
// none that a step woke is still getting up; the step goes to the earliest
// moment one of them sleeps to. Each thread so sees every moment it waited
// for, in order, however late the machine runs it. False when they did not
// settle within `real_limit_ns` of real time (one ran on, blocked elsewhere or
// ended); the time is then where the last step left it.
bool virtual_clock_run_threads(int64_t until, int threads, int64_t real_limit_ns);

// The real clock back. Waits still asleep on the virtual clock end, and their
// threads go on on the real one.
void virtual_clock_leave();
