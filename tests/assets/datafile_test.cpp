// The show datafile's bytes: layout against the catalogue, the pictures in
// it, the program it is appended to, and the user's own pictures going in.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "catalogue.h"
#include "datafile_bytes.h"

namespace fs = std::filesystem;
using namespace dattest;

namespace {

// The catalogue as the show expects it, typed out apart from the code's.
struct row {
    const char* name;
    const char* type;
    // Both are 0 for objects that are not pictures, such as the palettes and GrabberInfo.
    int w, h;
    // Size of the object's data in bytes. A picture is a 6-byte header plus one byte per pixel:
    // TERKKUJA01 is 194 * 325 + 6 = 63056. A palette is 256 entries of 4 bytes, 1024.
    uint32_t stored;
};
// The order matters as much as the contents: the tests match object i of a datafile with row i
// here, and the header's numbers are checked as positions in the same order.
const row expected[] = {
    {"BGR", "BMP ", 640, 80, 51206},         {"CRED00", "BMP ", 640, 400, 256006},
    {"CRED01", "BMP ", 640, 80, 51206},      {"CRED02", "BMP ", 640, 80, 51206},
    {"CRED03", "BMP ", 640, 80, 51206},      {"CRED04", "BMP ", 640, 80, 51206},
    {"CRED05", "BMP ", 640, 80, 51206},      {"CRED06", "BMP ", 640, 80, 51206},
    {"DEMOLOGO", "BMP ", 640, 480, 307206},  {"HIPPI00", "BMP ", 640, 400, 256006},
    {"HIPPI000", "BMP ", 640, 400, 256006},  {"HIPPI01", "BMP ", 640, 80, 51206},
    {"HIPPI02", "BMP ", 640, 80, 51206},     {"HIPPI03", "BMP ", 640, 80, 51206},
    {"HIPPI04", "BMP ", 640, 80, 51206},     {"HIPPI05", "BMP ", 640, 80, 51206},
    {"HIPPI06", "BMP ", 640, 80, 51206},     {"HIPPI07", "BMP ", 640, 80, 51206},
    {"HIPPI08", "BMP ", 640, 80, 51206},     {"KUVA9", "BMP ", 640, 400, 256006},
    {"KUVA9B", "BMP ", 640, 400, 256006},    {"KUVA9C", "BMP ", 640, 400, 256006},
    {"LOGO01", "BMP ", 640, 480, 307206},    {"LOPPUKUVA", "BMP ", 640, 480, 307206},
    {"PALCRED", "PAL ", 0, 0, 1024},         {"PALDEMOL", "PAL ", 0, 0, 1024},
    {"PALHIPPI", "PAL ", 0, 0, 1024},        {"PALHIPPI2", "PAL ", 0, 0, 1024},
    {"PALKUVA9", "PAL ", 0, 0, 1024},        {"PALKUVA9B", "PAL ", 0, 0, 1024},
    {"PALKUVA9C", "PAL ", 0, 0, 1024},       {"PALLOGO01", "PAL ", 0, 0, 1024},
    {"PALLOPPUKUVA", "PAL ", 0, 0, 1024},    {"PALTALMOL", "PAL ", 0, 0, 1024},
    {"PALTERKKUJA", "PAL ", 0, 0, 1024},     {"PALTXT01", "PAL ", 0, 0, 1024},
    {"TALMOLOGO", "BMP ", 640, 480, 307206}, {"TERKKUJA00", "BMP ", 640, 480, 307206},
    {"TERKKUJA01", "BMP ", 194, 325, 63056}, {"TERKKUJA02", "BMP ", 109, 277, 30199},
    {"TEXT01", "BMP ", 400, 80, 32006},      {"TEXT02", "BMP ", 400, 80, 32006},
    {"TEXT03", "BMP ", 400, 80, 32006},      {"TXT01", "BMP ", 640, 290, 185606},
    {"TXT02", "BMP ", 640, 180, 115206},     {"TXT03", "BMP ", 640, 80, 51206},
    {"TXTTAUSTA", "BMP ", 640, 480, 307206}, {"GrabberInfo", "info", 0, 0, 32},
};
// The loops index this table by object number after asserting 48 objects, so a row too few here
// would make them read past its end.
static_assert(std::size(expected) == 48);

// The chunk runs from "ALL." to the end of the last object. The appended block is 16 bytes longer:
// two 4-byte sizes in front of the chunk, and "slh+" with a 4-byte length behind it.
constexpr uint32_t chunk_size = 4'702'733, block_size = 4'702'749;

const std::string& datafile()
{
    // Read once, on first use, and kept for the whole run, so the reference stays valid and the
    // tests share one copy.
    static const std::string bytes = read_file(SHOW_DATAFILE_PATH);
    return bytes;
}
const std::vector<object>& objects()
{
    // Parsing starts at 4, past the "slh." that opens the standalone file. The offsets kept in the
    // objects count from the start of datafile(), so they are to be used with that string and no
    // other.
    static const std::vector<object> objs = parse(datafile(), 4);
    return objs;
}
// Returns a reference into the shared list. A name that is not there throws, which fails the
// calling test instead of handing it a wrong object.
const object& named(const std::string& name)
{
    for (const object& o : objects())
        if (o.name() == name)
            return o;
    throw std::runtime_error("no object " + name);
}
bitmap bmp(const std::string& name) { return bitmap_of(datafile(), named(name)); }
std::vector<colour> pal(const std::string& name) { return palette_of(datafile(), named(name)); }

using scratch = test_support::scratch_dir;
using test_support::run_result;
using test_support::run_shell;

bool have_program(const std::string& name)
{
    // The shell's exit code is the answer: `command -v` gives 0 when it finds the name. The name
    // goes in unquoted, so it must be a plain word.
    return run_shell("command -v " + name + " >/dev/null").exit_code == 0;
}

// Only builds the command line; the caller runs it. The paths are put in single quotes here, while
// `extra` goes in as it is, so that it can hold an option and its value, and the caller quotes
// what needs it.
std::string mkpictures(const fs::path& dat, const std::string& extra = "")
{
    return std::string("'") + MKPICTURES + "' --fonts '" + SHOW_FONT_DIR + "' --dat '" + dat.string() + "' " +
        extra;
}

// Average brightness of a picture seen through a palette. The weights add up to 1, so with 6-bit
// colours the result lies on a scale of 0 to 63. The picture must have at least one pixel, as the
// sum is divided by their number.
double mean_luma(const bitmap& b, const std::vector<colour>& p)
{
    // The loop variable is unsigned char because the pixels are stored as char: where char is
    // signed, index 200 would otherwise come out as -56 and read in front of the palette.
    double sum = 0;
    for (unsigned char i : b.px)
        sum += 0.3 * p[i].r + 0.59 * p[i].g + 0.11 * p[i].b;
    return sum / double(b.px.size());
}

// Checks parsed objects against the table. `bytes` must be the very string they were parsed from,
// since the data offsets point into it; that lets the same check serve show.dat, the show program
// and a datafile with the user's pictures.
void expect_layout(const std::vector<object>& objs, const std::string& bytes)
{
    // A failed ASSERT leaves only this function, so the calling test goes on. It has to come
    // first, as the loop below uses i as an index into the table.
    ASSERT_EQ(objs.size(), 48u);
    for (size_t i = 0; i < objs.size(); ++i) {
        const object& o = objs[i];
        const row& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(o.name(), want.name);
        EXPECT_EQ(o.type, want.type);
        EXPECT_EQ(o.stored, want.stored);
        // The stored size and the loaded size must be the same number, which holds for an object
        // kept uncompressed.
        EXPECT_EQ(o.size, want.stored);
        // Properties in ASCII order of their ids; the inserts carry the
        // grabber's DATE and ORIG, GrabberInfo its settings.
        std::vector<std::string> ids;
        for (auto& p : o.props)
            ids.push_back(p.first);
        std::vector<std::string> want_ids{"NAME"};
        std::string name = want.name;
        if (name == "TERKKUJA01" || name == "TERKKUJA02")
            want_ids = {"DATE", "NAME", "ORIG"};
        if (name == "GrabberInfo")
            want_ids = {"BACK", "DITH", "HNAM", "NAME", "PACK", "XGRD", "YGRD"};
        // Compares the ids as a sequence, so a wrong order fails just as a missing or extra
        // property does.
        EXPECT_EQ(ids, want_ids);
        if (o.type == "BMP ") {
            // The picture header is three 16-bit big-endian numbers, depth, width and height, at
            // offsets 0, 2 and 4; the pixels follow at 6.
            EXPECT_EQ(be16(bytes, o.data), 8);
            EXPECT_EQ(be16(bytes, o.data + 2), want.w);
            EXPECT_EQ(be16(bytes, o.data + 4), want.h);
        }
    }
    const object& info = objs.back();
    // The text has 31 characters, and the closing zero byte makes up the 32 of the object's size.
    EXPECT_EQ(bytes.substr(info.data, 32), std::string("For internal use by the grabber") + '\0');
    // Looking up an id that is missing from the map gives an empty string, so the comparison fails
    // with a message and nothing is read out of place.
    std::map<std::string, std::string> props(info.props.begin(), info.props.end());
    EXPECT_EQ(props["BACK"], "n");
    EXPECT_EQ(props["DITH"], "n");
    EXPECT_EQ(props["HNAM"], "data.h");
    EXPECT_EQ(props["PACK"], "0");
    EXPECT_EQ(props["XGRD"], "16");
    EXPECT_EQ(props["YGRD"], "16");
}

}  // namespace

// ------------------------------------------------------------------ layout

TEST(datafile_layout, standalone_file_holds_the_catalogue_in_order)
{
    const std::string& d = datafile();
    ASSERT_EQ(d.substr(0, 8), "slh.ALL.");
    // The 4 extra bytes are the "slh." in front of the chunk.
    EXPECT_EQ(d.size(), 4u + chunk_size);
    EXPECT_EQ(be32(d, 8), 48u);
    size_t end = 0;
    auto objs = parse(d, 4, &end);
    // The last object must end exactly where the file does: neither cut short nor followed by
    // stray bytes.
    EXPECT_EQ(end, d.size());
    expect_layout(objs, d);
}

TEST(datafile_layout, show_program_ends_with_the_appended_block)
{
#ifndef SHOW_PROGRAM_BIN
    GTEST_SKIP() << "this build has no show program";
#else
    std::string exe = read_file(fs::path(SHOW_RUN_DIR) / "show");
    std::string bin = read_file(SHOW_PROGRAM_BIN);
    // This must hold before the rest: the offsets below are counted back from the end of exe, and
    // would wrap around if the file were shorter than the block.
    ASSERT_EQ(exe.size(), bin.size() + block_size);
    EXPECT_EQ(exe.compare(0, bin.size(), bin), 0) << "the program before the block is the linked show";
    EXPECT_EQ(exe.substr(exe.size() - 8, 4), "slh+");
    // The length in the trailer covers the whole block, its two leading sizes and the 8 bytes of
    // the trailer included, so counting back that far from the end of the file finds the block's
    // start.
    EXPECT_EQ(be32(exe, exe.size() - 4), block_size);
    size_t start = exe.size() - block_size;
    // The chunk's size stands here twice, stored and unpacked, and the two are equal because the
    // chunk is not compressed.
    EXPECT_EQ(be32(exe, start), chunk_size);
    EXPECT_EQ(be32(exe, start + 4), chunk_size);
    EXPECT_EQ(exe.substr(start + 8, 4), "ALL.");
    EXPECT_EQ(be32(exe, start + 12), 48u);
    size_t end = 0;
    auto objs = parse(exe, start + 8, &end);
    // The objects must end right where the 8-byte trailer begins.
    EXPECT_EQ(end, exe.size() - 8);
    expect_layout(objs, exe);
    // Each side skips its own lead-in, 8 bytes of sizes in the program and the 4 bytes of "slh."
    // in show.dat; from "ALL." on they must be identical.
    EXPECT_EQ(exe.compare(start + 8, chunk_size, datafile(), 4, chunk_size), 0) << "the block holds show.dat";
    auto perms = fs::status(fs::path(SHOW_RUN_DIR) / "show").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
#endif
}

TEST(datafile_layout, code_catalogue_and_header_agree_with_the_table)
{
    auto entries = catalogue::entries();
    ASSERT_EQ(entries.size(), 48u);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        // The code works out the size from its own entry, so this checks its arithmetic as well as
        // its list.
        EXPECT_EQ(catalogue::data_size(entries[i]), expected[i].stored);
        EXPECT_EQ(entries[i].width, expected[i].w);
        EXPECT_EQ(entries[i].height, expected[i].h);
    }
}

// Allegro's own tools read what we wrote.
TEST(datafile_layout, allegro_tools_read_it)
{
    if (!have_program("dat") || !have_program("exedat"))
        GTEST_SKIP() << "Allegro's dat and exedat are not installed";
    run_result list = run_shell(std::string("dat -l '") + SHOW_DATAFILE_PATH + "'");
    ASSERT_EQ(list.exit_code, 0) << list.out;
    std::vector<std::string> lines;
    std::istringstream in(list.out);
    // Keeps just the lines that begin with "- ", one per object, and drops whatever else the tool
    // prints.
    for (std::string l; std::getline(in, l);)
        if (l.rfind("- ", 0) == 0)
            lines.push_back(l);
    ASSERT_EQ(lines.size(), 47u) << list.out;  // dat does not list GrabberInfo
    for (size_t i = 0; i < 47; ++i) {
        const row& r = expected[i];
        std::ostringstream want;
        want << "- " << r.type << " - " << r.name;
        // A prefix test. The space added after the name stops a shorter name from matching a
        // longer one: "HIPPI00 " does not fit a line for HIPPI000. The type carries its own
        // trailing space, so a picture's line has two spaces before the second dash.
        EXPECT_EQ(lines[i].rfind(want.str() + " ", 0), 0u) << lines[i];
        if (std::string(r.type) == "BMP ") {
            EXPECT_NE(
                lines[i].find("bitmap (" + std::to_string(r.w) + "x" + std::to_string(r.h) + ", 8 bit)"),
                std::string::npos)
                << lines[i];
        }
    }
    scratch s;
    fs::path show = fs::path(SHOW_RUN_DIR) / "show";
    run_result x = run_shell("exedat -a -x '" + show.string() + "' '" + (s / "out.dat").string() + "'");
    ASSERT_EQ(x.exit_code, 0) << x.out;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 4.7 million
    // bytes. The same is done for the other whole-file comparisons.
    EXPECT_TRUE(read_file(s / "out.dat") == datafile()) << "exedat gives back show.dat";
#ifdef SHOW_PROGRAM_BIN
    // And Allegro's own appender, given show.dat, makes the very same program.
    fs::copy_file(SHOW_PROGRAM_BIN, s / "show");
    // exedat changes the program it is given, so it works on the copy in the scratch directory.
    run_result a =
        run_shell("exedat -a '" + (s / "show").string() + "' '" + std::string(SHOW_DATAFILE_PATH) + "'");
    ASSERT_EQ(a.exit_code, 0) << a.out;
    EXPECT_TRUE(read_file(s / "show") == read_file(show));
#endif
}

// ------------------------------------------------------------------ pictures

TEST(pictures, palettes_are_six_bit_with_colour_zero_black_and_varied_fillers)
{
    // Gathered over all the palettes together; the checks on it after the loop say nothing about a
    // single one.
    std::set<int> fillers;
    for (const row& r : expected) {
        if (std::string(r.type) != "PAL ")
            continue;
        SCOPED_TRACE(r.name);
        auto p = pal(r.name);
        EXPECT_EQ(p[0].r + p[0].g + p[0].b, 0);
        std::set<int> distinct;
        for (const colour& c : p) {
            EXPECT_LE(std::max({c.r, c.g, c.b}), 63);
            fillers.insert(c.filler);
            // Packs the three 6-bit values side by side into one number, so that different colours
            // give different numbers: (63, 0, 1) becomes 63 * 4096 + 1 = 258049. This relies on no
            // value being above 63.
            distinct.insert(c.r << 12 | c.g << 6 | c.b);
        }
        EXPECT_GE(distinct.size(), 64u) << "a palette fitted to its pictures, not a stub";
    }
    EXPECT_TRUE(fillers.count(0) && fillers.count(255));
    EXPECT_GT(fillers.size(), 100u);
}

TEST(pictures, flash_frames_use_their_own_ranges_and_grow_brighter)
{
    // All the frames here are looked up in this one palette. Their index ranges, 0 to 127, 128 to
    // 191 and 192 to 255, do not overlap, so each flash frame has colours of its own in it.
    auto p = pal("PALKUVA9");
    struct range_case {
        const char* name;
        int lo, hi;
    };
    for (auto [name, lo, hi] : {range_case{"KUVA9", 0, 127},
                                {"BGR", 0, 127},
                                {"TEXT01", 0, 127},
                                {"TEXT02", 0, 127},
                                {"TEXT03", 0, 127},
                                {"KUVA9B", 128, 191},
                                {"KUVA9C", 192, 255}}) {
        bitmap b = bmp(name);
        // The comparison casts to uint8_t because plain char may be signed; index 200 would then
        // sort below 10 and the range would come out wrong.
        auto [mn, mx] = std::minmax_element(b.px.begin(), b.px.end(),
                                            [](char a, char c) { return uint8_t(a) < uint8_t(c); });
        EXPECT_GE(uint8_t(*mn), lo) << name;
        EXPECT_LE(uint8_t(*mx), hi) << name;
    }
    double base = mean_luma(bmp("KUVA9"), p), bright = mean_luma(bmp("KUVA9B"), p),
           white = mean_luma(bmp("KUVA9C"), p);
    // The margins are on the 0 to 63 scale of mean_luma.
    EXPECT_GT(bright, base + 5);
    EXPECT_GT(white, bright + 5);
    EXPECT_GT(white, 50) << "the last flash frame is near white";
    // The unused flash palettes are PALKUVA9 lifted towards white.
    auto pb = pal("PALKUVA9B"), pc = pal("PALKUVA9C");
    // One channel per step is compared, red for the first lift and green for the second. Equal
    // values pass, as a colour already at the top cannot rise.
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_GE(pb[i].r, p[i].r);
        EXPECT_GE(pc[i].g, pb[i].g);
    }
}

// Every piece drawn over a bigger picture is that picture's pixels wherever
// it has no text of its own, and its edges match it all the way round.
TEST(pictures, pieces_sit_on_their_backgrounds_without_a_seam)
{
    struct piece {
        const char* name;
        const char* under;
        // Where the piece's top left corner lies on the picture under it. The whole piece must fit
        // there, because at() does not check its arguments: TEXT01 is 400 wide at x 120, so it
        // ends at 520 of BGR's 640.
        int x, y;
        // For TEXT01's 32000 pixels, 0.6 and 0.04 mean at least 19200 unchanged and at least 1280
        // changed. TERKKUJA01 has no lower limit on unchanged pixels, but half of it or more must
        // be its own.
        double min_same, min_changed;  // shares of the piece's pixels
    };
    const piece pieces[] = {
        {"TEXT01", "BGR", 120, 0, 0.6, 0.04},
        {"TEXT02", "BGR", 120, 0, 0.6, 0.04},
        {"TEXT03", "BGR", 120, 0, 0.6, 0.04},
        {"TXT01", "TXTTAUSTA", 0, 100, 0.6, 0.04},
        {"TXT02", "TXTTAUSTA", 0, 150, 0.6, 0.04},
        {"TXT03", "TXTTAUSTA", 0, 200, 0.6, 0.04},
        {"TERKKUJA01", "TERKKUJA00", 385, 70, 0.0, 0.5},
    };
    for (const piece& p : pieces) {
        SCOPED_TRACE(p.name);
        bitmap a = bmp(p.name), b = bmp(p.under);
        size_t same = 0, edge_mismatch = 0;
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                bool eq = a.at(x, y) == b.at(p.x + x, p.y + y);
                same += eq;
                // The edge is a frame two pixels wide along all four sides. One differing pixel in
                // it fails the test, however small its share of the piece.
                bool edge = x < 2 || y < 2 || x >= a.w - 2 || y >= a.h - 2;
                edge_mismatch += edge && !eq;
            }
        double n = double(a.px.size());
        EXPECT_EQ(edge_mismatch, 0u);
        EXPECT_GE(double(same) / n, p.min_same);
        EXPECT_GE(1 - double(same) / n, p.min_changed) << "the piece adds something of its own";
    }
}

TEST(pictures, every_picture_is_drawn_and_every_caption_differs)
{
    std::map<std::string, uint64_t> seen;
    for (const row& r : expected) {
        if (std::string(r.type) != "BMP ")
            continue;
        bitmap b = bmp(r.name);
        // Counts the palette indices in use, not the colours they stand for.
        std::set<unsigned char> used(b.px.begin(), b.px.end());
        EXPECT_GE(used.size(), 24u) << r.name << " uses too few colours to be a picture";
        uint64_t h = fnv(b.px.data(), b.px.size());
        // Each picture is compared with all those before it in the table, so every pair is covered
        // once. The digest takes in the pixels alone, not the width and height.
        for (auto& [other, oh] : seen)
            EXPECT_NE(h, oh) << r.name << " is the same as " << other;
        seen[r.name] = h;
    }
}

TEST(pictures, same_bytes_on_every_build)
{
    scratch s;
    run_result r = run_shell(mkpictures(s / "again.dat"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // A second run into a fresh file must match byte for byte, so anything that varies between
    // runs, such as a time or a random seed, must stay out of the output.
    EXPECT_TRUE(read_file(s / "again.dat") == datafile());
}

TEST(pictures, contact_sheet_is_a_png_of_them_all)
{
    std::string png = read_file(SHOW_CONTACT_SHEET_PATH);
    // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13, checksum
    // 4. Having more than that makes the fixed offsets below valid.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // IHDR's data begins with the width at offset 16 and the height at 20, both big-endian. Four
    // columns of 640 / 2 pixels make 1280.
    EXPECT_GE(be32(png, 16), 1280u);  // four columns of half-size pictures
    EXPECT_GE(be32(png, 20), 1200u);
}

// ------------------------------------------------------------------ the user's own pictures

namespace {

// Low byte first, the reverse of the datafile's own order: 640 is written as 0x80 0x02. The casts
// to char keep the lowest 8 bits of each shifted value.
void le16(std::string& s, uint32_t v) { s += {char(v), char(v >> 8)}; }
void le32(std::string& s, uint32_t v) { s += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A Windows BMP, 8-bit with a palette or 24-bit, bottom-up with rows padded to 4 bytes.
std::string bmp_file(int w, int h, int bits, uint8_t (*pixel)(int, int))
{
    // Bytes per row, rounded up to a multiple of 4: a width of 194 at 8 bits gives (194 + 3) & ~3
    // = 196.
    int stride = ((w * bits / 8) + 3) & ~3;
    int pal = bits == 8 ? 1024 : 0;
    std::string s = "BM";
    le32(s, uint32_t(54 + pal + stride * h));
    le32(s, 0);
    // Where the pixels start: after 14 bytes of file header, 40 of picture header and the palette
    // if there is one, so at 54 or 1078.
    le32(s, uint32_t(54 + pal));
    le32(s, 40);
    le32(s, uint32_t(w));
    le32(s, uint32_t(h));
    le16(s, 1);
    le16(s, uint32_t(bits));
    le32(s, 0);
    le32(s, uint32_t(stride * h));
    le32(s, 2835);
    le32(s, 2835);
    le32(s, bits == 8 ? 256 : 0);
    le32(s, 0);
    for (int i = 0; i < pal / 4; ++i)  // blue, green, red, 0: a ramp Allegro reads as i / 4 in each
        s += {char(255 - i), char(i), char(i), 0};
    // The last row goes first, since a positive height in a BMP means bottom-up. pixel() still
    // gets y counted from the top, so the loaded picture can be compared with it directly.
    for (int y = h - 1; y >= 0; --y) {
        std::string line;
        for (int x = 0; x < w; ++x) {
            uint8_t v = pixel(x, y);
            if (bits == 8)
                line += char(v);
            else
                line += {char(v), char(v), char(v)};
        }
        // Fills the row with zero bytes up to the stride: two of them for a width of 194, none for
        // 640.
        line.resize(size_t(stride), '\0');
        s += line;
    }
    return s;
}

// Depends on the position alone, so a test can work out again what each pixel must be. In a
// 640x400 picture the highest value is 79 + 79 = 158, so nothing wraps there. A shifted, flipped
// or skewed picture would not match.
uint8_t stripes(int x, int y) { return uint8_t((x / 8 + y / 5) % 256); }

// The stream is closed when the function returns, so the bytes are in the file before any command
// that reads it is started.
void write(const fs::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

TEST(user_pictures, pictures_and_their_palettes_replace_the_generated_ones)
{
    scratch s;
    fs::create_directory(s / "pics");
    write(s / "pics" / "TERKKUJA01.bmp", bmp_file(194, 325, 8, stripes));  // a width no multiple of 4
    write(s / "pics" / "kuva9.BMP", bmp_file(640, 400, 8, stripes));       // names in any case
    write(s / "pics" / "notes.txt", "not a picture");
    run_result r = run_shell(mkpictures(s / "own.dat", "--pictures '" + (s / "pics").string() + "'"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("notes.txt"), std::string::npos) << "a stray file is named, and ignored";

    std::string d = read_file(s / "own.dat");
    auto objs = parse(d, 4);
    // The user's pictures change pixels and colours but not sizes, names or order, so the same
    // table still holds.
    expect_layout(objs, d);
    EXPECT_EQ(d.size(), 4u + chunk_size);
    // Searches this test's own datafile; named() would find the generated one's objects, whose
    // offsets belong to other bytes.
    auto find = [&](const std::string& name) -> const object& {
        for (const object& o : objs)
            if (o.name() == name)
                return o;
        throw std::runtime_error(name);
    };
    for (const char* name : {"TERKKUJA01", "KUVA9"}) {
        bitmap b = bitmap_of(d, find(name));
        // Gathered into one flag, so that a wrong picture gives one failure and not one for each
        // of up to 256000 pixels.
        bool same = true;
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x)
                same = same && b.at(x, y) == stripes(x, y);
        EXPECT_TRUE(same) << name << " is the user's picture, pixel for pixel";
    }
    // The palettes come from the pictures, in Allegro's 6 bits.
    for (const char* name : {"PALTERKKUJA", "PALKUVA9"}) {
        auto p = palette_of(d, find(name));
        // Entry 100 was written by bmp_file as blue 155, green 100, red 100; dropping to 6 bits
        // divides by 4, giving 25 for red and 38 for blue. The two differ, so swapped channels
        // would show.
        EXPECT_EQ(p[100].r, 100 / 4) << name;
        EXPECT_EQ(p[100].b, (255 - 100) / 4) << name;
    }
    // What the user left out is still the generated picture, mapped onto the
    // user's palette; other scenes stay as they were.
    EXPECT_NE(bitmap_of(d, find("TERKKUJA00")).px, bmp("TERKKUJA00").px);
    // LOGO01 and its palette are the control: no file was given for that scene, so they must equal
    // the generated ones.
    EXPECT_EQ(bitmap_of(d, find("LOGO01")).px, bmp("LOGO01").px);
    EXPECT_EQ(palette_of(d, find("PALLOGO01"))[200].g, pal("PALLOGO01")[200].g);
}

TEST(user_pictures, each_bad_file_is_named_with_what_is_wrong)
{
    scratch s;
    fs::create_directory(s / "pics");
    struct bad {
        const char* file;
        std::string bytes;
        // The start of the complaint, as it follows the "--[ mkpictures: " prefix; the rest of the
        // line is free to change.
        const char* message;
    };
    const bad cases[] = {
        {"KUVA9.bmp", bmp_file(320, 200, 8, stripes), "KUVA9.bmp: 320x200, KUVA9 must be 640x400"},
        {"CRED00.bmp", bmp_file(640, 400, 24, stripes),
         "CRED00.bmp: 24-bit colour; CRED00 must be an 8-bit picture"},
        {"PALCRED.bmp", bmp_file(16, 16, 24, stripes),
         "PALCRED.bmp: 24-bit colour; PALCRED must come from an 8-bit"},
        {"TXT01.pcx", "this is no picture at all", "TXT01.pcx: not a picture that can be read"},
        {"BGR.bmp", bmp_file(640, 80, 8, stripes), "BGR.bmp and bgr.BMP: two files for BGR"},
        {"bgr.BMP", bmp_file(640, 80, 8, stripes), "BGR.bmp and bgr.BMP: two files for BGR"},
    };
    // All the files go in before the single run, so the tool has to carry on past the first bad
    // one and report each. BGR.bmp and bgr.BMP differ only in case, which takes a file system that
    // tells them apart.
    for (const bad& b : cases)
        write(s / "pics" / b.file, b.bytes);
    run_result r = run_shell(mkpictures(s / "bad.dat", "--pictures '" + (s / "pics").string() + "'"));
    EXPECT_EQ(r.exit_code, 1);
    for (const bad& b : cases)
        EXPECT_NE(r.out.find(std::string("--[ mkpictures: ") + b.message), std::string::npos)
            << b.message << "\n"
            << r.out;
    EXPECT_FALSE(fs::exists(s / "bad.dat")) << "no datafile from bad pictures";
}

// ------------------------------------------------------------------ the header

// Last in this file: the header's names are macros.
#include "data.h"

TEST(datafile_layout, header_numbers_match_the_catalogue)
{
// `#n` keeps the name as it is spelled, while the plain `n` is expanded to the header's number, so
// each entry pairs a name with its macro's value.
#define OBJECT(n)                                                                                            \
    {                                                                                                        \
#n, n                                                                                                \
    }
    const std::pair<const char*, int> header[] = {
        OBJECT(BGR),       OBJECT(CRED00),    OBJECT(CRED01),       OBJECT(CRED02),     OBJECT(CRED03),
        OBJECT(CRED04),    OBJECT(CRED05),    OBJECT(CRED06),       OBJECT(DEMOLOGO),   OBJECT(HIPPI00),
        OBJECT(HIPPI000),  OBJECT(HIPPI01),   OBJECT(HIPPI02),      OBJECT(HIPPI03),    OBJECT(HIPPI04),
        OBJECT(HIPPI05),   OBJECT(HIPPI06),   OBJECT(HIPPI07),      OBJECT(HIPPI08),    OBJECT(KUVA9),
        OBJECT(KUVA9B),    OBJECT(KUVA9C),    OBJECT(LOGO01),       OBJECT(LOPPUKUVA),  OBJECT(PALCRED),
        OBJECT(PALDEMOL),  OBJECT(PALHIPPI),  OBJECT(PALHIPPI2),    OBJECT(PALKUVA9),   OBJECT(PALKUVA9B),
        OBJECT(PALKUVA9C), OBJECT(PALLOGO01), OBJECT(PALLOPPUKUVA), OBJECT(PALTALMOL),  OBJECT(PALTERKKUJA),
        OBJECT(PALTXT01),  OBJECT(TALMOLOGO), OBJECT(TERKKUJA00),   OBJECT(TERKKUJA01), OBJECT(TERKKUJA02),
        OBJECT(TEXT01),    OBJECT(TEXT02),    OBJECT(TEXT03),       OBJECT(TXT01),      OBJECT(TXT02),
        OBJECT(TXT03),     OBJECT(TXTTAUSTA), OBJECT(GrabberInfo),
    };
#undef OBJECT
    ASSERT_EQ(std::size(header), 48u);
    for (auto [name, number] : header) {
        EXPECT_EQ(catalogue::number_of(name), number) << name;
        // at() throws on a number outside the list, and a negative one becomes a huge size_t and
        // throws as well, so a wrong header number fails the test instead of reading stray memory.
        EXPECT_EQ(objects().at(size_t(number)).name(), name) << "in show.dat";
    }
}
