// The whole show on a real sound server started here, as a person runs it:
// its music reaches the sink; mid-show the sink is suspended, or the server
// stopped for a while, or killed and started again; the music is back at the
// sink within half a second of the server's return, and the show still
// reaches its last cue at the music's time, ends by itself with exit 0,
// leaves no temp.xm and says once, at the end, how long the sound was away.
#include <gtest/gtest.h>
#include <regex.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "audio_server.h"
#include "exit_codes.h"
#include "show_run.h"
#include "status_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// POSIX's extended expressions: std::regex trips GCC 12's uninitialised-use
// warning inside libstdc++ in the sanitizer build, where warnings are errors.
bool has_match(const std::string& text, const char* pattern)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

// What befalls the server mid-show; returns when it answers again.
using mishap = void (*)(audio::sound_server&);

struct server_case {
    const char* name;
    audio::server_kind server;
    const char* card;
    mishap strike;
    bool alsa_through_pulse = false;
};

class show_on_server : public ::testing::TestWithParam<server_case> {};

// The first moment of the recording louder than -40 dBFS over 10 ms.
std::optional<double> music_back_at(const audio::monitor_recorder& rec)
{
    const std::vector<int16_t>& v = rec.samples();
    const size_t block = size_t(rec.rate() / 100) * 2;
    for (size_t at = 0; at + block <= v.size(); at += block) {
        const std::vector<int16_t> part(v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + block));
        if (20 * std::log10(std::max(audio::rms(part), 1e-9) / 32768.0) > -40.0)
            return rec.played_at(int64_t(at / 2));
    }
    return std::nullopt;
}

TEST_P(show_on_server, plays_again_when_the_server_comes_back_and_ends_on_the_musics_time)
{
    const server_case c = GetParam();
    audio::sound_server server(c.server);
    if (!server.ok())
        GTEST_SKIP() << "SKIP: " << audio::name_of(c.server) << " cannot start here: " << server.why();
    if (c.alsa_through_pulse)
        audio::route_alsa_to_pulse(server);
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

    // Into the driving part, then the mishap.
    std::this_thread::sleep_for(20s);
    rec->stop();
    c.strike(server);
    const double back = audio::now_ms();
    auto after = std::make_unique<audio::monitor_recorder>(server, audio::probe_rate);
    ASSERT_TRUE(after->ok()) << "cannot record the sink's monitor after the server's return";
    std::this_thread::sleep_for(2s);
    after->stop();

    const auto code = run.p->wait_exit(240s);
    const double ended = audio::now_ms();
    ASSERT_TRUE(code.has_value()) << "the show did not end by itself";
    EXPECT_EQ(*code, exit_orderly) << run.p->err_output();
    EXPECT_FALSE(run.temp_xm_exists()) << "temp.xm left behind";
    const std::string err = run.p->err_output();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("--[ Sound: ", 0), 0u) << err;
    // How often the sound was away: a server that starts again may first
    // take a stream and keep it waiting, which counts too.
    EXPECT_TRUE(has_match(err, "; the sound was away [1-9][0-9]* times?, [0-9]+\\.[0-9] s in all")) << err;

    const std::optional<double> music = music_back_at(*after);
    ASSERT_TRUE(music.has_value()) << "the music did not come back to the sink";
    std::printf("%s: the music was back at the sink %.0f ms after the server's return\n", c.name,
                *music - back);
    EXPECT_LT(*music - back, 500.0) << "the music came back late";

    // The music's time: when the recording says its first sound was played.
    EXPECT_GT(20 * std::log10(std::max(audio::rms(rec->samples()), 1e-9) / 32768.0), -35.0)
        << "the monitor heard nothing before the mishap";
    const int64_t in_song = audio::first_sound(song.samples), in_rec = audio::first_sound(rec->samples());
    ASSERT_GE(in_rec, 0) << "the music never reached the sink";
    const auto played = rec->played_at(in_rec);
    ASSERT_TRUE(played.has_value());
    const double due = *played + double(last_cue->second - in_song) * 1000.0 / audio::probe_rate;
    // The show ends on the beat that sees 20/48, then closes down in order
    // (datafile, graphics, sound, temp.xm, text mode); a clock that froze
    // or drifted while the sound was away would be seconds or hundreds of ms
    // out.
    const double off = ended - due;
    std::printf("%s: the show ended %+.0f ms after 20/48 was due by the music's time\n", c.name, off);
    // A card taken up again may skip what its server still held of the
    // music from before (a frame or three); no more.
    EXPECT_GT(off, -100.0);
    EXPECT_LT(off, 250.0);
}

INSTANTIATE_TEST_SUITE_P(
    servers, show_on_server,
    ::testing::Values(server_case{"pulseaudio_sink_suspended", audio::server_kind::pulseaudio, "PulseAudio",
                                  audio::sound_server::suspend_sink_3s},
                      server_case{"pulseaudio_stopped_2s", audio::server_kind::pulseaudio, "PulseAudio",
                                  audio::sound_server::stop_2s},
                      server_case{"pulseaudio_killed_and_restarted", audio::server_kind::pulseaudio,
                                  "PulseAudio", audio::sound_server::kill_and_restart},
                      server_case{"pipewire_stopped_2s", audio::server_kind::pipewire_pulse, "PipeWire",
                                  audio::sound_server::stop_2s},
                      server_case{"pipewire_killed_and_restarted", audio::server_kind::pipewire_pulse,
                                  "PipeWire", audio::sound_server::kill_and_restart},
                      server_case{"pipewire_alone_killed_and_restarted", audio::server_kind::pipewire_native,
                                  "PipeWire", audio::sound_server::kill_and_restart},
                      server_case{"alsa_through_pulse_killed_and_restarted", audio::server_kind::pulseaudio,
                                  "ALSA", audio::sound_server::kill_and_restart, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
