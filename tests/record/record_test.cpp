// Recordings of the show made by build/tools/record_show and decoded back
// with FFmpeg's libraries: their length, their sound against libxmp's own
// rendering of the module, the frame in which each cue first shows, the
// lossless file made twice, and the ways a recording can fail.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "av_check.h"
#include "cue_table.h"
#include "harness.h"
#include "music_reference.h"
#include "test_support.h"
#include "video_file.h"

namespace fs = std::filesystem;
using test_support::run;
using test_support::run_result;
using test_support::scratch_dir;

namespace {

const std::string recorder = SHOW_TOOLS_DIR "/record_show";
const std::string module_file = SHOW_BINARY_DIR "/music/show.xm";

run_result record(const std::vector<std::string>& args, test_support::run_options opts = {})
{
    std::vector<std::string> argv{recorder};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--no-progress");
    // The recorder starts its own X server when there is no display.
    opts.unset_env.push_back("DISPLAY");
    return run(argv, opts);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        v.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return v;
}

int count_error_lines(const std::string& err)
{
    int n = 0;
    for (const std::string& l : lines_of(err))
        n += l.rfind("--[ ", 0) == 0;
    return n;
}

void expect_cues_in_step(const decoded_video& v, const music_render& m, int fps, bool exact, int at_least)
{
    const std::vector<cue_offset> offsets = cue_offsets(v, m, fps, exact);
    EXPECT_GE(int(offsets.size()), at_least) << "cues within the recording";
    for (const cue_offset& o : offsets) {
        if (o.cue.fade_onset) {
            // A fade's first steps are too dark to tell from black: its first
            // visible step comes a few frames after its row, never before.
            EXPECT_GE(o.shown, o.expected) << "cue " << o.cue.number;
            EXPECT_LE(o.shown, o.expected + fps / 5) << "cue " << o.cue.number;
        } else {
            EXPECT_EQ(o.shown, o.expected)
                << "cue " << o.cue.number << " at " << o.cue.position << "/" << o.cue.row;
        }
    }
}

// One recording's settings, and what its file must be.
struct recording_case {
    const char* name;
    bool lossless;
    int fps;
    int width, height;
    int rate;
    int interp;
    const char* until;
    int cues_at_least;
};

void PrintTo(const recording_case& c, std::ostream* os) { *os << c.name; }

class recording : public ::testing::TestWithParam<recording_case> {};

TEST_P(recording, is_whole_in_step_and_sounds_as_the_player_does)
{
    const recording_case c = GetParam();
    scratch_dir dir("record");
    const fs::path out = dir / (c.lossless ? "v.mkv" : "v.mp4");
    std::vector<std::string> args{out.string(),
                                  "--fps",
                                  std::to_string(c.fps),
                                  "--size",
                                  std::to_string(c.width) + "x" + std::to_string(c.height),
                                  "--quality",
                                  std::to_string(c.rate),
                                  "--until",
                                  c.until};
    if (c.lossless)
        args.push_back("--lossless");
    const run_result r = record(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));

    const decoded_video v = decode_video(out.string());
    EXPECT_EQ(v.container.find(c.lossless ? "matroska" : "mp4") != std::string::npos, true) << v.container;
    EXPECT_EQ(v.video_codec, c.lossless ? "ffv1" : "h264");
    EXPECT_EQ(v.sound_codec, c.lossless ? "flac" : "aac");
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_NEAR(v.fps, c.fps, 0.01);
    EXPECT_EQ(v.sample_rate, c.rate);
    EXPECT_EQ(v.channels, 2);

    // Frame count = duration x fps, and the sound as long as the picture.
    const double seconds = double(v.frames.size()) / c.fps;
    EXPECT_EQ(int64_t(v.frames.size()), int64_t(v.sound_seconds() * c.fps + 0.5));
    EXPECT_LT(std::abs(v.sound_seconds() - seconds), 1.0 / c.fps);

    const music_render m = render_music(module_file, c.rate, c.interp, int64_t(v.sound.size() / 2) + c.rate);
    if (c.lossless) {
        ASSERT_LE(v.sound.size(), m.samples.size());
        size_t diff = v.sound.size();
        for (size_t i = 0; i < v.sound.size() && diff == v.sound.size(); ++i)
            if (v.sound[i] != m.samples[i])
                diff = i;
        EXPECT_EQ(diff, v.sound.size())
            << "the sound differs from the player's from sample frame " << diff / 2;
    } else {
        // A lossy coder changes the samples but not when they sound.
        const int64_t from = m.start_of(1, 0);
        EXPECT_EQ(best_lag(v.sound, m.samples, from, c.rate / 2, 64), 0) << "sound shifted against the music";
    }
    expect_cues_in_step(v, m, c.fps, c.lossless, c.cues_at_least);
}

INSTANTIATE_TEST_SUITE_P(
    cases, recording,
    ::testing::Values(
        recording_case{"lossless_640x480_60fps_48k", true, 60, 640, 480, 48000, XMP_INTERP_SPLINE, "3/8", 20},
        recording_case{"lossless_800x600_70fps_22k", true, 70, 800, 600, 22050, XMP_INTERP_LINEAR, "2/8", 10},
        recording_case{"mp4_1440x1080_60fps_44k", false, 60, 1440, 1080, 44100, XMP_INTERP_LINEAR, "1/40", 5},
        recording_case{"mp4_1280x720_70fps_11k", false, 70, 1280, 720, 11025, XMP_INTERP_NEAREST, "1/40", 5}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(lossless_recording, made_twice_is_the_same_file_byte_for_byte)
{
    scratch_dir dir("record");
    const fs::path a = dir / "a.mkv", b = dir / "b.mkv";
    for (const fs::path& p : {a, b}) {
        const run_result r = record({p.string(), "--lossless", "--size", "640x480", "--until", "1/16"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const std::vector<uint8_t> x = test_support::read_file_bytes(a), y = test_support::read_file_bytes(b);
    ASSERT_GT(x.size(), 10000u);
    EXPECT_EQ(x.size(), y.size());
    EXPECT_TRUE(x == y) << "the two recordings differ";
}

// A bad command line or an output that cannot be written: one "--[ " line,
// a non-zero exit and nothing under the output's name.
struct bad_case {
    const char* name;
    std::vector<std::string> args;  // OUT stands for the output file
    const char* out;                // under the scratch folder
    int exit_code;
    const char* says;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class bad_input : public ::testing::TestWithParam<bad_case> {};

TEST_P(bad_input, ends_with_one_line_and_no_file)
{
    const bad_case c = GetParam();
    scratch_dir dir("record");
    const fs::path out = dir / c.out;
    // An output name that is a folder already: it must stay one.
    const bool folder = std::string(c.out).back() == '/';
    if (folder)
        fs::create_directories(out);
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "OUT" ? out.string() : a);
    const run_result r = record(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(count_error_lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(out), folder);
    EXPECT_FALSE(fs::exists(fs::path(out).replace_extension(".part")));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

INSTANTIATE_TEST_SUITE_P(
    cases, bad_input,
    ::testing::Values(
        bad_case{"unknown_option", {"OUT", "--frobnicate"}, "v.mp4", 2, "unknown option --frobnicate"},
        bad_case{"no_output", {"--lossless"}, "v.mp4", 2, "no output file"},
        bad_case{"two_outputs", {"OUT", "other.mp4"}, "v.mp4", 2, "one output file"},
        bad_case{"fps_not_offered", {"OUT", "--fps", "50"}, "v.mp4", 2, "--fps takes 60 or 70"},
        bad_case{"size_not_a_size", {"OUT", "--size", "1440"}, "v.mp4", 2, "--size takes"},
        bad_case{"size_odd", {"OUT", "--size", "641x481"}, "v.mp4", 2, "--size takes"},
        bad_case{"quality_not_on_the_list", {"OUT", "--quality", "32000"}, "v.mp4", 2, "--quality"},
        bad_case{"until_not_a_moment", {"OUT", "--until", "5"}, "v.mp4", 2, "--until takes"},
        bad_case{"until_a_row_past_the_last_cue",
                 {"OUT", "--until", "20/49"},
                 "v.mp4",
                 2,
                 "past the show's last cue at 20/48"},
        bad_case{"until_a_position_never_reached",
                 {"OUT", "--until", "99/0"},
                 "v.mp4",
                 2,
                 "past the show's last cue"},
        bad_case{"avi_name_for_an_mp4", {"OUT"}, "v.avi", 2, "ends in .mp4"},
        bad_case{"mkv_name_without_lossless", {"OUT"}, "v.mkv", 2, "ends in .mp4"},
        bad_case{"mp4_name_for_a_lossless_file", {"OUT", "--lossless"}, "v.mp4", 2, "ends in .mkv"},
        bad_case{"folder_missing", {"OUT"}, "missing/v.mp4", 2, "does not exist"},
        bad_case{"output_is_a_folder", {"OUT"}, "folder/", 2, "is a folder"}),
    [](const auto& p) { return std::string(p.param.name); });

// The rows above name the last cue's moment; the table must still end there.
TEST(bad_input, the_last_cue_is_where_the_rows_say)
{
    const cue& last = slide_cue_table[slide_cue_count - 1];
    EXPECT_EQ(last.actions[0].kind, cue_end);
    EXPECT_EQ(last.position, 20);
    EXPECT_EQ(last.row, 48);
}

// A mount of its own, undone when the object goes; ok() is false where
// mounting is not allowed.
class tmpfs_mount {
public:
    tmpfs_mount(const fs::path& at, const std::string& options) : at_(at)
    {
        fs::create_directories(at);
        ok_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~tmpfs_mount()
    {
        if (ok_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

private:
    fs::path at_;
    bool ok_ = false;
};

void expect_failed_cleanly(const run_result& r, const fs::path& out)
{
    EXPECT_NE(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_error_lines(r.err), 1) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

TEST(record_output, a_full_disk_ends_the_recording_with_nothing_left)
{
    scratch_dir dir("record");
    tmpfs_mount small(dir / "small", "size=256k");
    if (!small.ok())
        GTEST_SKIP() << "SKIP: a tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "); the file size limit test stands in for a full disk";
    const fs::path out = dir / "small" / "v.mkv";
    const run_result r = record({out.string(), "--lossless", "--until", "2/0"});
    expect_failed_cleanly(r, out);
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
}

TEST(record_output, a_folder_that_cannot_be_written_is_refused_before_recording)
{
    scratch_dir dir("record");
    tmpfs_mount ro(dir / "ro", "ro,size=64k");
    if (!ro.ok())
        GTEST_SKIP() << "SKIP: a read-only tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    const fs::path out = dir / "ro" / "v.mp4";
    const run_result r = record({out.string()});
    expect_failed_cleanly(r, out);
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

TEST(record_output, a_write_that_fails_midway_leaves_no_half_file)
{
    // A file size limit makes the writes fail part way, as a full disk does.
    scratch_dir dir("record");
    const fs::path out = dir / "v.mkv";
    test_support::run_options o;
    o.file_size_limit = 300 * 1024;
    const run_result r = record({out.string(), "--lossless", "--until", "2/0"}, o);
    expect_failed_cleanly(r, out);
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
}

TEST(record_output, ctrl_c_stops_in_order_and_leaves_no_file)
{
    scratch_dir dir("record");
    const fs::path out = dir / "v.mp4";
    const fs::path err = dir / "stderr.txt";
    // One SIGINT, as Ctrl-C in a terminal sends it, part way through the show.
    test_support::exec_plan plan(
        {recorder, out.string(), "--no-progress"},
        test_support::environment_block(test_support::current_environment(), {}, {"DISPLAY"}));
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        test_support::reset_signals_in_child();
        dup2(fd, STDERR_FILENO);
        plan.exec("record_test");
    }
    close(fd);
    test_support::child_guard recording(pid);
    // Once the file is being written, the show is under way.
    for (int i = 0; i < 600 && !fs::exists(out.string() + ".part"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    recording.signal(SIGINT);
    const std::optional<int> code = recording.wait_exit(std::chrono::seconds(60));
    const std::string said = test_support::read_file(err);
    EXPECT_EQ(code, std::optional<int>(128 + SIGINT)) << said;
    EXPECT_NE(said.find("--[ Recording stopped"), std::string::npos) << said;
    EXPECT_EQ(count_error_lines(said), 1) << said;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

}  // namespace

namespace {

// The bar as a person sees it in a terminal: the time recorded out of the
// whole, the speed, the time left, and at the end a full bar.
TEST(record_progress, shows_time_recorded_speed_and_time_left_on_the_terminal)
{
    scratch_dir dir("record");
    const fs::path out = dir / "v.mkv";
    harness::run_options o;
    o.unset_env.push_back("DISPLAY");
    o.cols = 120;
    harness::pty_process p({recorder, out.string(), "--lossless", "--size", "640x480", "--until", "2/0"}, o);
    const std::optional<int> code = p.wait_exit(std::chrono::seconds(120));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << p.output();
    harness::screen_model screen(25, 120);
    screen.feed(p.output());
    const std::string text = screen.text();
    // Position 0 is 64 rows and position 1 80 rows, 120 ms each.
    EXPECT_NE(text.find("17.3 of 0:17.3 [" + std::string(30, '#') + "]"), std::string::npos) << text;
    EXPECT_NE(text.find("x real time"), std::string::npos) << text;
    EXPECT_NE(text.find("left"), std::string::npos) << text;
    EXPECT_NE(text.find("Recorded 17.27 s (1036 frames at 60 fps)"), std::string::npos) << text;
}

}  // namespace
