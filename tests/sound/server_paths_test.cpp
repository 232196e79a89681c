// The sound system on real sound servers started here (PulseAudio; PipeWire
// with its server of the PulseAudio protocol; ALSA through its PulseAudio
// plug-in), against what the sink's monitor says was played and when: the
// play status names the music heard, the clock goes on in real time when the
// server dies, and a device that races is not followed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "audio_server.h"
#include "status_probe.h"
#include "sound.h"
#include "sound_info.h"
#include "xm_fixture.h"

namespace fs = std::filesystem;
using audio::now_ms;
using audio::server_kind;
using audio::sound_server;

namespace {

using audio::probe_rate;
using audio::row_key;
constexpr int rate = probe_rate;
constexpr double frame_ms = 1000.0 / 70.0;  // one picture at 70 Hz
const xm_fixture::song& tune = audio::probe_tune;

struct path_case {
    const char* name;
    server_kind server;
    const char* card;
    const char* library;
    bool alsa_through_pulse;
    // The least latency the path can tell: on a null sink, at least the
    // graph's quantum that a buffer waits for (5.3 ms here) or a server's
    // buffer.
    double least_latency_ms = 1.0;
};

class server_path : public ::testing::TestWithParam<path_case> {
protected:
    std::unique_ptr<sound_server> server;
    fs::path song_file;
    std::string song_bytes;

    void SetUp() override
    {
        const path_case c = GetParam();
        server = std::make_unique<sound_server>(c.server);
        if (!server->ok())
            GTEST_SKIP() << "SKIP: " << audio::name_of(c.server) << " cannot start here: " << server->why();
        server->apply();
        if (c.alsa_through_pulse)
            audio::route_alsa_to_pulse(*server);
        song_bytes = xm_fixture::make_xm(tune);
        song_file = server->home() / "song.xm";
        std::ofstream(song_file, std::ios::binary) << song_bytes;
    }
    void TearDown() override { snd_close(); }

    uint32_t start_playing()
    {
        EXPECT_TRUE(snd_startup());
        EXPECT_TRUE(snd_choose(GetParam().card, 1, 0));  // 44100 Hz, 16-bit stereo
        EXPECT_TRUE(snd_init());
        EXPECT_EQ(snd_output_library(), GetParam().library);
        snd_module* m = snd_load_module(song_file.c_str());
        EXPECT_NE(m, nullptr);
        return m ? snd_play(m, true) : 0;
    }
};

// A run on a path against the sink's monitor: the status names the row heard.
void expect_rows_heard_as_named(const audio::path_figures& f, const path_case& c)
{
    ASSERT_TRUE(f.recorded) << "cannot record the sink's monitor";
    EXPECT_EQ(f.library, c.library);
    EXPECT_EQ(f.dropped, "") << "a server that kept playing was given up";
    EXPECT_GT(f.level_db, -30.0) << "the monitor heard nothing";
    ASSERT_TRUE(f.heard) << "the music never reached the sink";
    ASSERT_GE(f.offsets.size(), 40u) << "too few rows both named and heard";
    const double median = f.offsets[f.offsets.size() / 2];
    std::printf("%s: output latency %.1f ms; status minus sound over %zu rows: median %+.1f ms, "
                "from %+.1f to %+.1f ms; reached the recorder %+.1f to %+.1f ms after played\n",
                c.name, f.latency_ms, f.offsets.size(), median, f.offsets.front(), f.offsets.back(),
                f.arrival_lags.front(), f.arrival_lags.back());
    // The measure itself: the monitor hands on what the sink renders, just
    // before it is played, and at most a stretch and some scheduling later.
    // A row the monitor's timing puts far before or after that is a timing
    // of the recording gone astray, not of the show.
    EXPECT_GT(f.arrival_lags.front(), -frame_ms / 2)
        << "the monitor's timing has rows played after they were recorded";
    EXPECT_LT(f.arrival_lags.back(), 2 * frame_ms)
        << "the monitor's timing has rows played long before they were recorded";
    EXPECT_LT(std::fabs(median), frame_ms) << "the status is more than a frame off the music heard";
    // Not only most rows: none may be far off, the first ones included
    // (a row of PipeWire's now and then comes a frame early; none by two).
    EXPECT_GT(f.offsets.front(), -2 * frame_ms) << "a row named two frames before it was heard";
    EXPECT_LT(f.offsets.back(), 2 * frame_ms) << "a row named two frames after it was heard";
    EXPECT_GT(f.latency_ms, c.least_latency_ms) << "no latency asked of the path";
}

TEST_P(server_path, the_status_names_the_row_the_listener_hears)
{
    // Every row from the start on: a new stream is where a server's timing
    // is least settled, and where a status that is off shows.
    expect_rows_heard_as_named(audio::measure_path(*server, GetParam().card, song_file.string(), 5000, 0),
                               GetParam());
}

// PipeWire killed under the open card and started again, its graph at
// another quantum than before: the card is taken up again, and what it adds
// for the graph's quantum is the new graph's.
TEST(pipewire_started_again, the_status_follows_the_quantum_of_its_new_graph)
{
    sound_server server(server_kind::pipewire_pulse);
    if (!server.ok())
        GTEST_SKIP() << "SKIP: PipeWire cannot start here: " << server.why();
    server.apply();
    ASSERT_TRUE(server.force_quantum(2048));
    const fs::path song = server.home() / "song.xm";
    std::ofstream(song, std::ios::binary) << xm_fixture::make_xm(tune);
    bool back = false, forced = false;
    const audio::path_figures f = audio::measure_path(server, "PipeWire", song.string(), 4500, 0, [&] {
        // The graph runs the card's stream at 2048 frames (43 ms) for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        back = server.restart();
        forced = back && server.force_quantum(256);
    });
    ASSERT_TRUE(back && forced) << "PipeWire did not start again: " << server.why();
    expect_rows_heard_as_named(
        f, {"pipewire_started_again", server_kind::pipewire_pulse, "PipeWire", "libpulse", false});
    snd_close();
}

// The card's stream leaves PulseAudio's sink a latency of its own. The
// server gives the sink half of what the stream's target holds beyond two
// requests; a target with nothing beyond them had the sink run at the least
// the server allows, 0.5 ms, waking that often, and the null sink, whose
// clock counts each such block a fraction of a microsecond short, took the
// sound 0.2 % faster than the wall clock: a whole show ended 290 ms early.
TEST(pulseaudio_card, leaves_the_sink_a_latency_of_its_own)
{
    sound_server server(server_kind::pulseaudio);
    if (!server.ok())
        GTEST_SKIP() << "SKIP: PulseAudio cannot start here: " << server.why();
    server.apply();
    const fs::path song = server.home() / "song.xm";
    std::ofstream(song, std::ios::binary) << xm_fixture::make_xm(tune);
    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose("PulseAudio", 1, 0));
    ASSERT_TRUE(snd_init());
    snd_module* m = snd_load_module(song.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_GE(snd_play(m, true), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<double> ms = server.sink_latency_ms(true);
    snd_close();
    ASSERT_TRUE(ms.has_value()) << "the server did not answer";
    std::printf("the sink runs at %.1f ms\n", *ms);
    EXPECT_GE(*ms, 2.0) << "the card's stream left the sink the server's least latency";
}

// The rows the status named, against the music's own time: when each row
// should begin, from the rows named before `struck_at`. After it, every row
// still comes, in order, on time. Returns how many rows came after it, and
// how many of those more than a frame off.
std::pair<size_t, size_t> rows_on_time(const std::vector<audio::change>& changes, const audio::rendered& song,
                                       double struck_at, double after_ms, const char* name)
{
    const double row_ms = xm_fixture::row_seconds(tune) * 1000;
    std::vector<double> before, after;
    for (const audio::change& c : changes) {
        const auto row = song.row_start.find({c.s.position, c.s.row});
        if (row == song.row_start.end())
            continue;
        const double due =
            double(row->second + int64_t(c.s.loop_count) * int64_t(song.samples.size() / 2)) * 1000.0 / rate;
        (c.t < struck_at ? before : after).push_back(c.t - due);
    }
    EXPECT_GE(before.size(), 10u);
    if (before.empty())
        return {0, 0};
    std::sort(before.begin(), before.end());
    const double base = before[before.size() / 2];
    // Rows of 100 ms: none skipped.
    EXPECT_GE(double(after.size()), after_ms / row_ms - 2) << "rows were skipped, or the status stood still";
    size_t late = 0;
    double worst = 0;
    for (const double t : after) {
        const double off = t - base;
        if (std::fabs(off) > std::fabs(worst))
            worst = off;
        late += std::fabs(off) > frame_ms;
    }
    std::printf("%s: %zu rows after the mishap, worst %+.1f ms off the music's time, %zu beyond a frame\n",
                name, after.size(), worst, late);
    return {after.size(), late};
}

TEST_P(server_path, the_music_goes_on_in_real_time_when_the_server_is_killed)
{
    const audio::rendered song = audio::render(song_bytes);
    const uint32_t h = start_playing();
    ASSERT_GE(h, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double killed_at = 0;
    const std::vector<audio::change> changes = audio::watch_status(h, 4000, [&] {
        killed_at = now_ms();
        server->kill_now();
    });
    const std::string dropped = snd_card_dropped();
    // The card is still looking for its server: the close does not wait for it.
    const double closing = now_ms();
    snd_close();
    const double closed_ms = now_ms() - closing;
    std::printf("%s: closed in %.1f ms while the server was away\n", GetParam().name, closed_ms);
    EXPECT_LT(closed_ms, 1000.0) << "the close waited for the server";
    EXPECT_FALSE(dropped.empty()) << "the card was never dropped";
    // The row under way while the card was being given up may come late; no other.
    EXPECT_LE(rows_on_time(changes, song, killed_at, 2000, GetParam().name).second, 1u);
}

// A server that comes back: the card is taken up again, and the music keeps
// the real time it kept meanwhile.
struct mishap_case {
    const char* name;
    server_kind server;
    const char* card;
    void (*strike)(sound_server&);  // returns once the server is back
    const char* library = "libpulse";
    bool alsa_through_pulse = false;
};

void PrintTo(const mishap_case& c, std::ostream* os) { *os << c.name; }

class server_mishap : public ::testing::TestWithParam<mishap_case> {};

TEST_P(server_mishap, the_card_is_taken_up_again_and_the_music_keeps_real_time)
{
    const mishap_case c = GetParam();
    sound_server server(c.server);
    if (!server.ok())
        GTEST_SKIP() << "SKIP: " << audio::name_of(c.server) << " cannot start here: " << server.why();
    server.apply();
    if (c.alsa_through_pulse)
        audio::route_alsa_to_pulse(server);
    const std::string bytes = xm_fixture::make_xm(tune);
    const fs::path file = server.home() / "song.xm";
    std::ofstream(file, std::ios::binary) << bytes;
    const audio::rendered song = audio::render(bytes);
    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose(c.card, 1, 0));
    ASSERT_TRUE(snd_init());
    snd_module* m = snd_load_module(file.c_str());
    ASSERT_NE(m, nullptr);
    const uint32_t h = snd_play(m, true);
    ASSERT_GE(h, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double struck_at = 0, back_at = 0;
    std::thread mishap;
    const std::vector<audio::change> changes = audio::watch_status(h, 9000, [&] {
        struck_at = now_ms();
        mishap = std::thread([&] {
            c.strike(server);
            back_at = now_ms();
        });
    });
    mishap.join();
    const std::string dropped = snd_card_dropped();
    const std::string library = snd_output_library();
    snd_close();
    ASSERT_GT(back_at, 0);
    std::printf("%s: the server was back %.0f ms after the mishap began\n", c.name, back_at - struck_at);
    EXPECT_EQ(dropped, "") << "the card was not taken up again";
    EXPECT_EQ(library, c.library);
    // The rows at the drop and at the return may come late; no other.
    EXPECT_LE(rows_on_time(changes, song, struck_at, 4500, c.name).second, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    mishaps, server_mishap,
    ::testing::Values(mishap_case{"pulseaudio_sink_suspended", server_kind::pulseaudio, "PulseAudio",
                                  audio::sound_server::suspend_sink_3s},
                      mishap_case{"pulseaudio_stopped_2s", server_kind::pulseaudio, "PulseAudio",
                                  audio::sound_server::stop_2s},
                      mishap_case{"pulseaudio_killed_and_restarted", server_kind::pulseaudio, "PulseAudio",
                                  audio::sound_server::kill_and_restart},
                      mishap_case{"pipewire_stopped_2s", server_kind::pipewire_pulse, "PipeWire",
                                  audio::sound_server::stop_2s},
                      mishap_case{"pipewire_killed_and_restarted", server_kind::pipewire_pulse, "PipeWire",
                                  audio::sound_server::kill_and_restart},
                      mishap_case{"pipewire_alone_killed_and_restarted", server_kind::pipewire_native,
                                  "PipeWire", audio::sound_server::kill_and_restart, "libpipewire"},
                      mishap_case{"alsa_through_pulse_killed_and_restarted", server_kind::pulseaudio, "ALSA",
                                  audio::sound_server::kill_and_restart, "libasound", true}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    paths, server_path,
    ::testing::Values(path_case{"pulseaudio", server_kind::pulseaudio, "PulseAudio", "libpulse", false},
                      path_case{"pipewire", server_kind::pipewire_pulse, "PipeWire", "libpulse", false},
                      path_case{"pipewire_alone", server_kind::pipewire_native, "PipeWire", "libpipewire",
                                false},
                      path_case{"alsa_through_pulse", server_kind::pulseaudio, "ALSA", "libasound", true}),
    [](const auto& p) { return std::string(p.param.name); });

class default_card : public ::testing::TestWithParam<server_kind> {};

TEST_P(default_card, is_found_on_every_start)
{
    sound_server server(GetParam());
    if (!server.ok())
        GTEST_SKIP() << "SKIP: " << audio::name_of(GetParam()) << " cannot start here: " << server.why();
    server.apply();
    for (int start = 0; start < 4; ++start) {
        ASSERT_TRUE(snd_startup());
        EXPECT_NE(snd_current_settings().card, "No Sound") << "start " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(servers, default_card,
                         ::testing::Values(server_kind::pulseaudio, server_kind::pipewire_pulse),
                         [](const auto& p) { return std::string(audio::name_of(p.param)); });

// An ALSA device of the user's own, with no description: a file plug-in over
// the null device, which takes sound as fast as it is given.
class racing_alsa : public ::testing::Test {
protected:
    fs::path home = fs::temp_directory_path() / ("sound-alsa-" + std::to_string(::getpid()));
    fs::path out = home / "written.raw";
    void SetUp() override
    {
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        // No server of any kind answers here.
        ::setenv("PULSE_SERVER", ("unix:" + (home / "none").string()).c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ::setenv("PIPEWIRE_RUNTIME_DIR", home.c_str(), 1);
        std::ofstream(home / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                          << out.string() << "\"\n  format \"raw\"\n}\n";
    }
    void TearDown() override
    {
        snd_close();
        fs::remove_all(home);
    }
};

TEST_F(racing_alsa, the_default_device_without_a_hint_is_the_default_card)
{
    ASSERT_TRUE(snd_startup());
    EXPECT_EQ(snd_current_settings().card, "ALSA");
}

TEST_F(racing_alsa, keeps_real_time_and_writes_no_more_than_real_time)
{
    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose("ALSA", 1, 0));
    const double t0 = now_ms();
    ASSERT_TRUE(snd_init());
    EXPECT_EQ(snd_output_library(), "libasound");
    const fs::path song = home / "song.xm";
    std::ofstream(song, std::ios::binary) << xm_fixture::make_xm(tune);
    snd_module* m = snd_load_module(song.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_GE(snd_play(m, true), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const int64_t heard = snd_frames_heard();
    const double seconds = (now_ms() - t0) / 1000;
    const std::string dropped = snd_card_dropped();
    snd_close();
    std::error_code ec;
    const double written = double(fs::file_size(out, ec));
    std::printf("in %.2f s: %.0f bytes written (real time: %.0f), %lld frames heard; dropped: %s\n", seconds,
                written, seconds * rate * 4, static_cast<long long>(heard), dropped.c_str());
    EXPECT_FALSE(dropped.empty()) << "the racing device was followed";
    // Real time's worth, and a few buffers more.
    EXPECT_LE(written, seconds * rate * 4 * 1.05 + 0.5 * rate * 4);
    EXPECT_NEAR(double(heard) / rate, seconds, 0.25) << "the music did not keep real time";
}

}  // namespace
