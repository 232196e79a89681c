// The show's beat and sound on a machine whose every core is busy, against
// the same on an idle one. For each sound card (SDL's dummy and disk
// drivers) the show's music plays while the sound system's timer drives the
// show's frame clock at 70 Hz, and a loop like the show's waits for each beat
// and reads the play status. With load, one busy-looping process per core
// runs at normal priority for the whole measurement.
//
// Printed per run: beats per second against 70, timer ticks that came more
// than 1.5 periods after the one before, beats the waiting loop missed (the
// frame count moved on by more than one while it was away), the audio rate
// actually mixed, device buffers asked for late (a card holding one buffer
// ahead would have run dry), buffers with no sound ready, the longest gap
// between buffers and the longest mix of one. Figures only, never asserted.
//
// LOAD_BENCH_SECONDS sets the length of each run (default 12).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "beat.h"
#include "sound.h"
#include "sound_info.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t beat_mhz = 70000;
constexpr double period_ns = 1e12 / beat_mhz;

int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ---- the load: one process per core, spinning until killed

std::vector<test_support::child_guard> start_load(unsigned n)
{
    std::vector<test_support::child_guard> load;
    for (unsigned i = 0; i < n; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile uint64_t x = 0;
            for (;;)
                x = x + 1;
        }
        if (pid > 0)
            load.emplace_back(pid);
    }
    return load;
}

void stop_load(std::vector<test_support::child_guard>& load)
{
    for (auto& child : load)
        child.signal(SIGKILL);
    load.clear();
}

// ---- the timer's ticks, seen from its own thread

std::atomic<int64_t> last_tick{0};
std::atomic<int64_t> ticks{0}, late_ticks{0}, max_tick_gap{0};

// Stands in for the show's tick: notes when it came, then advances the
// show's frame clock as the show's own tick does.
void timed_tick()
{
    const int64_t t = now_ns();
    const int64_t prev = last_tick.exchange(t);
    if (prev != 0) {
        const int64_t gap = t - prev;
        if (double(gap) > 1.5 * period_ns)
            late_ticks++;
        if (gap > max_tick_gap)
            max_tick_gap = gap;
    }
    ticks++;
    frame_tick();
}

struct run_result {
    std::string card, load;
    double seconds = 0;
    double beats_per_s = 0;  // timer ticks per second
    int64_t late_ticks = 0;  // ticks more than 1.5 periods after the one before
    double max_tick_gap_ms = 0;
    int64_t missed = 0;     // ticks that went by while the beat loop was away
    double loop_per_s = 0;  // beats the loop saw per second
    double audio_rate = 0;  // frames mixed per second
    int rate = 0;
    snd_mix_stats mix{};
    bool played = false;
};

run_result measure(const std::string& card, const std::string& song, unsigned load_procs, double seconds)
{
    run_result r;
    r.card = card;
    r.load = load_procs ? std::to_string(load_procs) + " busy" : "idle";
    snd_choose(card, 1, 0);  // 44100 Hz linear, 16-bit stereo: the defaults
    r.rate = snd_current_settings().rate;
    snd_init();
    const uint32_t handle = snd_play(snd_load_module(song.c_str()), true);
    r.played = handle != 0;
    snd_set_timer(beat_mhz, true, timed_tick, nullptr, nullptr);
    // Past the start of the device and the timer, before the load comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<test_support::child_guard> load = start_load(load_procs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the load spread over the cores

    snd_mixer_stats(true);
    ticks = 0;
    late_ticks = 0;
    max_tick_gap = 0;
    last_tick = 0;
    const int64_t frames0 = snd_frames_mixed();
    const int64_t t0 = now_ns();
    const int64_t end = t0 + int64_t(seconds * 1e9);
    int64_t loop_beats = 0;
    struct play_status st {};
    uint32_t seen = frame_count.load();
    while (now_ns() < end) {
        // The show's beat: read the music, wait for the next tick.
        snd_get_status(handle, &st);
        wait_frame();
        const uint32_t c = frame_count.load();
        if (c - seen > 1)
            r.missed += c - seen - 1;
        seen = c;
        loop_beats++;
    }
    const int64_t t1 = now_ns();
    r.mix = snd_mixer_stats();
    const int64_t frames1 = snd_frames_mixed();
    const int64_t tick_count = ticks.load();
    r.late_ticks = late_ticks.load();
    r.max_tick_gap_ms = double(max_tick_gap.load()) * 1e-6;
    stop_load(load);
    snd_close();

    r.seconds = double(t1 - t0) * 1e-9;
    r.beats_per_s = double(tick_count) / r.seconds;
    r.loop_per_s = double(loop_beats) / r.seconds;
    r.audio_rate = double(frames1 - frames0) / r.seconds;
    return r;
}

// The show's own music, unpacked from the run folder by the show's unpacker.
bool unpack_music(const fs::path& dir)
{
    const fs::path packed = fs::path(SHOW_RUN_DIR) / "variv.dat";
    const fs::path unpacker = fs::path(SHOW_TOOLS_DIR) / "lzwunpack";
    const std::string cmd =
        "cd '" + dir.string() + "' && '" + unpacker.string() + "' '" + packed.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && fs::exists(dir / "temp.xm");
}

}  // namespace

int main()
{
    double seconds = 12;
    if (const char* s = std::getenv("LOAD_BENCH_SECONDS"))
        seconds = std::max(1.0, std::atof(s));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    const fs::path dir = fs::temp_directory_path() / ("load-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    if (!unpack_music(dir)) {
        std::printf("load bench: could not unpack variv.dat from the run folder\n");
        fs::remove_all(dir);
        return 1;
    }
    const std::string song = (dir / "temp.xm").string();
    // The disk card writes into the scratch folder, at real-time pace.
    setenv("SDL_DISKAUDIOFILE", (dir / "disk.raw").c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");

    snd_startup();
    std::printf(
        "the show under load: %u cores, %.0f s per run, beat at 70 Hz, music at 44100 Hz 16-bit stereo\n",
        cores, seconds);
    std::vector<run_result> results;
    for (const char* card : {"Dummy (silent)", "Disk file"})
        for (unsigned procs : {0u, cores})
            results.push_back(measure(card, song, procs, seconds));
    fs::remove_all(dir);

    std::printf("\n%-15s %-8s %8s %6s %8s %7s %10s %8s %6s %7s %8s %8s\n", "card", "load", "beats/s", "late",
                "max gap", "missed", "frames/s", "buffers", "late", "silent", "max gap", "max mix");
    std::printf("%-15s %-8s %8s %6s %8s %7s %10s %8s %6s %7s %8s %8s\n", "", "", "(70)", "ticks", "tick ms",
                "beats", "mixed", "", "bufs", "bufs", "buf ms", "buf ms");
    for (const run_result& r : results) {
        std::printf("%-15s %-8s %8.2f %6lld %8.2f %7lld %10.0f %8lld %6lld %7lld %8.2f %8.3f%s\n",
                    r.card.c_str(), r.load.c_str(), r.beats_per_s, static_cast<long long>(r.late_ticks),
                    r.max_tick_gap_ms, static_cast<long long>(r.missed), r.audio_rate,
                    static_cast<long long>(r.mix.buffers), static_cast<long long>(r.mix.late),
                    static_cast<long long>(r.mix.starved), double(r.mix.max_gap_ns) * 1e-6,
                    double(r.mix.max_mix_ns) * 1e-6, r.played ? "" : "  (the music did not play)");
    }
    std::printf("\nlate ticks: more than 1.5 beat periods after the one before; missed beats: ticks that\n"
                "went by while the show's loop was away; late buffers: asked for more than two buffer\n"
                "lengths after the one before (a card holding one buffer ahead would have run dry);\n"
                "silent buffers: no playback had sound ready.\n");
    return 0;
}
