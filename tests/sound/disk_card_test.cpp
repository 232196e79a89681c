// SDL's disk driver as the sound card: what it writes is the music, at the
// chosen rate and channel count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sound.h"
#include "sound_info.h"
#include "xm_fixture.h"

namespace fs = std::filesystem;

namespace {

struct disk_case {
    int quality, mode;
    int rate, channels, bytes;
    const char* name;
};

class disk_card : public ::testing::TestWithParam<disk_case> {
protected:
    fs::path dir = fs::temp_directory_path() / ("sound-disk-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override
    {
        snd_close();
        fs::remove_all(dir);
    }
};

TEST_P(disk_card, writes_audible_music_at_the_chosen_rate_and_channels)
{
    const disk_case c = GetParam();
    const fs::path out = dir / "out.raw";
    ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ::unsetenv("SDL_DISKAUDIODELAY");  // the driver's own pace: one buffer's time per buffer
    const fs::path song = dir / "song.xm";
    std::ofstream(song, std::ios::binary) << xm_fixture::make_xm({});

    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose("Disk file", c.quality, c.mode));
    const snd_settings_info info = snd_current_settings();
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits, c.bytes * 8);

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(snd_init());
    EXPECT_EQ(snd_output_device(), "disk");
    snd_module* m = snd_load_module(song.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_GE(snd_play(m, true), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    snd_close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::ifstream in(out, std::ios::binary);
    const std::vector<unsigned char> raw{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    const double per_second = double(c.rate) * c.channels * c.bytes;
    // The file grows at the device's byte rate; a buffer or two either way.
    EXPECT_NEAR(double(raw.size()) / seconds, per_second, per_second * 0.08);
    ASSERT_EQ(raw.size() % size_t(c.channels * c.bytes), 0u);

    // Loud samples on every channel, after the first buffer (mixed before play).
    const size_t frame = size_t(c.channels * c.bytes);
    const size_t frames = raw.size() / frame;
    ASSERT_GT(frames, size_t(c.rate / 2));
    for (int ch = 0; ch < c.channels; ch++) {
        size_t loud = 0;
        for (size_t f = size_t(c.rate / 4); f < frames; f++) {
            const unsigned char* p = raw.data() + f * frame + size_t(ch * c.bytes);
            const int v = c.bytes == 1 ? (int(p[0]) - 128) * 256 : int(int16_t(uint16_t(p[0] | (p[1] << 8))));
            if (v > 1500 || v < -1500)
                loud++;
        }
        EXPECT_GT(loud, (frames - size_t(c.rate / 4)) / 4) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, disk_card,
                         ::testing::Values(disk_case{1, 0, 44100, 2, 2, "cd_16_stereo"},
                                           disk_case{0, 1, 48000, 1, 2, "spline_16_mono"},
                                           disk_case{2, 2, 22050, 2, 1, "low_8_stereo"},
                                           disk_case{3, 3, 11025, 1, 1, "lowest_8_mono"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
