// The measurement of the presents and the phase lock to them.
#include "retrace_lock.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace dsp {
namespace {

// The first presents return at once while the driver fills its queue of
// buffers: the measurement starts after them.
constexpr size_t warm_up = 4;

// How far the presents' pace may lie from the display's reported rate. The
// X server's reading of the mode is exact; SDL's, in whole hertz, is off by
// under one hertz (59.94 Hz reported as 60).
constexpr double rate_tolerance = 0.02;
// Before all the presents are in, only a pace clearly off rules them out.
constexpr double early_tolerance = 0.03;

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t round_div(int64_t a, int64_t b) { return floor_div(a + b / 2, b); }

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    const auto mid = v.begin() + long(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

std::vector<double> intervals(const int64_t* stamps, size_t n)
{
    std::vector<double> d;
    for (size_t i = warm_up + 1; i < n; ++i)
        d.push_back(double(stamps[i] - stamps[i - 1]));
    return d;
}

__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...)
{
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

}  // namespace

bool retrace_ruled_out(const int64_t* stamps, size_t n, uint32_t nominal_mhz)
{
    if (nominal_mhz == 0)
        return true;
    if (n < retrace_probe_early)
        return false;
    const double nominal = 1e12 / double(nominal_mhz);
    const double m = median(intervals(stamps, n));
    return std::fabs(m - nominal) > early_tolerance * nominal;
}

retrace_verdict retrace_judge(const int64_t* stamps, size_t n, uint32_t nominal_mhz)
{
    retrace_verdict v;
    if (nominal_mhz == 0) {
        v.why = "the display reports no refresh rate, so there is no retrace to follow";
        return v;
    }
    const double hz = double(nominal_mhz) / 1000;
    if (hz < 35 || hz > 250) {
        v.why = printed("the display's rate of %.2f Hz lies outside 35-250 Hz", hz);
        return v;
    }
    if (n < warm_up + 8) {
        v.why = printed("only %zu presents were measured", n);
        return v;
    }
    const double nominal = 1e12 / double(nominal_mhz);
    const std::vector<double> d = intervals(stamps, n);
    const double m = median(d);
    if (m < nominal / 2) {
        v.why = printed("presents return at once (%.2f ms apart) instead of every %.2f ms", m / 1e6,
                        nominal / 1e6);
        return v;
    }
    if (std::fabs(m - nominal) > rate_tolerance * nominal) {
        v.why = printed("presents keep a pace of their own, %.2f Hz, not the display's %.2f Hz", 1e9 / m, hz);
        return v;
    }
    if (n < warm_up + 24) {
        v.why = printed("only %zu presents were measured", n);
        return v;
    }
    // Each interval is one frame, or a few when a frame was missed; anything
    // else (a return at once, one in the middle of a frame) is irregular.
    size_t steady = 0, irregular = 0;
    for (const double x : d) {
        const double frames = std::round(x / m);
        if (frames < 1 || std::fabs(x - frames * m) > 0.25 * m)
            ++irregular;
        else if (frames == 1 && std::fabs(x - m) <= 0.15 * m)
            ++steady;
    }
    if (double(steady) < 0.85 * double(d.size()) || double(irregular) > 0.1 * double(d.size())) {
        v.why =
            printed("presents are not steady: %zu of %zu intervals were one frame long", steady, d.size());
        return v;
    }
    // A straight line through the returns, frame by frame: its slope is the
    // period, and the returns stay close to it.
    std::vector<double> k, s;
    double frame = 0;
    for (size_t i = warm_up; i < n; ++i) {
        if (i > warm_up)
            frame += std::max(1.0, std::round(double(stamps[i] - stamps[i - 1]) / m));
        k.push_back(frame);
        s.push_back(double(stamps[i] - stamps[warm_up]));
    }
    double kb = 0, sb = 0;
    for (size_t i = 0; i < k.size(); ++i) {
        kb += k[i];
        sb += s[i];
    }
    kb /= double(k.size());
    sb /= double(k.size());
    double kk = 0, ks = 0;
    for (size_t i = 0; i < k.size(); ++i) {
        kk += (k[i] - kb) * (k[i] - kb);
        ks += (k[i] - kb) * (s[i] - sb);
    }
    const double period = ks / kk;
    double sq = 0, worst = 0;
    for (size_t i = 0; i < k.size(); ++i) {
        const double r = s[i] - (sb + (k[i] - kb) * period);
        sq += r * r;
        worst = std::max(worst, std::fabs(r));
    }
    const double rms = std::sqrt(sq / double(k.size()));
    if (std::fabs(period - nominal) > rate_tolerance * nominal) {
        v.why = printed("presents keep a pace of their own, %.2f Hz, not the display's %.2f Hz", 1e9 / period,
                        hz);
        return v;
    }
    if (rms > nominal / 20 || worst > nominal / 4) {
        v.why = printed("presents wander: %.0f us rms, %.0f us at worst, off a steady line", rms / 1e3,
                        worst / 1e3);
        return v;
    }
    v.synchronised = true;
    v.period_ns = int64_t(std::llround(period));
    v.why = printed("presents wait for the retrace: %.3f Hz (the display reports %.3f Hz), %.0f us rms",
                    1e9 / period, hz, rms / 1e3);
    return v;
}

void retrace_lock::start(const int64_t* stamps, size_t n, int64_t period_ns)
{
    count_ = head_ = 0;
    outliers_ = relocks_ = run_off_ = 0;
    period_ = period_ns;
    last_k_ = 0;
    base_ = n ? stamps[n - 1] : 0;
    for (size_t i = std::min(n, warm_up); i < n; ++i)
        add(round_div(stamps[i] - base_, period_), stamps[i]);
    refit();
}

void retrace_lock::add(int64_t k, int64_t stamp)
{
    k_[head_] = k;
    s_[head_] = stamp;
    head_ = (head_ + 1) % window;
    count_ = std::min(count_ + 1, window);
}

void retrace_lock::refit()
{
    if (count_ < 2)
        return;
    // Relative to the newest return, in doubles: the products stay small.
    const size_t newest = (head_ + window - 1) % window;
    const int64_t k0 = k_[newest], s0 = s_[newest];
    double kb = 0, sb = 0;
    for (size_t i = 0; i < count_; ++i) {
        kb += double(k_[i] - k0);
        sb += double(s_[i] - s0);
    }
    kb /= double(count_);
    sb /= double(count_);
    double kk = 0, ks = 0;
    for (size_t i = 0; i < count_; ++i) {
        const double dk = double(k_[i] - k0) - kb;
        kk += dk * dk;
        ks += dk * (double(s_[i] - s0) - sb);
    }
    double slope = double(period_);
    if (kk > 0) {
        const double fitted = ks / kk;
        // A slope far from the period so far is a fit through too few frames.
        if (std::fabs(fitted - double(period_)) < 0.05 * double(period_))
            slope = fitted;
    }
    const int64_t before = at(k0 + 1);
    period_ = int64_t(std::llround(slope));
    const int64_t at_k0 = s0 + int64_t(std::llround(sb - kb * slope));
    base_ = at_k0 - k0 * period_;
    // The next retrace moves by little at a time, so that a moment handed
    // out a frame ago still names the same retrace.
    const int64_t step = period_ / 32;
    const int64_t moved = at(k0 + 1) - before;
    if (moved > step)
        base_ -= moved - step;
    else if (moved < -step)
        base_ += -step - moved;
}

int64_t retrace_lock::feed(int64_t stamp)
{
    const int64_t n = round_div(stamp - base_, period_);
    const int64_t e = stamp - at(n);
    if (n <= last_k_) {
        // Back before the next retrace: this present did not wait for it.
        ++last_k_;
        return at(last_k_);
    }
    if (e <= period_ / 4 && e >= -period_ / 4) {
        run_off_ = 0;
        add(n, stamp);
        refit();
        last_k_ = n;
        return at(n);
    }
    ++outliers_;
    if (++run_off_ >= 8) {
        // Many returns in a row at another phase: the display's timing
        // changed (a new mode, another monitor). The grid starts again there.
        ++relocks_;
        run_off_ = 0;
        count_ = head_ = 0;
        base_ = stamp - n * period_;
        add(n, stamp);
        last_k_ = n;
        return stamp;
    }
    // A return in the middle of a frame, late: it belongs to the retrace
    // before it, if that one is still new.
    const int64_t before = floor_div(stamp - base_, period_);
    last_k_ = std::max(before, last_k_ + 1);
    return at(last_k_);
}

int64_t retrace_lock::next_after(int64_t after) const
{
    if (period_ <= 0)
        return 0;
    const int64_t x = after + period_ / 8;
    return at(floor_div(x - base_, period_) + 1);
}

}  // namespace dsp
