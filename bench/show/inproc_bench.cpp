// Figures of the show's parts, run in this process: the start-up steps one by
// one, the beat's cadence on the real sound timer while the music plays, and
// the cost of a whole-screen blit and of one fade step on the X11 screen of a
// private X server. Printed, never asserted.
#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "beat.h"
#include "data.h"
#include "datafile_check.h"
#include "harness.h"
#include "show.h"
#include "sound.h"
#include "sound_info.h"
#include "unpack.h"

namespace fs = std::filesystem;

namespace {

// Milliseconds on the monotonic clock, which a change of the system's date does not move. The zero
// point is arbitrary, so only differences between two readings mean anything.
double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Wall time, not CPU time: whatever f spends asleep or waiting for a retrace counts too.
double timed(const std::function<void()>& f)
{
    const double t = now_ms();
    f();
    return now_ms() - t;
}

// Takes its own copy to sort, so the caller keeps its order. The index is p percent of the size,
// cut to a whole number: 140 values at p 99 give 138.6, so index 138; 5 values at p 50 give index
// 2, the middle one. At p 100 the index would be one past the end, and the clamp turns it into the
// largest value.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

double mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

// Each call of f timed; mean and 99th percentile in ms.
void per_call(const char* what, int n, const std::function<void(int)>& f)
{
    std::vector<double> t;
    // The call number goes to f so that it can alternate between two pictures or palettes from
    // call to call.
    for (int i = 0; i < n; ++i)
        t.push_back(timed([&] { f(i); }));
    std::printf("  %-52s mean %7.3f ms, p99 %7.3f ms (%d calls)\n", what, mean(t), percentile(t, 99), n);
}

// A string that is not in the list gives the list's size, one past the last valid index, not -1.
int index_of(const std::vector<std::string>& v, const std::string& s)
{
    return int(std::find(v.begin(), v.end(), s) - v.begin());
}

}  // namespace

// The parts depend on each other in order: the start-up steps leave the open sound device,
// show_module and show_data behind, and the beat and drawing parts use them.
int main()
{
    harness::xserver x;
    harness::scratch_dir dir;
    if (!x.ok()) {
        std::printf("no X server\n");
        return 1;
    }
    // The environment has to be set before the sound and graphics calls below, which look for
    // their display and output file there.
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "audio.raw").c_str(), 1);
    fs::copy_file(fs::path(SHOW_RUN_DIR) / "variv.dat", dir / "variv.dat");
    // From here on the relative names "variv.dat" and "temp.xm" mean files in the scratch
    // directory.
    fs::current_path(dir.path());
    const fs::path exe = fs::path(SHOW_RUN_DIR) / "show";
    const fs::path datafile = fs::path(SHOW_BINARY_DIR) / "assets" / "show.dat";

    std::printf("Start-up steps in process (Disk file card, default quality; first call, then the median of "
                "5 more)\n");
    std::printf("  %-44s %8.2f ms  (before the configuration screen)\n", "snd_startup (cards probed)",
                timed([] { snd_startup(); }));
    // Only the card is changed; the quality and mode in force are looked up by name and chosen
    // again.
    const snd_settings_info st = snd_current_settings();
    snd_choose("Disk file", index_of(snd_quality_names(), st.quality), index_of(snd_mode_names(), st.mode));

    double total = 0;
    // Only the first call enters the total, as a real start-up does each step once. Steps given no
    // `again` are run a single time.
    auto step = [&](const char* what, const std::function<void()>& f,
                    const std::function<void()>& again = {}) {
        const double first = timed(f);
        total += first;
        if (!again) {
            std::printf("  %-44s %8.2f ms\n", what, first);
            return;
        }
        std::vector<double> more;
        for (int i = 0; i < 5; ++i)
            more.push_back(timed(again));
        std::printf("  %-44s %8.2f ms  (again: %.2f ms)\n", what, first, percentile(more, 50));
    };
    step("query_refresh_rate (XRandR)", [] { query_refresh_rate(); });
    step("snd_init (device opened, timer thread)", [] { snd_init(); });
    step("allegro_init", [] { allegro_init(); });
    // Has to come before the module is loaded: only variv.dat was copied here, and temp.xm comes
    // out of it.
    step(
        "unpack_music(\"variv.dat\")", [] { unpack_music("variv.dat"); }, [] { unpack_music("variv.dat"); });
    step(
        "snd_load_module(\"temp.xm\")", [] { show_module = snd_load_module("temp.xm"); },
        [] { snd_load_module("temp.xm"); });
    step(
        "appended datafile checked (the show's file)", [&] { appended_datafile_whole(exe.c_str()); },
        [&] { appended_datafile_whole(exe.c_str()); });
    // The repeats free what they load, so their figure covers loading and unloading together,
    // while show_data keeps the first load.
    step(
        "load_datafile (show.dat, the same block)", [&] { show_data = load_datafile(datafile.c_str()); },
        [&] { unload_datafile(load_datafile(datafile.c_str())); });
    step("show_data_complete", [] { show_data_complete(); });
    std::printf("  %-44s %8.2f ms  (goal: under 100 ms)\n", "total from accept to prompt", total);
    if (!show_module || !show_data) {
        std::printf("cannot load the show's music or pictures\n");
        return 1;
    }

    // ---- the beat: the show's frame tick on the sound timer, the music playing
    std::printf("\nBeat cadence (refresh_rate %u mHz; the show loop's next_frame, music playing, 20 s)\n",
                refresh_rate);
    snd_set_timer(refresh_rate, true, frame_tick, nullptr, nullptr);
    play_handle = snd_play(show_module, true);
    std::vector<double> beats;
    // refresh_rate is in thousandths of a hertz, so this is milliseconds: 60000 gives 16.667.
    const double period = 1e6 / refresh_rate;
    const double until = now_ms() + 20'000;
    // Uses up a partial first wait, so that the first beat recorded follows a whole one.
    next_frame();
    while (now_ms() < until) {
        next_frame();
        beats.push_back(now_ms());
    }
    {
        const double span = beats.back() - beats.front();
        // n beats enclose n - 1 periods: 1201 beats over 20000 ms are 60 a second.
        const double per_second = double(beats.size() - 1) / span * 1000.0;
        // Each beat against the grid of the period; missed beats are gaps of a whole period.
        std::vector<double> late;
        long missed = 0;
        long k_prev = 0;
        for (size_t i = 0; i < beats.size(); ++i) {
            // The nearest grid slot. With a period of 16.667 ms, beats at 16.7 and 50.1 ms fall in
            // slots 1 and 3, so one beat was missed. Two beats in the same slot would give -1,
            // which the max holds at 0.
            const long k = std::lround((beats[i] - beats.front()) / period);
            if (i > 0)
                missed += std::max(0L, k - k_prev - 1);
            k_prev = k;
            late.push_back(beats[i] - beats.front() - double(k) * period);
        }
        // The grid starts at the first beat, whose own lateness shifts all the others: if it came
        // 0.4 ms late, punctual beats read -0.4. Taking the median off removes that shift.
        const double base = percentile(late, 50);
        std::vector<double> jitter;
        for (double v : late)
            jitter.push_back(std::fabs(v - base));
        std::vector<double> gaps;
        for (size_t i = 1; i < beats.size(); ++i)
            gaps.push_back(std::fabs(beats[i] - beats[i - 1] - period));
        std::printf("  %.4f beats/s against %.4f (%+.4f %%), %zu beats, %ld missed\n", per_second,
                    refresh_rate / 1000.0, (per_second / (refresh_rate / 1000.0) - 1) * 100, beats.size(),
                    missed);
        std::printf("  beat start against the grid: mean %.3f ms, p99 %.3f ms, worst %.3f ms (goal: p99 "
                    "under 1 ms)\n",
                    mean(jitter), percentile(jitter, 99), percentile(jitter, 100));
        std::printf("  beat length against the period: mean %.3f ms, p99 %.3f ms\n", mean(gaps),
                    percentile(gaps, 99));
        std::printf("  output latency the status makes up for: %.1f ms\n", snd_output_latency_ms());
    }

    // ---- drawing on the X11 screen
    std::printf("\nDrawing on the X11 screen (Xvfb, 640x480, 8-bit mode)\n");
    if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0) {
        std::printf("  no graphics mode: %s\n", allegro_error);
        snd_close();
        return 1;
    }
    // Comes before the fades are timed, because Allegro paces a fade by its timer's retrace count
    // once the timer is installed.
    install_timer();
    std::printf("  driver: %s\n", gfx_driver ? gfx_driver->name : "?");
    // These pointers, and the palettes below, belong to show_data and are valid only until it is
    // unloaded.
    BITMAP* pics[2] = {static_cast<BITMAP*>(show_data[LOGO01].dat),
                       static_cast<BITMAP*>(show_data[DEMOLOGO].dat)};
    RGB* pals[2] = {static_cast<RGB*>(show_data[PALLOGO01].dat), static_cast<RGB*>(show_data[PALDEMOL].dat)};
    set_palette(pals[0]);
    per_call("blit 640x480 to screen", 300, [&](int i) { blit(pics[i % 2], screen, 0, 0, 0, 0, 640, 480); });
    per_call("blit 640x400 to screen (a flash step)", 300, [&](int i) {
        blit(static_cast<BITMAP*>(show_data[i % 2 ? KUVA9 : KUVA9C].dat), screen, 0, 0, 0, 0, 640, 400);
    });
    per_call("set_palette_range, 256 colours, no retrace wait", 300,
             [&](int i) { set_palette_range(pals[i % 2], 0, 255, FALSE); });
    per_call("set_palette (one fade step, waits for the retrace)", 140,
             [&](int i) { set_palette(pals[i % 2]); });
    // The fade out goes first because fade_in starts from black.
    const double fade = timed([&] { fade_out(2); });
    const double fade_in_1 = timed([&] { fade_in(pals[0], 1); });
    std::printf("  fade_out speed 2: %.0f ms, fade_in speed 1: %.0f ms\n", fade, fade_in_1);

    // The datafile's bitmaps are freed while Allegro is still up, before allegro_exit.
    unload_datafile(show_data);
    show_data = nullptr;
    allegro_exit();
    snd_close();
    fs::remove("temp.xm");
    return 0;
}
