// The recorder's figures: how much faster than real time it records the
// whole show (lossless and H.264 at 1440x1080), its peak memory, and the
// A/V offset of every cue in a recording decoded back.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "av_check.h"
#include "music_reference.h"
#include "test_support.h"
#include "video_file.h"

namespace fs = std::filesystem;

namespace {

const std::string recorder = SHOW_TOOLS_DIR "/record_show";
const std::string module_file = SHOW_BINARY_DIR "/music/show.xm";

struct run_figures {
    int exit_code = -1;
    double wall_s = 0;
    double peak_mib = 0;
};

// The recorder in a child of its own, so that its peak memory is its own.
run_figures run_recorder(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{recorder};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--no-progress");
    // Arguments and environment are laid out before the fork, which leaves the child little to do
    // before its exec.
    test_support::exec_plan plan(
        argv, test_support::environment_block(test_support::current_environment(), {}, {"DISPLAY"}));
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        test_support::reset_signals_in_child();
        plan.exec("record_bench");
    }
    int status = 0;
    rusage ru{};
    // wait4 gives the usage of this one child. RUSAGE_CHILDREN would give the largest peak of all
    // children so far, and a later, smaller recording would show an earlier one's memory.
    wait4(pid, &status, 0, &ru);
    run_figures f;
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.exit_code = test_support::exit_code_of(status);
    // Linux counts ru_maxrss in KiB, so 204800 becomes 200.0 MiB.
    f.peak_mib = ru.ru_maxrss / 1024.0;
    return f;
}

// The length in seconds as ffprobe reports it; csv=p=0 leaves a bare number for atof. If ffprobe
// fails the result is 0, and speed() then prints 0.0x.
double video_seconds(const fs::path& p)
{
    const test_support::run_result r = test_support::run(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", p.string()});
    return r.exit_code == 0 ? std::atof(r.out.c_str()) : 0;
}

// Records the show once and prints the ratio of its length to the time taken: 300 s recorded in 25
// s is 12.0x. The goal is only printed beside it, and a failed recording does not stop the next.
void speed(const char* what, const fs::path& out, std::vector<std::string> args, double goal)
{
    // The output path goes in front of the options; args is a copy, so the caller's list is
    // untouched.
    args.insert(args.begin(), out.string());
    const run_figures f = run_recorder(args);
    if (f.exit_code != 0) {
        std::printf("%-34s failed with exit code %d\n", what, f.exit_code);
        return;
    }
    const double recorded = video_seconds(out);
    std::printf("%-34s %6.1f s of show in %5.1f s: %5.1fx real time (goal >= %.0fx), peak memory %.1f MiB, "
                "file %.1f MiB\n",
                what, recorded, f.wall_s, recorded / f.wall_s, goal, f.peak_mib,
                double(fs::file_size(out)) / (1024 * 1024));
}

}  // namespace

int main()
{
    test_support::scratch_dir dir("record-bench");
    std::printf("Whole show, 60 fps, 48000 Hz, %u cores\n", std::thread::hardware_concurrency());
    speed("lossless (FFV1+FLAC) 1440x1080", dir / "show.mkv", {"--lossless"}, 10);
    speed("H.264+AAC 1440x1080", dir / "show.mp4", {}, 4);

    // A/V offset per cue, from a lossless recording decoded back.
    const fs::path av = dir / "av.mkv";
    // Lossless, so that compression cannot blur the frame in which a cue first shows; the small
    // size keeps decoding short.
    const run_figures f = run_recorder({av.string(), "--lossless", "--size", "640x480"});
    if (f.exit_code != 0) {
        std::printf("A/V recording failed with exit code %d\n", f.exit_code);
        return 1;
    }
    const decoded_video v = decode_video(av.string());
    // The sound holds two values per stereo frame, hence the halving. The extra 48000 is one
    // second, so the reference reaches past the recording's end: 960000 values ask for 480000 +
    // 48000 frames.
    const music_render m =
        render_music(module_file, 48000, XMP_INTERP_SPLINE, int64_t(v.sound.size() / 2) + 48000);
    const std::vector<cue_offset> offsets = cue_offsets(v, m, 60, true);
    int at_zero = 0, fades = 0, worst = 0;
    std::printf("A/V offset per cue (frames; the first frame that shows it minus the frame in which its row "
                "starts):\n");
    for (const cue_offset& c : offsets) {
        // A cue that was not found has a negative shown and counts as 999, which stands out in the
        // list and in the worst figure. Otherwise a positive offset means the picture came late:
        // shown in frame 125 but expected in 124 gives +1.
        const int64_t off = c.shown < 0 ? 999 : c.shown - c.expected;
        std::printf("  cue %2d %2d/%-2d %+3lld%s\n", c.cue.number, c.cue.position, c.cue.row,
                    static_cast<long long>(off), c.cue.fade_onset ? "  (a fade's first visible step)" : "");
        // A fade's first step may be visible only some frames after its row starts, so these cues
        // are listed but kept out of both at_zero and worst.
        if (c.cue.fade_onset) {
            ++fades;
            continue;
        }
        at_zero += off == 0;
        // The sign is dropped, so offsets of -2 and +1 give a worst of 2.
        worst = std::max<int>(worst, int(std::abs(off)));
    }
    const int64_t end = m.start_of(20, 48);
    // At 48000 Hz and 60 frames a second a frame spans 800 samples. With frames numbered from 0, a
    // video that stops just before this row has as many frames as this number.
    const int64_t end_frame = frame_of_sample(end, 48000, 60);
    std::printf("  cue 73 20/48: the video ends at frame %lld, the frame of its row: %lld\n",
                static_cast<long long>(v.frames.size()), static_cast<long long>(end_frame));
    // Fades are taken off the total, so that it counts the same cues as at_zero.
    std::printf("A/V: %d of %zu drawn cues at 0 frames (goal: all), worst %d; %d cues that begin with a fade "
                "(first visible step shown above)\n",
                at_zero, offsets.size() - size_t(fades), worst, fades);
    // Offsets that miss the goal still end in 0; only a failed A/V recording returns 1.
    return 0;
}
