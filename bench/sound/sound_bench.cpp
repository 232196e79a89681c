// Figures of the sound system: CPU time per second of playback at each
// quality, the timer's period and jitter at 70 Hz, and the output latency
// that the play status makes up for. Printed, never asserted.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sound.h"
#include "sound_info.h"
#include "xm_fixture.h"

namespace fs = std::filesystem;

namespace {

double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The show's own music when the run folder has it, else a module made here.
std::string module_for_bench(const fs::path& dir, std::string& what)
{
    const fs::path packed = fs::path(SHOW_RUN_DIR) / "variv.dat";
    const fs::path unpacker = fs::path(SHOW_TOOLS_DIR) / "lzwunpack";
    if (fs::exists(packed) && fs::exists(unpacker)) {
        const std::string cmd = "cd '" + dir.string() + "' && '" + unpacker.string() + "' '" +
            packed.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0 && fs::exists(dir / "temp.xm")) {
            what = "the show's music (variv.dat)";
            return (dir / "temp.xm").string();
        }
    }
    xm_fixture::song s;
    s.channels = 8;
    s.speed = 6;
    s.bpm = 125;
    s.pattern_rows = {64, 64};
    s.orders = {0, 1};
    s.restart = 0;
    std::ofstream(dir / "fixture.xm", std::ios::binary) << xm_fixture::make_xm(s);
    what = "a generated 8-channel module";
    return (dir / "fixture.xm").string();
}

std::atomic<size_t> tick_count{0};
std::vector<int64_t> tick_ns(1024);

void on_tick()
{
    const size_t n = tick_count.load();
    if (n < tick_ns.size())
        tick_ns[n] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    tick_count.store(n + 1);
}

}  // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("sound-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string what;
    const std::string song = module_for_bench(dir, what);
    std::printf("module: %s\n", what.c_str());

    snd_startup();
    std::printf("default card here: %s\n", snd_current_settings().card.c_str());

    // CPU per second of playback, through the dummy card at real-time pace.
    const auto qualities = snd_quality_names();
    for (int q = 0; q < int(qualities.size()); q++) {
        snd_choose("Dummy (silent)", q, 0);
        snd_init();
        const uint32_t h = snd_play(snd_load_module(song.c_str()), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past start-up
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - c0;
        snd_close();
        std::printf("cpu per second of playback, %-32s 16-bit stereo: %6.2f ms%s\n",
                    qualities[size_t(q)].c_str(), cpu / wall * 1000.0, h ? "" : " (did not play)");
    }

    // The frame tick at 70 Hz while the music plays.
    snd_choose("Dummy (silent)", 1, 0);
    snd_init();
    snd_play(snd_load_module(song.c_str()), true);
    tick_count = 0;
    snd_set_timer(70000, true, on_tick, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    snd_close();
    const size_t n = std::min(tick_count.load(), tick_ns.size());
    if (n > 2) {
        std::vector<double> jitter;
        for (size_t i = 1; i < n; i++)
            jitter.push_back(std::fabs(double(tick_ns[i] - tick_ns[i - 1]) - 1e9 / 70.0));
        std::sort(jitter.begin(), jitter.end());
        const double mean = double(tick_ns[n - 1] - tick_ns[0]) / double(n - 1);
        std::printf("tick at 70 Hz: %zu ticks, mean period %.4f ms (%.4f Hz), 99th percentile jitter %.1f "
                    "us, max %.1f us\n",
                    n, mean * 1e-6, 1e9 / mean, jitter[jitter.size() * 99 / 100] * 1e-3,
                    jitter.back() * 1e-3);
    }

    // The latency subtracted by the play status, per card.
    ::setenv("SDL_DISKAUDIOFILE", (dir / "disk.raw").c_str(), 1);
    for (const char* card : {"Dummy (silent)", "Disk file", "No Sound"}) {
        for (int q : {1, 3}) {
            snd_choose(card, q, 0);
            snd_init();
            snd_play(snd_load_module(song.c_str()), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::printf(
                "output latency, %-15s at %-32s %6.2f ms (mixed %lld frames ahead of the heard one now)\n",
                card, qualities[size_t(q)].c_str(), snd_output_latency_ms(),
                static_cast<long long>(snd_frames_mixed() - snd_frames_heard()));
            snd_close();
        }
    }
    // The pace of the cards that take sound without a sound server: how many
    // frames they took against the wall clock over 20 s, each end taken at
    // the moment a buffer was asked for.
    for (const char* card : {"Disk file", "Dummy (silent)"}) {
        snd_choose(card, 1, 0);
        snd_init();
        snd_play(snd_load_module(song.c_str()), true);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto buffer_asked = [] {
            const int64_t before = snd_frames_mixed();
            for (;;) {
                const int64_t m = snd_frames_mixed();
                if (m != before)
                    return std::make_pair(std::chrono::steady_clock::now(), m);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        const auto [t0, m0] = buffer_asked();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const auto [t1, m1] = buffer_asked();
        snd_close();
        const double wall = std::chrono::duration<double>(t1 - t0).count();
        const double pace = double(m1 - m0) / 44100.0 / wall;
        std::printf("pace of the %-15s card against the wall clock over %.1f s: %+.4f %%\n", card, wall,
                    (pace - 1) * 100);
    }
    fs::remove_all(dir);
    return 0;
}
