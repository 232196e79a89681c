// The Windows show, build/windows/show.exe, under Wine as a person runs it
// there: in Wine's console window (wineconsole) on an X server of its own,
// its music through WASAPI to a PulseAudio server of its own, in a Wine
// prefix made for the test. The console is answered with keys sent to its
// window; the picture is taken from the screen and the music from the sink's
// monitor.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_server.h"
#include "exit_codes.h"
#include "harness.h"
#include "scene_watch.h"
#include "status_probe.h"
#include "wine_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using harness::image;
using harness::scratch_dir;
using windows_test::wine_show;

namespace {

// A 16:10 screen: the 4:3 picture twice its size (1280 x 960) with a bar on
// either side, so that a sharp scaling and the aspect both show.
constexpr int screen_w = 1600, screen_h = 960;

#define SKIP_UNLESS_READY(w)                                                                                 \
    if (!(w).why.empty())                                                                                    \
    GTEST_SKIP() << "SKIP: " << (w).why

// Every 2 x 2 block of the picture one colour (no blend between screen
// pixels), and the bars beside it black.
void expect_sharp_and_four_by_three(const image& shot)
{
    ASSERT_EQ(shot.width, screen_w);
    const harness::picture_place p = harness::picture_in(screen_w, screen_h);
    ASSERT_EQ(p.w, 1280);
    int blended = 0, lit_bars = 0;
    for (int y = 0; y < screen_h; y += 7)
        for (int x = 0; x < p.x; x += 5) {
            const auto l = shot.at(x, y), r = shot.at(screen_w - 1 - x, y);
            lit_bars += (l.r | l.g | l.b) != 0 || (r.r | r.g | r.b) != 0;
        }
    for (int y = 0; y < 480; y += 3)
        for (int x = 0; x < 640; x += 3) {
            const int sx = p.x + 2 * x, sy = p.y + 2 * y;
            const auto c = shot.at(sx, sy);
            blended +=
                !(shot.at(sx + 1, sy) == c && shot.at(sx, sy + 1) == c && shot.at(sx + 1, sy + 1) == c);
        }
    EXPECT_EQ(lit_bars, 0) << "the bars beside the 4:3 picture are not black";
    EXPECT_EQ(blended, 0) << "screen pixels blended into each other";
}

TEST(windows_show, runs_to_its_last_cue_with_its_pictures_and_music)
{
    wine_show w(screen_w, screen_h);
    SKIP_UNLESS_READY(w);
    harness::scene_watch watch(SHOW_BINARY_DIR "/assets/show.dat");
    ASSERT_TRUE(watch.ok());
    std::string module;
    {
        std::ifstream in(fs::path(SHOW_BINARY_DIR) / "music" / "show.xm", std::ios::binary);
        module.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const audio::rendered song = audio::render(module);
    const auto last_cue = song.row_start.find({20, 48});
    ASSERT_NE(last_cue, song.row_start.end());

    audio::monitor_recorder rec(w.sound, audio::probe_rate);
    ASSERT_TRUE(rec.ok());
    w.start();
    ASSERT_TRUE(w.to_show()) << "no console window; " << w.log();

    std::vector<int> seen;
    std::optional<image> sharp_shot;
    std::optional<int> code;
    const auto start = steady::now();
    while (!code && steady::now() - start < 300s) {
        const image shot = w.x.capture();
        const int s = watch.which(shot);
        if (s >= 0 && (seen.empty() || seen.back() != s))
            seen.push_back(s);
        if (s >= 0 && !sharp_shot)
            sharp_shot = shot;
        code = w.wait_exit(100ms);
    }
    const double ended = audio::now_ms();
    rec.stop();
    ASSERT_TRUE(code.has_value()) << "the show did not end by itself";
    EXPECT_EQ(*code, exit_orderly) << w.log();
    EXPECT_FALSE(w.temp_xm_left()) << "temp.xm left behind";

    std::vector<int> expected(harness::script_scenes().size());
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = int(i);
    std::string names;
    for (int s : seen)
        names += std::string(harness::script_scenes()[size_t(s)].name) + ", ";
    EXPECT_EQ(seen, expected) << "scenes seen: " << names;
    ASSERT_TRUE(sharp_shot.has_value());
    expect_sharp_and_four_by_three(*sharp_shot);

    // The music reached the sink, and the show ended when the music reached
    // its last cue.
    EXPECT_GT(20 * std::log10(std::max(audio::rms(rec.samples()), 1e-9) / 32768.0), -35.0)
        << "the sink heard no music";
    const int64_t in_song = audio::first_sound(song.samples), in_rec = audio::first_sound(rec.samples());
    ASSERT_GE(in_rec, 0) << "the music never reached the sink";
    const auto played = rec.played_at(in_rec);
    ASSERT_TRUE(played.has_value());
    const double due = *played + double(last_cue->second - in_song) * 1000.0 / audio::probe_rate;
    std::printf("under Wine the show ended %+.0f ms after 20/48 was due by the music heard\n", ended - due);
    EXPECT_GT(ended - due, -100.0);
    // The shutdown under Wine, and Wine taking the program and its console
    // down, took about 2 s here (250 ms natively).
    EXPECT_LT(ended - due, 5000.0);
}

struct short_case {
    const char* name;
    const char* at_prompt;  // the key at the prompt
    const char* in_show;    // once the show's picture is up: a key in its window, or "close": the console
                            // window closed
    int exit_code;
};

void PrintTo(const short_case& c, std::ostream* os) { *os << c.name; }

class windows_show_stops : public ::testing::TestWithParam<short_case> {};

TEST_P(windows_show_stops, in_order)
{
    const short_case c = GetParam();
    wine_show w(screen_w, screen_h);
    SKIP_UNLESS_READY(w);
    w.start();
    ASSERT_TRUE(w.to_show(c.at_prompt)) << "no console window; " << w.log();
    const bool closing = c.in_show && std::string(c.in_show) == "close";
    if (c.in_show) {
        const unsigned long screen = w.window_named("Tasters");
        ASSERT_NE(screen, 0u) << "the show's window did not open";
        std::this_thread::sleep_for(3s);
        if (closing)
            w.close(w.console);
        else
            w.key(screen, c.in_show);
    }
    const auto code = w.wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "the show did not stop";
    if (closing && *code == 0 && w.temp_xm_left())
        GTEST_SKIP()
            << "SKIP: this Wine ends a console's programs without a CTRL_CLOSE_EVENT when its window "
               "closes (wineconsole then says 0 and the show had no chance to clean up); Windows "
               "sends the event and the show ends in order with 129";
    EXPECT_EQ(*code, c.exit_code) << w.log();
    EXPECT_FALSE(w.temp_xm_left()) << "temp.xm left behind";
}

INSTANTIATE_TEST_SUITE_P(
    ends, windows_show_stops,
    ::testing::Values(short_case{"esc_at_the_prompt", "Escape", nullptr, exit_orderly},
                      short_case{"a_key_in_the_show", "space", "q", exit_orderly},
                      // The console's events end the show as the signals do on Linux (at
                      // the prompt, where the console has the keyboard). Wine's console
                      // makes no Ctrl-Break of the keys.
                      short_case{"ctrl_c_at_the_prompt", "ctrl+c", nullptr, exit_signal_base + 2},
                      short_case{"the_console_closed", "space", "close", exit_signal_base + 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
