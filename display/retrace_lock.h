// The retrace as the presents show it. Where a present waits for the
// display's vertical blank, the moments at which presents return mark the
// retraces. Two questions are answered here from those moments alone, so that
// they can be checked against series of timestamps without a display:
//
//  - at start-up, whether the presents really follow the display (they block,
//    at the rate the display reports, steadily), or return at once, or keep a
//    pace of their own (a software renderer, an X server's simulated blank);
//  - while the show runs, where the retraces are: a grid phase-locked to the
//    returns, smoothed over many frames, that a late wake-up, a lost frame or
//    a present that did not block does not move.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dsp {

struct retrace_verdict {
    bool synchronised = false;
    int64_t period_ns = 0;  // the presents' period, when synchronised
    std::string why;        // what the measurement found, either way
};

// The presents measured at start-up: `stamps` are the clock moments at which
// n presents made back to back returned; `nominal_mhz` the rate the display
// reports (0 when it reports none: then nothing says that the pace of the
// presents is the display's, and the answer is no).
retrace_verdict retrace_judge(const int64_t* stamps, size_t n, uint32_t nominal_mhz);

// How many presents the measurement wants, and after how many it can already
// tell that they do not follow the display (so that a desktop without
// synchronisation does not wait long for the answer).
constexpr size_t retrace_probe_presents = 48;
constexpr size_t retrace_probe_early = 12;
// True when the first n stamps (n >= retrace_probe_early) already rule the
// display's retrace out.
bool retrace_ruled_out(const int64_t* stamps, size_t n, uint32_t nominal_mhz);

// The phase lock. Retrace k is at a grid moment that follows the presents'
// returns through a second-order loop: each return that comes on a retrace
// pulls the phase a little towards it and the period by less, so that the
// returns' jitter is smoothed away while a display whose rate is a little
// off the measurement, or drifts, is followed.
class retrace_lock {
public:
    // From the measurement's stamps and period (a verdict that said yes).
    void start(const int64_t* stamps, size_t n, int64_t period_ns);

    // A present returned at `stamp`. The moment of the retrace it belongs to
    // on the smoothed grid: the one it ended on, or, when it returned before
    // the next retrace (it did not block), that next retrace, which is then
    // still ahead and to be waited for on the clock.
    int64_t feed(int64_t stamp);

    // The first retrace more than an eighth of a period after `after`: a
    // moment handed out earlier, which the grid may since have moved by a
    // little, does not come back as the next one.
    int64_t next_after(int64_t after) const;

    int64_t period() const { return int64_t(std::llround(period_)); }
    // The retrace last handed out by feed.
    int64_t last() const { return at(last_k_); }
    // The grid's moment for retrace k (0 is the measurement's last return).
    int64_t at(int64_t k) const { return anchor_ + int64_t(std::llround(double(k - anchor_k_) * period_)); }
    // How many returns came off the grid and were not used.
    int64_t outliers() const { return outliers_; }
    // How often the lock was lost and taken anew.
    int64_t relocks() const { return relocks_; }

private:
    double period_ = 0, nominal_ = 0;
    int64_t anchor_ = 0, anchor_k_ = 0;  // retrace anchor_k_ is at anchor_
    int64_t last_k_ = 0, accepted_k_ = 0;
    int64_t outliers_ = 0, relocks_ = 0, run_off_ = 0;
};

}  // namespace dsp
