// What the sound system offers and what it starts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sound.h"
#include "sound_info.h"

namespace {

TEST(settings, offers_every_sdl_driver_under_a_plain_name_and_no_sound)
{
    ASSERT_TRUE(snd_startup());
    const auto cards = snd_card_names();
    for (const char* want : {"Disk file", "Dummy (silent)", "No Sound"})
        EXPECT_NE(std::find(cards.begin(), cards.end(), want), cards.end()) << want;
    // The search above would also pass with duplicates, so this entry is counted too.
    EXPECT_EQ(std::count(cards.begin(), cards.end(), "No Sound"), 1);
    for (const auto& c : cards)
        EXPECT_EQ(c.find_first_of("_"), std::string::npos) << c;

    // The place of a name in these lists is the number snd_choose takes: quality 3 is 11025 Hz and
    // mode 2 is 8-bit stereo, as a later test checks. Reordering a list changes what those numbers
    // mean.
    EXPECT_EQ(snd_quality_names(),
              (std::vector<std::string>{"48000 Hz, spline interpolation", "44100 Hz, linear interpolation",
                                        "22050 Hz, linear interpolation", "11025 Hz, no interpolation"}));
    EXPECT_EQ(snd_mode_names(),
              (std::vector<std::string>{"16-bit stereo", "16-bit mono", "8-bit stereo", "8-bit mono"}));
}

TEST(settings, the_menu_lists_each_output_once_in_the_tables_order)
{
    ASSERT_TRUE(snd_startup());
    const std::vector<std::string> order{"PulseAudio", "ALSA",      "sndio",          "PipeWire", "OSS",
                                         "JACK",       "Disk file", "Dummy (silent)", "No Sound"};
    const auto cards = snd_card_names();
    auto at = order.begin();
    for (const auto& c : cards) {
        // The search starts just past the previous match, so a repeated name or one out of order
        // runs to the end and fails. With ALSA listed before PulseAudio, ALSA leaves the iterator
        // at index 2 and PulseAudio, at index 0, is no longer found. Names in the table that are
        // not on offer are passed over.
        at = std::find(at, order.end(), c);
        ASSERT_NE(at, order.end()) << c << " out of order or unknown";
        ++at;
    }
    // Played through libraries of the show's own, whatever this SDL offers.
    for (const char* own : {"PulseAudio", "ALSA", "PipeWire"})
        EXPECT_NE(std::find(cards.begin(), cards.end(), own), cards.end()) << own;
    EXPECT_EQ(cards.back(), "No Sound");
}

TEST(settings, defaults_to_a_real_card_that_opens_or_no_sound)
{
    ASSERT_TRUE(snd_startup());
    const snd_settings_info s = snd_current_settings();
    EXPECT_EQ(s.quality, "44100 Hz, linear interpolation");
    EXPECT_EQ(s.mode, "16-bit stereo");
    EXPECT_NE(s.driver, "disk");
    EXPECT_NE(s.driver, "dummy");
    // An empty driver has to go with the No Sound card; any other is what the open device must
    // report.
    if (s.driver.empty()) {
        EXPECT_EQ(s.card, "No Sound");
    } else {
        // Chosen by itself, a real card opens.
        EXPECT_TRUE(snd_init()) << s.card;
        EXPECT_EQ(snd_output_device(), s.driver);
        snd_close();
    }
}

TEST(settings, startup_puts_every_choice_back_and_choices_hold_until_then)
{
    ASSERT_TRUE(snd_startup());
    const snd_settings_info first = snd_current_settings();
    ASSERT_TRUE(snd_choose("Dummy (silent)", 3, 2));
    EXPECT_EQ(snd_current_settings().card, "Dummy (silent)");
    EXPECT_EQ(snd_current_settings().rate, 11025);
    EXPECT_EQ(snd_current_settings().mode, "8-bit stereo");
    // Each refused call has one bad argument: an unknown card, quality 4 where the last is 3, and
    // mode -1. The last two name another card, so a card stored before the numbers were checked
    // would show up below.
    EXPECT_FALSE(snd_choose("No such card", 0, 0));
    EXPECT_FALSE(snd_choose("No Sound", 4, 0));
    EXPECT_FALSE(snd_choose("No Sound", 0, -1));
    EXPECT_EQ(snd_current_settings().card, "Dummy (silent)");

    ASSERT_TRUE(snd_startup());
    const snd_settings_info again = snd_current_settings();
    // Compared with the first start, not with fixed names, because the default card depends on the
    // machine.
    EXPECT_EQ(again.card, first.card);
    EXPECT_EQ(again.rate, first.rate);
    EXPECT_EQ(again.mode, first.mode);
}

TEST(settings, a_card_that_cannot_open_leaves_silent_output_running)
{
    ASSERT_TRUE(snd_startup());
    // These machines have no sound card: ALSA lists none and cannot open.
    const auto cards = snd_card_names();
    if (std::find(cards.begin(), cards.end(), "ALSA") == cards.end())
        GTEST_SKIP() << "no ALSA driver in this SDL";
    // The choice must be accepted even where the card cannot open; that shows only after snd_init,
    // as a null device.
    ASSERT_TRUE(snd_choose("ALSA", 1, 0));
    // The sound system runs either way.
    ASSERT_TRUE(snd_init());
    if (snd_output_device() == "alsa")
        GTEST_SKIP() << "this machine has a sound card";
    EXPECT_EQ(snd_output_device(), "null");
    EXPECT_EQ(snd_output_library(), "none");
    EXPECT_TRUE(snd_close());
}

}  // namespace
