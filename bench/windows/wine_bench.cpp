// Figures of the Windows show under Wine, printed, never asserted: the beat
// (the frame timer's rate and jitter on the Windows clock, in a program of
// the Windows build) and the A/V offset of every cue of one whole run of
// show.exe: when its row was heard at a PulseAudio sink (through WASAPI and
// Wine's PulseAudio driver) against when its picture was on the screen.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audio_server.h"
#include "harness.h"
#include "show_model.h"
#include "status_probe.h"
#include "wine_run.h"

namespace fs = std::filesystem;
using bench::cue_look;

namespace {

int shell(const std::string& command) { return std::system(command.c_str()); }

void beat(const fs::path& module)
{
    const std::string env = "'" + std::string(SHOW_SOURCE_DIR) + "/tests/windows/wine_env.sh'";
    const fs::path dir = module.parent_path() / "wine";
    const std::string exe = std::string(SHOW_BINARY_DIR) + "/mingw/bench/windows/beat_bench.exe";
    std::printf("The beat under Wine (Dummy card, 20 s):\n");
    if (shell("sh " + env + " start '" + dir.string() + "' >/dev/null") != 0) {
        std::printf("  no Wine prefix could be made\n");
        return;
    }
    shell("sh " + env + " run '" + dir.string() + "' '" + exe + "' 'Z:" + module.string() +
          "' 'Dummy (silent)' | grep -v '^ALSA lib' | sed 's/^/  /'");
    shell("sh " + env + " stop '" + dir.string() + "'");
}

void av_offsets(const std::string& module_bytes)
{
    std::printf(
        "\nA/V offset per cue, one whole run under Wine (WASAPI to a PulseAudio sink, Xvfb 640x480):\n");
    const std::vector<cue_look> cues = bench::model_cues(SHOW_BINARY_DIR "/assets/show.dat");
    const audio::rendered song = audio::render(module_bytes);
    windows_test::wine_show w(640, 480);
    if (!w.why.empty() || cues.empty()) {
        std::printf("  cannot run: %s\n", w.why.empty() ? "no model of the cues" : w.why.c_str());
        return;
    }
    audio::monitor_recorder rec(w.sound, audio::probe_rate);
    w.start();
    if (!rec.ok() || !w.to_show()) {
        std::printf("  no recording or no console window\n");
        return;
    }
    // The onsets, in the script's order: a cue is looked for once the
    // screen has settled after the one before (a cue's short actions repeat
    // on every beat of its row).
    std::vector<std::optional<double>> shown(cues.size());
    size_t next = 0;
    bool settling = true;
    double last_onset = 0;
    std::optional<int> code;
    const double give_up = audio::now_ms() + 300'000;
    while (!code && next < cues.size() && audio::now_ms() < give_up) {
        const double t0 = audio::now_ms();
        const harness::image shot = w.x.capture();
        const double t = (t0 + audio::now_ms()) / 2;
        code = w.wait_exit(std::chrono::milliseconds(0));
        if (shot.width != 640 || shot.height != 480)
            continue;
        const auto at = [&shot](uint32_t i) {
            const harness::rgb c = shot.at(int(i % 640), int(i / 640));
            return bench::rgb8{c.r, c.g, c.b};
        };
        const cue_look& c = cues[next];
        if (c.ends) {
            if (code)
                shown[next++] = t;
        } else if (settling) {
            settling = !(bench::shows_picture(next == 0 ? c.before : cues[next - 1].after, at) &&
                         (next == 0 || t - last_onset > 300));
        } else if (bench::first_stage_shown(c, at) >= 0) {
            shown[next++] = last_onset = t;
            settling = true;
        }
    }
    if (!code)
        code = w.wait_exit(std::chrono::seconds(20));
    if (next < cues.size() && code && cues[next].ends)
        shown[next] = audio::now_ms();
    rec.stop();
    const int64_t in_song = audio::first_sound(song.samples), in_rec = audio::first_sound(rec.samples());
    std::printf("  exit code %d; the music %s the sink\n", code ? *code : -1,
                in_rec >= 0 ? "reached" : "never reached");
    std::vector<double> all;
    std::printf("  cue  pos/row   offset ms (picture minus sound)\n");
    for (size_t i = 0; i < cues.size(); ++i) {
        const auto row = song.row_start.find({cues[i].position, cues[i].row});
        std::optional<double> heard;
        if (row != song.row_start.end() && in_rec >= 0 && in_song >= 0)
            heard = rec.played_at(row->second - in_song + in_rec);
        char pos[16];
        std::snprintf(pos, sizeof pos, "%d/%d", cues[i].position, cues[i].row);
        if (!heard || !shown[i]) {
            std::printf("  %3d  %-7s   %s\n", cues[i].number, pos,
                        heard ? "picture not seen" : "row not heard");
            continue;
        }
        const double off = *shown[i] - *heard;
        if (!cues[i].ends)  // the end is Wine's taking the program down as much as the show's
            all.push_back(off);
        std::printf("  %3d  %-7s  %+9.1f%s\n", cues[i].number, pos, off,
                    cues[i].ends       ? "  (the program ends)"
                        : cues[i].fade ? "  (fade)"
                                       : "");
    }
    if (all.empty())
        return;
    double sum = 0;
    for (double x : all)
        sum += x;
    const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
    std::printf("  %zu cues before the last: mean %+.1f ms, earliest %+.1f ms, latest %+.1f ms\n", all.size(),
                sum / double(all.size()), *lo, *hi);
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    harness::scratch_dir work("wine-bench");
    if (shell("cd '" + work.path().string() +
              "' && '" SHOW_TOOLS_DIR "/lzwunpack' '" SHOW_RUN_DIR "/variv.dat' >/dev/null 2>&1") != 0) {
        std::printf("cannot unpack variv.dat\n");
        return 1;
    }
    std::ifstream in(work / "temp.xm", std::ios::binary);
    const std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    beat(work / "temp.xm");
    av_offsets(module);
    return 0;
}
