// The whole show on a real sound server started here, as a person runs it:
// its music reaches the sink, the server is killed mid-show, and the show
// still reaches its last cue at the music's time, ends by itself with exit 0,
// leaves no temp.xm and says once, at the end, that the music went on
// without the card.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio_server.h"
#include "exit_codes.h"
#include "show_run.h"
#include "status_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct server_case {
    const char* name;
    audio::server_kind server;
    const char* card;
};

class show_on_server : public ::testing::TestWithParam<server_case> {};

TEST_P(show_on_server, reaches_its_last_cue_on_the_musics_time_after_the_server_is_killed)
{
    const server_case c = GetParam();
    audio::sound_server server(c.server);
    if (!server.ok())
        GTEST_SKIP() << "SKIP: " << audio::name_of(c.server) << " cannot start here: " << server.why();
    std::string module;
    {
        std::ifstream in(fs::path(SHOW_BINARY_DIR) / "music" / "show.xm", std::ios::binary);
        module.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const audio::rendered song = audio::render(module);
    const auto last_cue = song.row_start.find({20, 48});
    ASSERT_NE(last_cue, song.row_start.end()) << "the module does not reach 20/48";

    auto rec = std::make_unique<audio::monitor_recorder>(server, audio::probe_rate);
    ASSERT_TRUE(rec->ok()) << "cannot record the sink's monitor";
    harness::show_run run(server.env());
    ASSERT_TRUE(run.to_prompt(c.card)) << run.p->output();
    ASSERT_TRUE(run.start()) << "no window";

    // Into the driving part, then the server goes.
    std::this_thread::sleep_for(20s);
    server.kill_now();
    rec->stop();

    const auto code = run.p->wait_exit(240s);
    const double ended = audio::now_ms();
    ASSERT_TRUE(code.has_value()) << "the show did not end by itself";
    EXPECT_EQ(*code, exit_orderly) << run.p->err_output();
    EXPECT_FALSE(run.temp_xm_exists()) << "temp.xm left behind";
    const std::string err = run.p->err_output();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("--[ Sound: ", 0), 0u) << err;

    // The music's time: when the recording says its first sound was played.
    EXPECT_GT(20 * std::log10(std::max(audio::rms(rec->samples()), 1e-9) / 32768.0), -35.0)
        << "the monitor heard nothing before the kill";
    const int64_t in_song = audio::first_sound(song.samples), in_rec = audio::first_sound(rec->samples());
    ASSERT_GE(in_rec, 0) << "the music never reached the sink";
    const auto played = rec->played_at(in_rec);
    ASSERT_TRUE(played.has_value());
    const double due = *played + double(last_cue->second - in_song) * 1000.0 / audio::probe_rate;
    // The show ends on the beat that sees 20/48, then closes down in order
    // (datafile, graphics, sound, temp.xm, text mode); a clock that froze
    // or drifted after the kill would be seconds or hundreds of ms out.
    const double off = ended - due;
    std::printf("%s: the show ended %+.0f ms after 20/48 was due by the music's time\n", c.name, off);
    EXPECT_GT(off, -2 * 1000.0 / 70);
    EXPECT_LT(off, 250.0);
}

INSTANTIATE_TEST_SUITE_P(
    servers, show_on_server,
    ::testing::Values(server_case{"pulseaudio", audio::server_kind::pulseaudio, "PulseAudio"},
                      server_case{"pipewire", audio::server_kind::pipewire_pulse, "PipeWire"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
