// The music heard against what the play status names, per audio path, on
// real servers started here: PulseAudio, PipeWire (through its PulseAudio
// server, and alone on its own library) and ALSA through its PulseAudio
// plug-in. "Heard" is what the
// sink's monitor says was played and when, not the show's own bookkeeping.
// The status is what every cue is drawn on, so its offset is the picture's
// offset from the sound, less the display's own delay. Every row after the
// first (named as soon as the song starts) counts: the start of a stream is
// where a server's timing is least settled. Beside it, how long after the
// monitor says a row was played its first sample reached the recorder: a
// check of the monitor's timing that needs none of the server's. Printed,
// never asserted; three runs per path, then each path's median over the rows
// of all three and its worst row. The PipeWire paths run again with the
// graph held at a quantum of 1024 frames: a part of the latency that is one
// quantum and not counted shows there four times as large.
//
//   bench_audio_paths [PATH...]   only the paths named (as printed)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_server.h"
#include "status_probe.h"

namespace fs = std::filesystem;

namespace {

struct path {
    const char* name;
    audio::server_kind server;
    const char* card;
    bool alsa_through_pulse;
    int quantum = 0;  // PipeWire's graph held at this many frames; 0: as it goes
};

// Each run in a process of its own: the sound system's state and the
// servers' environment start afresh. The rows' offsets go back to the
// parent through `out`, one a line.
void run_once(const path& p, FILE* out)
{
    audio::sound_server server(p.server);
    if (!server.ok()) {
        std::printf("  %-24s cannot start: %s\n", p.name, server.why().c_str());
        return;
    }
    server.apply();
    if (p.quantum > 0 && !server.force_quantum(p.quantum)) {
        std::printf("  %-24s cannot set the quantum\n", p.name);
        return;
    }
    if (p.alsa_through_pulse)
        std::ofstream(server.home() / ".asoundrc")
            << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    const fs::path song = server.home() / "song.xm";
    std::ofstream(song, std::ios::binary) << xm_fixture::make_xm(audio::probe_tune);
    const audio::path_figures f = audio::measure_path(server, p.card, song.string(), 6000, 0);
    if (f.offsets.empty()) {
        std::printf("  %-24s no rows both named and heard (recorded %d, heard %d, dropped '%s')\n", p.name,
                    f.recorded, f.heard, f.dropped.c_str());
        return;
    }
    double sum = 0;
    for (double o : f.offsets)
        sum += o;
    std::printf(
        "  %-24s %-9s latency %5.1f ms; status minus sound over %2zu rows: median %+5.1f ms, mean %+5.1f ms, "
        "from %+5.1f to %+5.1f ms; reached the recorder %+5.1f to %+5.1f ms after played%s%s\n",
        p.name, f.library.c_str(), f.latency_ms, f.offsets.size(), f.offsets[f.offsets.size() / 2],
        sum / double(f.offsets.size()), f.offsets.front(), f.offsets.back(), f.arrival_lags.front(),
        f.arrival_lags.back(), f.dropped.empty() ? "" : "; dropped: ", f.dropped.c_str());
    for (double o : f.offsets)
        std::fprintf(out, "%.3f\n", o);
}

struct summary {
    const char* name;
    size_t rows = 0;
    double median = 0, worst = 0;
};

// The three runs of a path, each in a child; their rows together.
summary run_path(const path& p)
{
    summary s{p.name};
    std::vector<double> all;
    for (int run = 0; run < 3; ++run) {
        std::fflush(stdout);
        int fds[2];
        if (::pipe(fds) != 0)
            break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            FILE* out = ::fdopen(fds[1], "w");
            run_once(p, out);
            std::fclose(out);
            std::fflush(stdout);
            ::_exit(0);
        }
        ::close(fds[1]);
        if (FILE* in = ::fdopen(fds[0], "r")) {
            double o = 0;
            while (std::fscanf(in, "%lf", &o) == 1)
                all.push_back(o);
            std::fclose(in);
        }
        int status = 0;
        if (pid > 0)
            ::waitpid(pid, &status, 0);
    }
    if (all.empty())
        return s;
    std::sort(all.begin(), all.end());
    s.rows = all.size();
    s.median = all[all.size() / 2];
    s.worst = std::fabs(all.front()) > std::fabs(all.back()) ? all.front() : all.back();
    std::printf("  %-24s all three runs, %zu rows: median %+5.1f ms, worst row %+5.1f ms\n", p.name, s.rows,
                s.median, s.worst);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf(
        "Play status against the sink's monitor, per audio path (44100 Hz, 16-bit stereo; rows of 100 ms, "
        "every row after the first; goal: median within 2 ms, every row within one frame, 14.3 ms)\n");
    const std::vector<path> paths{
        {"PulseAudio", audio::server_kind::pulseaudio, "PulseAudio", false},
        {"PipeWire", audio::server_kind::pipewire_pulse, "PipeWire", false},
        {"PipeWire alone", audio::server_kind::pipewire_native, "PipeWire", false},
        {"ALSA through PulseAudio", audio::server_kind::pulseaudio, "ALSA", true},
        {"PipeWire, quantum 1024", audio::server_kind::pipewire_pulse, "PipeWire", false, 1024},
        {"PipeWire alone, q 1024", audio::server_kind::pipewire_native, "PipeWire", false, 1024},
    };
    std::vector<summary> done;
    for (const path& p : paths) {
        bool named = argc < 2;
        for (int i = 1; i < argc; ++i)
            named = named || std::string(argv[i]) == p.name;
        if (named)
            done.push_back(run_path(p));
    }
    std::printf("Per path, the rows of its three runs:\n");
    for (const summary& s : done) {
        if (s.rows == 0)
            std::printf("  %-24s no rows\n", s.name);
        else
            std::printf("  %-24s median %+5.1f ms, worst row %+5.1f ms over %zu rows%s\n", s.name, s.median,
                        s.worst, s.rows,
                        std::fabs(s.median) <= 2.0 && std::fabs(s.worst) <= 1000.0 / 70 ? ""
                                                                                        : "  (goal not met)");
    }
    std::printf(
        "The Disk file card's figure comes from the whole-show run (bench_show_run), measured from the "
        "driver's writes.\n");
    return 0;
}
