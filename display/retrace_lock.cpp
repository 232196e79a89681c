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

// mingw's printf is C99's (__USE_MINGW_ANSI_STDIO), which GCC checks as gnu_printf.
#if defined(__MINGW32__)
#define printed_format gnu_printf
#else
#define printed_format printf
#endif
__attribute__((format(printed_format, 1, 2))) std::string printed(const char* format, ...)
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
    outliers_ = relocks_ = run_off_ = 0;
    nominal_ = period_ = double(period_ns);
    last_k_ = accepted_k_ = anchor_k_ = 0;
    anchor_ = n ? stamps[n - 1] : 0;
    // The grid through the last return, moved to the middle of the returns
    // before it: a single late one does not set the phase.
    double sum = 0;
    size_t used = 0;
    for (size_t i = n > 16 ? n - 16 : std::min(n, warm_up); i < n; ++i) {
        const double k = std::round(double(stamps[i] - anchor_) / period_);
        sum += double(stamps[i] - anchor_) - k * period_;
        ++used;
    }
    if (used)
        anchor_ += int64_t(std::llround(sum / double(used)));
}

int64_t retrace_lock::feed(int64_t stamp)
{
    const int64_t n = anchor_k_ + int64_t(std::llround(double(stamp - anchor_) / period_));
    const int64_t e = stamp - at(n);
    const int64_t p = period();
    if (n <= last_k_) {
        // Back before the next retrace: this present did not wait for it.
        ++last_k_;
        return at(last_k_);
    }
    if (e <= p / 4 && e >= -p / 4) {
        // A second-order loop: an eighth of the error goes into the phase
        // (at most a sixteenth of a frame at a time, so that a moment handed
        // out a frame ago still names the same retrace), a 256th of
        // it, frame for frame, into the period.
        run_off_ = 0;
        const int64_t step = p / 16;
        const int64_t moved = std::clamp<int64_t>(e / 8, -step, step);
        const int64_t frames = std::max<int64_t>(1, n - accepted_k_);
        const int64_t at_n = at(n);
        period_ =
            std::clamp(period_ + double(e) / (256.0 * double(frames)), 0.95 * nominal_, 1.05 * nominal_);
        anchor_k_ = n;
        anchor_ = at_n + moved;
        accepted_k_ = last_k_ = n;
        return at(n);
    }
    ++outliers_;
    if (++run_off_ >= 8) {
        // Many returns in a row at another phase: the display's timing
        // changed (a new mode, another monitor). The grid starts again there,
        // and a frame cut short by the jump does not count as one.
        ++relocks_;
        run_off_ = 0;
        const int64_t before = at(last_k_);
        anchor_k_ = accepted_k_ = n;
        anchor_ = stamp;
        last_k_ = stamp - before < p / 2 ? n + 1 : n;
        return at(last_k_);
    }
    // A return in the middle of a frame, late: it belongs to the retrace
    // before it, if that one is still new.
    const int64_t before = anchor_k_ + int64_t(std::floor(double(stamp - anchor_) / period_));
    last_k_ = std::max(before, last_k_ + 1);
    return at(last_k_);
}

int64_t retrace_lock::next_after(int64_t after) const
{
    if (period_ <= 0)
        return 0;
    const int64_t x = after + period() / 8;
    return at(anchor_k_ + int64_t(std::floor(double(x - anchor_) / period_)) + 1);
}

}  // namespace dsp
