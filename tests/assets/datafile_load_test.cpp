// Allegro's own loader against the datafile: a small program carries the
// same appended block as the show and reports what load_datafile("#") gave.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "damage.h"
#include "datafile_bytes.h"
#include "harness.h"

namespace fs = std::filesystem;
using namespace dattest;

namespace {

// allegro_init needs a display to start its system driver, and only a started
// system driver tells load_datafile("#") which file is its own executable.
harness::xserver& display()
{
    static harness::xserver x(640, 480, 24);
    return x;
}

test_support::run_result run_probe(const fs::path& program, const std::string& arg = "")
{
    std::vector<std::string> argv = {program.string()};
    if (!arg.empty())
        argv.push_back(arg);
    return test_support::run(argv, {.env = {{"DISPLAY", display().display()}}, .merge_stderr = true});
}

std::string hex64(uint64_t v)
{
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// What the probe must print for the datafile's bytes, line by line.
std::vector<std::string> expected_report()
{
    std::string dat = read_file(SHOW_DATAFILE_PATH);
    auto objects = parse(dat, 4);
    std::vector<std::string> lines{"objects " + std::to_string(objects.size())};
    for (size_t i = 0; i < objects.size(); ++i) {
        const object& o = objects[i];
        std::ostringstream l;
        l << i << ' ';
        if (o.type == "BMP ") {
            bitmap b = bitmap_of(dat, o);
            l << "BMP " << o.name() << ' ' << b.w << ' ' << b.h << " 8 "
              << hex64(fnv(b.px.data(), b.px.size()));
        } else if (o.type == "PAL ") {
            // The filler bytes are left out: the loaded palette must not depend on them.
            std::string rgb;
            int top = 0;
            for (const colour& c : palette_of(dat, o)) {
                rgb += {char(c.r), char(c.g), char(c.b)};
                top = std::max({top, c.r, c.g, c.b});
            }
            l << "PAL " << o.name() << " 1024 " << top << ' ' << hex64(fnv(rgb.data(), rgb.size()));
        } else {
            l << o.type << ' ' << o.name() << ' ' << o.size;
        }
        lines.push_back(l.str());
    }
    return lines;
}

std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

}  // namespace

TEST(datafile_load, allegro_loads_every_object_as_stored)
{
    auto want = expected_report();
    ASSERT_EQ(want.size(), 49u);
    ASSERT_TRUE(display().ok());
    test_support::run_result r = run_probe(SHOW_PROBE);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto got = lines_of(r.out);
    ASSERT_EQ(got.size(), want.size()) << r.out;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]);
    // The information object is loaded like any other, as 32 bytes.
    EXPECT_EQ(got.back(), "47 info GrabberInfo 32");
}

// The show reads its pictures with a reader of its own: the probe's report
// from that reader must be the one Allegro's loader gives, and the probe
// compares the two loads object by object (properties, pixels, bytes).
TEST(datafile_load, the_shows_reader_gives_what_allegro_loads)
{
    auto want = expected_report();
    want.push_back("as load_datafile gives it");
    ASSERT_TRUE(display().ok());
    test_support::run_result r = run_probe(SHOW_PROBE, "own");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(lines_of(r.out), want);
}

// A block the reader is not sure to read as Allegro would (here a picture
// of another depth) is left to Allegro's loader.
TEST(datafile_load, the_shows_reader_leaves_other_pictures_to_allegro)
{
    ASSERT_TRUE(display().ok());
    test_support::scratch_dir s{"datafile-other"};
    for (int bits : {15, 16, 24, 32, -32}) {
        const fs::path copy = s / ("probe-" + std::to_string(bits));
        copy_with_first_picture_at(SHOW_PROBE, copy, bits);
        test_support::run_result r = run_probe(copy, "own");
        EXPECT_EQ(r.exit_code, 5) << bits << ": " << r.out.substr(0, 200);
        EXPECT_EQ(r.out, "left to Allegro\n") << bits;
    }
}

// Allegro refuses most damage with no datafile; a block whose objects end
// early behind a trailer that fits it makes Allegro read on and crash. Either
// way nothing loads, and the check in front of the loader refuses them all.
TEST(datafile_load, damaged_blocks_load_nothing)
{
    ASSERT_TRUE(display().ok());
    test_support::scratch_dir s{"datafile-load"};
    struct damage_case {
        damage d;
        bool allegro_says_no;  // false: Allegro dies of a signal instead
    };
    const damage_case cases[] = {
        {damage::no_trailer, true},       {damage::wrong_magic, true},    {damage::length_plus_one, true},
        {damage::length_minus_one, true}, {damage::length_too_big, true}, {damage::cut_in_half, true},
        {damage::objects_missing, false},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.d)));
        fs::path copy = s / ("probe-" + std::string(name_of(c.d)));
        damaged_copy(SHOW_PROBE, copy, c.d);
        test_support::run_result r = run_probe(copy);
        EXPECT_EQ(r.out.find("objects"), std::string::npos) << r.out.substr(0, 200);
        if (c.allegro_says_no) {
            EXPECT_EQ(r.exit_code, 3);
            EXPECT_EQ(r.out, "no datafile\n");
        } else {
            EXPECT_GE(r.exit_code, 128) << "Allegro gave up cleanly after all: the show's check may go";
        }
        // The show's check and its own reader refuse every one of them.
        for (const char* arg : {"check", "own"}) {
            test_support::run_result checked = run_probe(copy, arg);
            EXPECT_EQ(checked.exit_code, 4) << arg;
            EXPECT_EQ(checked.out, "damaged datafile\n") << arg;
        }
    }
    // The same copying with no damage still loads, check or not, so it is
    // the damage that counts.
    fs::path intact = s / "probe-intact";
    damaged_copy(SHOW_PROBE, intact, damage::none);
    for (const char* arg : {"", "check", "own"}) {
        test_support::run_result r = run_probe(intact, arg);
        EXPECT_EQ(r.exit_code, 0) << arg << r.out.substr(0, 200);
        EXPECT_EQ(lines_of(r.out).size(), arg == std::string("own") ? 50u : 49u) << arg;
    }
}
