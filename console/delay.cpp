/*
 * Waits on the clock in force, widening to 64 bits before scaling.
 */
#include "console.h"
#include "time_source.h"

void delay(unsigned ms) { clock_sleep_ns(int64_t(ms) * 1'000'000); }
