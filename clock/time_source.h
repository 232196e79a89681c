// The show's one clock. Every place that reads the time or waits for a moment
// asks here, so that the same code runs on the real clock in the show and on
// a virtual clock (which advances only when told to) in the video recorder.
// This folder knows nothing of the folders that use it.
#pragma once

#include <cstdint>

// Nanoseconds on the clock in force: CLOCK_MONOTONIC unless a source is set.
int64_t clock_now_ns();

// Returns once the clock reads at least `deadline`.
void clock_sleep_until_ns(int64_t deadline);

// Returns once `duration` has passed on the clock.
void clock_sleep_ns(int64_t duration);

// A clock that stands in for the real one. Both functions must be safe to
// call from any thread.
struct clock_source {
    int64_t (*now_ns)();
    void (*sleep_until_ns)(int64_t deadline);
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
