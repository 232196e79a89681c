// The whole show, first cue to last, in a real terminal and a real X server:
// the window, watched as it plays, shows every scene in the order of the
// script, and the show ends by itself after the last cue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scene_watch.h"
#include "show_run.h"
#include "exit_codes.h"

using namespace harness;

namespace {

using steady = std::chrono::steady_clock;

struct card_case {
    const char* name;
    std::string card;
    std::map<std::string, std::string> env;
    screen_size screen = {};
};

void PrintTo(const card_case& c, std::ostream* os) { *os << c.name; }

class whole_show : public ::testing::TestWithParam<card_case> {};

TEST_P(whole_show, shows_every_scene_in_order_and_ends_by_itself)
{
    const card_case& c = GetParam();
    scene_watch watch(SHOW_BINARY_DIR "/assets/show.dat");
    ASSERT_TRUE(watch.ok());
    scratch_dir audio;
    auto env = c.env;
    if (env.count("SDL_DISKAUDIOFILE"))
        env["SDL_DISKAUDIOFILE"] = (audio / "out.raw").string();
    show_run r(c.screen, env);
    ASSERT_TRUE(r.to_prompt(c.card)) << r.p->output();
    ASSERT_TRUE(r.start("\r"));

    const watched_show w = watch_show(
        watch, [&] { return r.x.capture(); }, *r.p);
    const double took = w.seconds;
    ASSERT_TRUE(w.code.has_value()) << "the show did not end by itself";
    EXPECT_EQ(*w.code, exit_orderly) << r.p->err_output();
    EXPECT_FALSE(r.temp_xm_exists());
    EXPECT_GT(took, 120.0) << "the show ended early";
    EXPECT_EQ(w.scenes, every_scene()) << "scenes seen: " << w.names();

    if (env.count("SDL_DISKAUDIOFILE")) {
        auto size = std::filesystem::file_size(audio / "out.raw");
        // 16-bit stereo at 44100 Hz over the show, give or take the start.
        EXPECT_GT(double(size), 0.8 * took * 44100 * 4) << "the disk card wrote too little";
    }
}

INSTANTIATE_TEST_SUITE_P(cards, whole_show,
                         ::testing::Values(card_case{"no_sound", "No Sound", {}},
                                           card_case{"disk", "Disk file", {{"SDL_DISKAUDIOFILE", ""}}},
                                           card_case{"no_sound_full_hd", "No Sound", {}, {1920, 1080}}),
                         [](const ::testing::TestParamInfo<card_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(show_fade, a_key_during_a_fade_ends_the_show_when_the_fade_is_done)
{
    // The first cue fades the opening picture in for about two seconds; a key
    // pressed at its start is noticed only when the fade is over.
    scene_watch watch(SHOW_BINARY_DIR "/assets/show.dat");
    ASSERT_TRUE(watch.ok());
    show_run r;
    ASSERT_TRUE(r.to_prompt());
    ASSERT_TRUE(r.start("\r"));
    const auto opened = steady::now();
    std::this_thread::sleep_for(400ms);
    r.p->send("q");
    // The last scene seen at full brightness before the window went. The
    // full picture stands only from the fade's last step until the show has
    // closed down, a few frames: the screen is looked at as often as a
    // capture allows, so that a busy machine does not miss it.
    int last_scene = -1;
    std::optional<int> code;
    while (!code && steady::now() - opened < 10s) {
        int s = watch.which(r.x.capture());
        if (s >= 0)
            last_scene = s;
        code = r.p->wait_exit(2ms);
    }
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly);
    const double took = std::chrono::duration<double>(steady::now() - opened).count();
    EXPECT_GT(took, 1.5) << "the key cut the fade short";
    EXPECT_LT(took, 4.0);
    EXPECT_EQ(last_scene, 0) << "the opening picture was not at full brightness before the end";
}

}  // namespace
