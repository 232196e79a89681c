// The beat on Windows: the sound system's frame timer at 70 Hz while the
// show's music plays on a card, timed on the show's real clock (the
// performance counter). Run under Wine by the Wine benchmark, with the
// module file and the card's name as arguments. Printed, never asserted.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sound.h"
#include "sound_info.h"
#include "time_source.h"

namespace {

constexpr uint32_t rate_mhz = 70000;
constexpr double period_ns = 1e12 / rate_mhz;

std::atomic<size_t> ticks{0};
std::vector<int64_t> tick_ns(size_t(20 * 70 + 64));

void on_tick()
{
    const size_t n = ticks.load(std::memory_order_relaxed);
    if (n < tick_ns.size())
        tick_ns[n] = clock_real_now_ns();
    ticks.store(n + 1, std::memory_order_relaxed);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    const char* module = argc > 1 ? argv[1] : "temp.xm";
    const std::string card = argc > 2 ? argv[2] : "Dummy (silent)";
    // What the clock's waits sleep on here.
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, 0x2 /* high resolution */, TIMER_ALL_ACCESS);
    std::printf("waits: %s\n", t ? "a high-resolution waitable timer" : "a waitable timer at a 1 ms tick");
    if (t)
        CloseHandle(t);

    snd_startup();
    if (!snd_choose(card, 1, 0))
        std::printf("card %s is not offered here\n", card.c_str());
    snd_init();
    std::printf("card: %s (%s), output latency %.1f ms as SDL reports it\n",
                snd_current_settings().card.c_str(), snd_output_device().c_str(), snd_output_latency_ms());
    const uint32_t h = snd_play(snd_load_module(module), true);
    if (!h)
        std::printf("the music did not play (%s)\n", module);
    Sleep(300);  // past the start
    snd_set_timer(rate_mhz, true, on_tick, nullptr, nullptr);
    Sleep(20000);
    snd_close();

    const size_t n = std::min(ticks.load(), tick_ns.size());
    if (n < 3) {
        std::printf("the timer did not tick (%zu ticks)\n", n);
        return 1;
    }
    // The rate over the run, and each tick against the ideal grid laid
    // through the whole run (least squares): how far it starts from its moment.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i), y = double(tick_ns[i] - tick_ns[0]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
    const double origin = (sy - slope * sx) / double(n);
    std::vector<double> off, step;
    for (size_t i = 0; i < n; ++i)
        off.push_back(std::fabs(double(tick_ns[i] - tick_ns[0]) - (origin + slope * double(i))) / 1e6);
    for (size_t i = 1; i < n; ++i)
        step.push_back(std::fabs(double(tick_ns[i] - tick_ns[i - 1]) - period_ns) / 1e6);
    const double hz = 1e9 / slope;
    std::printf("beat: %zu ticks, %.4f per second (%+.4f %% against 70), over %.1f s\n", n, hz,
                100 * (hz - 70) / 70, double(tick_ns[n - 1] - tick_ns[0]) / 1e9);
    std::printf(
        "start jitter (a tick against its moment on the grid): median %.3f ms, 99th %.3f ms, most %.3f ms\n",
        percentile(off, 0.5), percentile(off, 0.99), percentile(off, 1.0));
    std::printf("period jitter (a period against 1/70 s): median %.3f ms, 99th %.3f ms, most %.3f ms\n",
                percentile(step, 0.5), percentile(step, 0.99), percentile(step, 1.0));
    return 0;
}
