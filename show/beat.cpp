#include "beat.h"

#include "display.h"
#include "show.h"
#include "time_source.h"

uint32_t refresh_rate;
std::atomic<uint32_t> frame_count{0};
struct play_status play_status;
int32_t music_position;
int32_t music_row;

void query_refresh_rate()
{
    const uint32_t measured = snd_measure_refresh();
    // The screen keeps to the same reading, and knows when there was none.
    display_use_refresh(measured);
    refresh_rate = measured ? measured : 70000;
}

// Runs on the sound system's timer thread, or on the beat's own where the
// beat takes the ticks: counts, and wakes the beat.
void frame_tick()
{
    frame_count.fetch_add(1, std::memory_order_release);
    frame_count.notify_one();
}

// Returns at the first tick after entry, however many ticks went by before.
// It sleeps on the counter rather than spinning on it: the same wait, but a
// core stays free for the mixer on a small machine. The wait belongs to the
// clock, so that on the recorder's clock time runs on to the next tick. Told
// when the tick is due, the real clock sleeps to just past it and the beat
// runs the tick there itself, unless the timer thread has: the thread then
// sleeps through the beat's ticks, and neither wakes the other (each such
// wake cost the other thread a third of its time on a virtual machine).
// While the beat sleeps in a pause of its own, nothing looks at the count,
// and the ticks of the pause are passed over as a late tick's are.
namespace {

// In the beat's other sleeps (the flash's pauses, its sleep through a row)
// nothing waits for a tick: none is run until the beat is back, and none
// wakes for it. Once a frame, so that the hooks are this thread's.
void pause_ticks_in_sleeps() { clock_set_sleep_hooks(snd_pause_ticks, snd_take_due_tick); }

// The wait itself, once any tick left over from before it has been run.
void wait_next_tick()
{
    const uint32_t seen = frame_count.load(std::memory_order_acquire);
    clock_wait_change_due(frame_count, seen, snd_next_tick_ns, snd_take_due_tick);
}

}  // namespace

void wait_frame()
{
    // A tick that came due while the beat was away belongs before the wait.
    snd_take_due_tick();
    pause_ticks_in_sleeps();
    wait_next_tick();
}

void poll_music()
{
    snd_get_status(play_handle, &play_status);
    music_position = play_status.position;
    music_row = play_status.row;
}

void next_frame()
{
    // The status is read for the next tick's moment: a tick left over from a
    // pause of the beat's own is run first, so that the moment is the next.
    snd_take_due_tick();
    pause_ticks_in_sleeps();
    poll_music();
    // While no cue is for this row and the ticks to come cannot read another,
    // their beats would do nothing: the beat sleeps through them as through
    // a pause of its own, to the last of them, and reads the status there
    // for the tick after it. A row lasts several frames; each wake costs
    // more than the beat's work in it.
    while (!cue_at(music_position, music_row)) {
        const int64_t until = snd_steady_until(play_handle);
        if (until <= 0)
            break;
        clock_sleep_until_ns(until + clock_real_wake_margin_ns());
        poll_music();
    }
    wait_next_tick();
}
