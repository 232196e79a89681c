// The whole show recorded once, from its first cue to its last, and decoded
// back: every frame, every sample, every cue in step.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "av_check.h"
#include "music_reference.h"
#include "test_support.h"
#include "video_file.h"

namespace fs = std::filesystem;

namespace {

const std::string recorder = SHOW_TOOLS_DIR "/record_show";
const std::string module_file = SHOW_BINARY_DIR "/music/show.xm";

TEST(whole_show_recording, ends_at_the_last_cue_with_every_frame_and_sample_in_step)
{
    test_support::scratch_dir dir("record-e2e");
    const fs::path out = dir / "show.mkv";
    test_support::run_options o;
    o.unset_env.push_back("DISPLAY");
    const test_support::run_result r =
        test_support::run({recorder, out.string(), "--lossless", "--size", "640x480", "--no-progress"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // An ordinary player's probe reads both streams.
    const test_support::run_result probe = test_support::run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out.string()});
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, "ffv1\nflac\n");

    const decoded_video v = decode_video(out.string());
    const int fps = 60, rate = 48000;
    const music_render m =
        render_music(module_file, rate, XMP_INTERP_SPLINE, int64_t(v.sound.size() / 2) + rate);

    // The video ends at the start of the frame in which the last cue's row starts.
    const int64_t end = m.start_of(20, 48);
    ASSERT_GT(end, 0);
    EXPECT_EQ(int64_t(v.frames.size()), frame_of_sample(end, rate, fps));
    EXPECT_EQ(int64_t(v.frames.size()), int64_t(v.sound_seconds() * fps + 0.5));
    EXPECT_LT(std::abs(v.sound_seconds() - double(v.frames.size()) / fps), 1.0 / fps);

    ASSERT_LE(v.sound.size(), m.samples.size());
    EXPECT_TRUE(std::equal(v.sound.begin(), v.sound.end(), m.samples.begin()))
        << "the sound is not the player's, sample for sample";

    const std::vector<cue_offset> offsets = cue_offsets(v, m, fps, true);
    EXPECT_EQ(offsets.size(), 72u) << "every cue but the last within the recording";
    for (const cue_offset& c : offsets) {
        if (c.cue.fade_onset) {
            EXPECT_GE(c.shown, c.expected) << "cue " << c.cue.number;
            EXPECT_LE(c.shown, c.expected + fps / 5) << "cue " << c.cue.number;
        } else {
            EXPECT_EQ(c.shown, c.expected) << "cue " << c.cue.number;
        }
    }
}

}  // namespace
