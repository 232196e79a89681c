// The check of what the datafile must hold for the cues, on the build's
// datafile and on copies of its object list with one object spoiled.
#include "cue_objects.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "data.h"

namespace {

// Lets a unique_ptr own an Allegro bitmap, which must go back through destroy_bitmap and not
// through delete.
struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

// Loads the datafile once per suite and shares it through a static pointer. Tests that need a
// broken list spoil a copy, since a change to the shared one would reach the tests after them.
class cue_objects : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // SYSTEM_NONE brings Allegro up without a display, enough for datafiles and memory
        // bitmaps.
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
        // Without this Allegro may convert pictures to another colour depth while loading, and the
        // check would not see the depth they are stored in.
        set_color_conversion(COLORCONV_NONE);
        data = load_datafile(SHOW_DATAFILE_PATH);
        ASSERT_NE(data, nullptr) << SHOW_DATAFILE_PATH;
    }
    static void TearDownTestSuite()
    {
        unload_datafile(data);
        data = nullptr;
    }
    // The object list, DAT_END included, to spoil one entry of.
    static std::vector<DATAFILE> copy()
    {
        std::vector<DATAFILE> v;
        for (int i = 0;; ++i) {
            // Copies the entry but not what its dat points to, which stays with the loaded
            // datafile. A row may therefore replace an entry's fields, but must not write through
            // dat or free it.
            v.push_back(data[i]);
            if (data[i].type == DAT_END)
                return v;
        }
    }
    static DATAFILE* data;
};

DATAFILE* cue_objects::data = nullptr;

// One way to spoil the list. A row that makes a bitmap hands it to the second vector, which owns
// it, as the list holds only bare pointers.
struct spoil_case {
    const char* name;
    std::function<void(std::vector<DATAFILE>&, std::vector<bitmap_ptr>&)> spoil;
};

void PrintTo(const spoil_case& c, std::ostream* os) { *os << c.name; }

// Each row breaks one thing that a cue, or the flash, relies on.
const spoil_case spoils[] = {
    {"a_cues_picture_of_another_size",
     [](std::vector<DATAFILE>& d, std::vector<bitmap_ptr>& keep) {
         keep.emplace_back(create_bitmap_ex(8, 640, 289));
         d[TXT01].dat = keep.back().get();
     }},
    {"a_cues_picture_not_8_bit",
     [](std::vector<DATAFILE>& d, std::vector<bitmap_ptr>& keep) {
         keep.emplace_back(create_bitmap_ex(16, 640, 80));
         d[CRED03].dat = keep.back().get();
     }},
    {"a_flash_picture_of_another_size",
     [](std::vector<DATAFILE>& d, std::vector<bitmap_ptr>& keep) {
         keep.emplace_back(create_bitmap_ex(8, 640, 480));
         d[KUVA9B].dat = keep.back().get();
     }},
    {"a_palette_stored_as_something_else",
     [](std::vector<DATAFILE>& d, std::vector<bitmap_ptr>&) { d[PALHIPPI2].type = DAT_DATA; }},
    {"a_bitmap_stored_as_a_palette",
     [](std::vector<DATAFILE>& d, std::vector<bitmap_ptr>&) { d[LOPPUKUVA].type = DAT_PALETTE; }},
    {"an_object_without_data",
     [](std::vector<DATAFILE>& d, std::vector<bitmap_ptr>&) { d[PALTXT01].dat = nullptr; }},
    {"the_list_ending_before_the_last_object",
     [](std::vector<DATAFILE>& d, std::vector<bitmap_ptr>&) { d[TXTTAUSTA].type = DAT_END; }},
};

class cue_objects_spoiled : public cue_objects, public testing::WithParamInterface<spoil_case> {};

}  // namespace

TEST_F(cue_objects, the_builds_datafile_holds_them_all_and_no_datafile_holds_none)
{
    EXPECT_TRUE(datafile_holds_the_cues(data));
    // An untouched copy must pass too, or the refusals below could come from the copying itself.
    std::vector<DATAFILE> same = copy();
    EXPECT_TRUE(datafile_holds_the_cues(same.data()));
    EXPECT_FALSE(datafile_holds_the_cues(nullptr));
}

TEST_P(cue_objects_spoiled, is_refused)
{
    std::vector<DATAFILE> d = copy();
    // Owns the replacement bitmaps until the test ends, so that dat still points to a living
    // bitmap during the check.
    std::vector<bitmap_ptr> keep;
    GetParam().spoil(d, keep);
    EXPECT_FALSE(datafile_holds_the_cues(d.data()));
}

INSTANTIATE_TEST_SUITE_P(spoils, cue_objects_spoiled, testing::ValuesIn(spoils),
                         [](const testing::TestParamInfo<spoil_case>& i) {
                             // GoogleTest takes only letters, digits and underscores here, and no
                             // name twice, which binds the names in the table.
                             return std::string(i.param.name);
                         });
