// The show's one clock. Every place that reads the time or waits for a moment
// asks here, so that the same code runs on the real clock in the show and on
// a virtual clock (which advances only when told to) in the video recorder.
// This folder knows nothing of the folders that use it.
#pragma once

#include <atomic>
#include <cstdint>

// Nanoseconds on the clock in force: CLOCK_MONOTONIC unless a source is set.
int64_t clock_now_ns();

// Returns once the clock reads at least `deadline`.
void clock_sleep_until_ns(int64_t deadline);

// Returns once `duration` has passed on the clock.
void clock_sleep_ns(int64_t duration);

// Gives the calling thread's sleeps on the real clock (both calls above) a
// word to whoever waits on it: `before(until)` as one begins, `after()` once
// it has ended. The show's beat tells the frame timer that it waits for no
// tick until then, and runs the one that is due once it is back. nullptr
// ends it.
void clock_set_sleep_hooks(void (*before)(int64_t until), void (*after)());

// Returns once `word` no longer holds `seen`. Its writer stores with release
// order and calls notify_all (or notify_one). On the real clock this is an
// atomic wait; on a virtual clock time runs on until the word changes.
void clock_wait_change(const std::atomic<uint32_t>& word, uint32_t seen);

// The same, for a word that its writer changes once it has slept to the
// moment `due` tells (0: not known). On the real clock the wait first sleeps
// to a moment just past it and looks: a thread that wakes by itself costs
// nothing to the writer, where waking a waiting thread costs the writer about
// as much as its own wake (a virtual machine's interrupt to another
// processor). There it calls `at_due` (may be nullptr), which may make the
// change itself, and sleeps on if `due` has moved later meanwhile. Only if
// the word has not changed by then is it waited for as above; elsewhere, and
// on hosts whose sleeps land too late for it, this is clock_wait_change.
void clock_wait_change_due(const std::atomic<uint32_t>& word, uint32_t seen, int64_t (*due)(),
                           void (*at_due)() = nullptr);

// A clock that stands in for the real one. now_ns must be safe to call from
// any thread. wait_change may be nullptr: the word is then waited for as on
// the real clock.
struct clock_source {
    int64_t (*now_ns)();
    void (*sleep_until_ns)(int64_t deadline);
    void (*wait_change)(const std::atomic<uint32_t>* word, uint32_t seen) = nullptr;
};

// From now on every call above goes to `source`; nullptr puts the real clock
// back. Set it before any thread that reads the time starts.
void clock_use(const clock_source* source);

// True while the real clock is in force.
bool clock_is_real();

// The real clock itself, whatever source is in force (for the source's own
// bookkeeping, and for figures that must be wall-clock time).
int64_t clock_real_now_ns();
void clock_real_sleep_until_ns(int64_t deadline);

// How far past a deadline clock_wait_change_due sleeps on the real clock: a
// little more than the host's sleeps land late; 0 where they land too late
// (a millisecond) for a thread to sleep to another's deadline instead of
// being woken by it.
int64_t clock_real_wake_margin_ns();

// ---- the frame grid: the moments at which the display's frames begin
//
// Frame n begins at origin + n / rate, to the nanosecond and without drift.
// Whoever paces the display sets the grid; the display's retrace waits and
// scan-outs follow it, so that on the virtual clock they fall on the same
// moments as the recorder's frames.

// rate_mhz in milli-hertz; 0 removes the grid.
void clock_set_frame_grid(int64_t origin_ns, uint32_t rate_mhz);

// False while no grid is set.
bool clock_frame_grid(int64_t* origin_ns, uint32_t* rate_mhz);

// The moment frame n begins (n may be negative); 0 while no grid is set.
int64_t clock_frame_start_ns(int64_t n);

// The first frame that begins strictly after t; 0 while no grid is set.
int64_t clock_frame_after(int64_t t);
