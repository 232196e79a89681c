// Modules and playback: loading, the format probe, and a play status that
// walks the song in order and goes round it again and again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sound.h"
#include "sound_info.h"
#include "xm_fixture.h"

namespace fs = std::filesystem;

namespace {

fs::path write_temp(const std::string& name, const std::string& bytes)
{
    const fs::path dir = fs::temp_directory_path() / ("sound-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

class player : public ::testing::Test {
protected:
    void TearDown() override
    {
        snd_close();
        fs::remove_all(fs::temp_directory_path() / ("sound-test-" + std::to_string(::getpid())));
    }
    void start(const std::string& card)
    {
        ASSERT_TRUE(snd_startup());
        ASSERT_TRUE(snd_choose(card, 1, 0));
        ASSERT_TRUE(snd_init());
    }
};

TEST(format_probe, tells_the_format_by_the_first_48_bytes)
{
    struct probe_case {
        std::string head;
        snd_format want;
    };
    std::string s3m(48, 'x');
    s3m.replace(44, 4, "SCRM");
    const std::vector<probe_case> cases{
        {"Extended Module: song", snd_format::xm},
        {s3m, snd_format::s3m},
        {"IMPMsong" + std::string(40, '\0'), snd_format::it},
        {std::string(1084, '\0'), snd_format::mod},
        {"Extended Module", snd_format::mod},  // one byte short
        {s3m.substr(0, 47), snd_format::mod},  // the tag cut off
        {"", snd_format::mod},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snd_probe_format(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size()),
                  c.want)
            << "head of " << c.head.size() << " bytes";
    }
}

TEST_F(player, bad_files_give_no_module_and_no_handle)
{
    start("No Sound");
    const std::string good = xm_fixture::make_xm({});
    std::string damaged = good;
    damaged.replace(60, 20, std::string(20, '\xff'));  // header size, lengths, counts
    const std::vector<std::pair<std::string, std::string>> cases{
        {"empty.xm", ""},        {"short.xm", good.substr(0, 40)},         {"cut.xm", good.substr(0, 300)},
        {"damaged.xm", damaged}, {"noise.mod", std::string(3000, '\x5a')},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(snd_load_module(write_temp(name, bytes).string().c_str()), nullptr) << name;
    }
    EXPECT_EQ(
        snd_load_module(write_temp("missing", "").parent_path().append("not-there.xm").string().c_str()),
        nullptr);
    EXPECT_EQ(snd_load_module(nullptr), nullptr);
    EXPECT_EQ(snd_play(nullptr, true), 0u);

    snd_module* m = snd_load_module(write_temp("good.xm", good).string().c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(snd_module_format(m), snd_format::xm);
}

TEST_F(player, handles_run_from_1_to_16_and_bad_ones_fail)
{
    start("No Sound");
    snd_module* m = snd_load_module(write_temp("song.xm", xm_fixture::make_xm({})).string().c_str());
    ASSERT_NE(m, nullptr);
    std::vector<uint32_t> handles;
    for (int i = 0; i < 16; i++)
        handles.push_back(snd_play(m, true));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(handles[size_t(i)], uint32_t(i + 1));
    EXPECT_EQ(snd_play(m, true), 0u);  // every slot is playing

    play_status s{7, 7, 7, 7, 7};
    const play_status untouched = s;
    EXPECT_FALSE(snd_get_status(0, &s));
    EXPECT_FALSE(snd_get_status(17, &s));
    EXPECT_EQ(std::memcmp(&s, &untouched, sizeof s), 0);
    EXPECT_TRUE(snd_get_status(16, &s));
    EXPECT_EQ(s.sync_value, -1);
    EXPECT_FALSE(snd_get_status(16, nullptr));

    snd_close();
    EXPECT_FALSE(snd_get_status(1, &s));
}

TEST(player_lifecycle, nothing_plays_before_init)
{
    ASSERT_TRUE(snd_startup());
    snd_module* m = snd_load_module(write_temp("song.xm", xm_fixture::make_xm({})).string().c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(snd_play(m, true), 0u);
    play_status s{};
    EXPECT_FALSE(snd_get_status(1, &s));
    snd_close();
    fs::remove_all(fs::temp_directory_path() / ("sound-test-" + std::to_string(::getpid())));
}

// Where a status lies along the song played round and round: the song is
// orders 0..n-1 once, then restart..n-1 for every further loop.
struct song_walk {
    xm_fixture::song song;
    std::vector<int> start_of;  // the first row of each order, counted from the song's start
    int length = 0, loop_length = 0;

    explicit song_walk(const xm_fixture::song& s) : song(s)
    {
        for (int o : s.orders) {
            start_of.push_back(length);
            length += s.pattern_rows[size_t(o)];
        }
        loop_length = length - start_of[size_t(s.restart)];
    }
    int64_t index(const play_status& st) const
    {
        return int64_t(start_of[size_t(st.position)] + st.row) + int64_t(st.loop_count) * loop_length;
    }
    bool valid(const play_status& st) const
    {
        if (st.position < 0 || st.position >= int(song.orders.size()))
            return false;
        if (st.pattern != song.orders[size_t(st.position)])
            return false;
        if (st.row < 0 || st.row >= song.pattern_rows[size_t(st.pattern)])
            return false;
        // After the first round the song never goes back before its restart position.
        return st.loop_count == 0 || st.position >= song.restart;
    }
};

class player_walk : public player, public ::testing::WithParamInterface<const char*> {};

TEST_P(player_walk, status_walks_the_song_in_order_and_wraps_with_loop_count)
{
    start(GetParam());
    const xm_fixture::song song;  // 20 rows, then 16 rows from the restart on; 10 ms a row
    const song_walk walk(song);
    snd_module* m = snd_load_module(write_temp("song.xm", xm_fixture::make_xm(song)).string().c_str());
    ASSERT_NE(m, nullptr);
    const uint32_t h = snd_play(m, true);
    ASSERT_GE(h, 1u);

    std::vector<play_status> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < end) {
        play_status s{};
        ASSERT_TRUE(snd_get_status(h, &s));
        if (seen.empty() || std::memcmp(&s, &seen.back(), sizeof s) != 0)
            seen.push_back(s);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().position, 0);
    EXPECT_EQ(seen.front().row, 0);
    for (size_t i = 0; i < seen.size(); i++) {
        ASSERT_TRUE(walk.valid(seen[i]))
            << "status " << i << ": pos " << seen[i].position << " pattern " << seen[i].pattern << " row "
            << seen[i].row << " loop " << seen[i].loop_count;
        EXPECT_EQ(seen[i].sync_value, -1);
        if (i > 0) {
            // Forward only, one row at a time (a poll may fall between two rows).
            const int64_t step = walk.index(seen[i]) - walk.index(seen[i - 1]);
            EXPECT_GE(step, 1) << "status " << i;
            EXPECT_LE(step, 3) << "status " << i;
        }
    }
    // 700 ms is 70 rows: the first 20 and about three rounds of 16 more, each
    // coming back at the restart position, row 0.
    EXPECT_GE(seen.back().loop_count, 2);
    EXPECT_LE(seen.back().loop_count, 4);
    int wraps = 0;
    for (size_t i = 1; i < seen.size(); i++) {
        if (seen[i].loop_count == seen[i - 1].loop_count + 1) {
            wraps++;
            EXPECT_EQ(seen[i].position, song.restart);
            EXPECT_EQ(seen[i].row, 0);
        }
    }
    EXPECT_EQ(wraps, seen.back().loop_count);
    // Nearly every row was seen on its way.
    EXPECT_GE(double(seen.size()), 0.8 * double(walk.index(seen.back()) + 1));
}

INSTANTIATE_TEST_SUITE_P(cards, player_walk, ::testing::Values("No Sound", "Dummy (silent)"),
                         [](const auto& p) {
                             return std::string(p.param).substr(0, 5) == "Dummy" ? "dummy" : "no_sound";
                         });

TEST_F(player, the_status_is_what_leaves_the_device_not_what_was_mixed)
{
    // The dummy card takes a buffer ahead; the status lags the mixer by it.
    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose("Dummy (silent)", 3, 0));  // 11025 Hz: 256-frame buffers
    ASSERT_TRUE(snd_init());
    EXPECT_EQ(snd_output_device(), "dummy");
    snd_module* m = snd_load_module(write_temp("song.xm", xm_fixture::make_xm({})).string().c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_GE(snd_play(m, true), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t mixed = snd_frames_mixed();
    const int64_t heard = snd_frames_heard();
    const double latency = snd_output_latency_ms();
    EXPECT_GT(latency, 5.0);
    EXPECT_LT(latency, 100.0);
    EXPECT_LT(heard, mixed);
    EXPECT_GE(heard, mixed - int64_t(2 * latency * 11025 / 1000) - 1);
    // And the music moves on in real time: 200 ms at 11025 Hz.
    EXPECT_NEAR(double(heard), 0.2 * 11025, 0.06 * 11025);
}

void no_tick() {}

TEST_F(player, a_timer_in_step_with_the_display_makes_the_status_look_ahead_to_the_next_frame)
{
    // With the frame timer keeping step with the display, a picture drawn
    // after the next tick shows in the frame after it: the status names the
    // music heard in the middle of that frame, 7 to 21 ms on at 70 Hz, so
    // about one and a half of these 10 ms rows ahead of the plain status.
    start("Dummy (silent)");
    const xm_fixture::song song;
    const song_walk walk(song);
    snd_module* m = snd_load_module(write_temp("song.xm", xm_fixture::make_xm(song)).string().c_str());
    ASSERT_NE(m, nullptr);
    const uint32_t h = snd_play(m, true);
    ASSERT_GE(h, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double sum = 0;
    const int pairs = 40;
    for (int i = 0; i < pairs; i++) {
        play_status plain{}, synced{};
        ASSERT_TRUE(snd_set_timer(70000, false, no_tick, nullptr, nullptr));
        ASSERT_TRUE(snd_get_status(h, &plain));
        ASSERT_TRUE(snd_set_timer(70000, true, no_tick, nullptr, nullptr));
        ASSERT_TRUE(snd_get_status(h, &synced));
        const int64_t ahead = walk.index(synced) - walk.index(plain);
        EXPECT_GE(ahead, 0) << "pair " << i;
        EXPECT_LE(ahead, 3) << "pair " << i;
        sum += double(ahead);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GT(sum / pairs, 0.4);
    EXPECT_LT(sum / pairs, 2.6);
}

TEST_F(player, the_mixer_counts_buffers_and_the_silent_ones)
{
    // Before anything plays every buffer the device asks for is silence;
    // once a song plays, none is.
    start("Dummy (silent)");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const snd_mix_stats idle = snd_mixer_stats(true);
    EXPECT_GT(idle.buffers, 3);
    EXPECT_EQ(idle.starved, idle.buffers);
    snd_module* m = snd_load_module(write_temp("song.xm", xm_fixture::make_xm({})).string().c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_GE(snd_play(m, true), 1u);
    snd_mixer_stats(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const snd_mix_stats playing = snd_mixer_stats();
    EXPECT_GT(playing.buffers, 3);
    EXPECT_EQ(playing.starved, 0);
    EXPECT_GT(playing.max_gap_ns, 0);
    EXPECT_GT(playing.max_mix_ns, 0);
}

TEST_F(player, a_song_played_without_loop_stops_at_its_end)
{
    start("No Sound");
    const xm_fixture::song song;
    snd_module* m = snd_load_module(write_temp("song.xm", xm_fixture::make_xm(song)).string().c_str());
    ASSERT_NE(m, nullptr);
    const uint32_t h = snd_play(m, false);
    ASSERT_GE(h, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // 20 rows take 200 ms
    play_status s{};
    ASSERT_TRUE(snd_get_status(h, &s));
    EXPECT_EQ(s.loop_count, 0);
    EXPECT_EQ(s.position, int(song.orders.size()) - 1);
    EXPECT_EQ(s.row, song.pattern_rows[size_t(song.orders.back())] - 1);
}

}  // namespace
