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
// never asserted; three runs per path.
#include <sys/wait.h>
#include <unistd.h>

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
};

// Each run in a process of its own: the sound system's state and the
// servers' environment start afresh.
void run_once(const path& p)
{
    audio::sound_server server(p.server);
    if (!server.ok()) {
        std::printf("  %-22s cannot start: %s\n", p.name, server.why().c_str());
        return;
    }
    server.apply();
    if (p.alsa_through_pulse)
        std::ofstream(server.home() / ".asoundrc")
            << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    const fs::path song = server.home() / "song.xm";
    std::ofstream(song, std::ios::binary) << xm_fixture::make_xm(audio::probe_tune);
    const audio::path_figures f = audio::measure_path(server, p.card, song.string(), 6000, 0);
    if (f.offsets.empty()) {
        std::printf("  %-22s no rows both named and heard (recorded %d, heard %d, dropped '%s')\n", p.name,
                    f.recorded, f.heard, f.dropped.c_str());
        return;
    }
    double sum = 0;
    for (double o : f.offsets)
        sum += o;
    std::printf(
        "  %-22s %-9s latency %5.1f ms; status minus sound over %2zu rows: median %+5.1f ms, mean %+5.1f ms, "
        "from %+5.1f to %+5.1f ms; reached the recorder %+5.1f to %+5.1f ms after played%s%s\n",
        p.name, f.library.c_str(), f.latency_ms, f.offsets.size(), f.offsets[f.offsets.size() / 2],
        sum / double(f.offsets.size()), f.offsets.front(), f.offsets.back(), f.arrival_lags.front(),
        f.arrival_lags.back(), f.dropped.empty() ? "" : "; dropped: ", f.dropped.c_str());
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf(
        "Play status against the sink's monitor, per audio path (44100 Hz, 16-bit stereo; rows of 100 ms, "
        "every row after the first; goal: within one frame, 14.3 ms)\n");
    const std::vector<path> paths{
        {"PulseAudio", audio::server_kind::pulseaudio, "PulseAudio", false},
        {"PipeWire", audio::server_kind::pipewire_pulse, "PipeWire", false},
        {"PipeWire alone", audio::server_kind::pipewire_native, "PipeWire", false},
        {"ALSA through PulseAudio", audio::server_kind::pulseaudio, "ALSA", true},
    };
    for (const path& p : paths)
        for (int run = 0; run < 3; ++run) {
            std::fflush(stdout);
            const pid_t pid = ::fork();
            if (pid == 0) {
                run_once(p);
                std::fflush(stdout);
                ::_exit(0);
            }
            int status = 0;
            if (pid > 0)
                ::waitpid(pid, &status, 0);
        }
    std::printf(
        "The Disk file card's figure comes from the whole-show run (bench_show_run), measured from the "
        "driver's writes.\n");
    return 0;
}
