// The composed module as a file: well formed by the XM layout, made the same
// on every run, and shaped for the show's script.
#include "cue_table.h"
#include "xm_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path built_module = fs::path(SHOW_BINARY_DIR) / "music" / "show.xm";
const fs::path composer = fs::path(SHOW_TOOLS_DIR) / "compose_music";

// The module is read on the first call and kept, so the tests that only look share one copy. It is
// const: a test that needs altered bytes reads the file again and edits its own vector.
const xm_reader::module& built()
{
    static const xm_reader::module m = xm_reader::read(test_support::read_file_bytes(built_module));
    return m;
}

// One fault to a line, meant to be streamed into a failed check; a module without faults gives an
// empty string.
std::string faults_of(const xm_reader::module& m)
{
    std::string s;
    for (const std::string& f : m.faults)
        s += f + "\n";
    return s;
}

// Every (position, row) of the script, in table order.
std::vector<cue> all_cues()
{
    std::vector<cue> v(opening_cue_table, opening_cue_table + opening_cue_count);
    v.insert(v.end(), slide_cue_table, slide_cue_table + slide_cue_count);
    return v;
}

// True when at least one of the cue's actions is of kind k; its place among them does not matter.
bool has_action(const cue& c, cue_kind k)
{
    for (const cue_action& a : c.actions)
        if (a.kind == k)
            return true;
    return false;
}

}  // namespace

TEST(compose_format, file_is_well_formed_extended_module)
{
    const xm_reader::module& m = built();
    // 336 is the 60 bytes of ID, names and version plus the 276-byte song header. A file that ends
    // inside them stops the test here, before the checks on its contents.
    ASSERT_GT(m.bytes_read, 336u) << "the module was not built at " << built_module;
    EXPECT_TRUE(m.faults.empty()) << faults_of(m);
    EXPECT_EQ(m.header_size, 276u);
    EXPECT_EQ(m.version, 0x0104);
    EXPECT_EQ(m.flags & 1, 1) << "linear frequency table";
    EXPECT_EQ(int(m.patterns.size()), m.pattern_count);
    EXPECT_EQ(int(m.instruments.size()), m.instrument_count);
    EXPECT_GE(m.instrument_count, 6) << "drums, bass, pad and lead at the least";
    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const xm_reader::instrument& ins = m.instruments[i];
        SCOPED_TRACE("instrument " + std::to_string(i + 1));
        EXPECT_EQ(ins.header_size, 263u);
        // Asserted, not expected, because the next line takes smp[0].
        ASSERT_EQ(ins.samples, 1);
        const xm_reader::sample& s = ins.smp[0];
        ASSERT_FALSE(s.frames.empty());
        int peak = 0;
        for (int v : s.frames)
            peak = std::max(peak, std::abs(v));
        // Type bit 0x10 marks 16-bit data, so the floor is 8000 out of 32767 there and 30 out of
        // 127 for 8-bit samples.
        EXPECT_GT(peak, (s.type & 0x10) ? 8000 : 30) << "a sample with hardly any signal";
    }
}

TEST(compose_format, reader_catches_broken_sizes)
{
    // The reader's checks have to be able to fail for the test above to mean anything.
    const std::vector<uint8_t> good = test_support::read_file_bytes(built_module);
    // The edits below reach up to byte 343 (60 + 276 + 7), so the file has to be longer than that.
    ASSERT_GT(good.size(), 400u);
    const xm_reader::module m = built();
    // Starting from a module without faults ties each fault found below to the one byte changed
    // for it.
    ASSERT_TRUE(m.faults.empty());

    std::vector<uint8_t> bad = good;
    // The size is stored low byte first: 276 is 0x0114, and putting 0x10 in its low byte makes
    // 0x0110, or 272.
    bad[60] = 0x10;  // song header size 272 instead of 276
    EXPECT_FALSE(xm_reader::read(bad).faults.empty());

    bad = good;
    const size_t first_pattern = 60 + 276;
    // A pattern header holds 4 bytes of size, 1 of packing type and 2 of row count, which puts the
    // low byte of the packed size at offset 7.
    bad[first_pattern + 7] = uint8_t(bad[first_pattern + 7] + 1);  // packed size one more than the cells
    EXPECT_FALSE(xm_reader::read(bad).faults.empty());

    bad = good;
    // One byte more than the samples account for, to be reported as left over after the last one.
    bad.push_back(0);
    EXPECT_FALSE(xm_reader::read(bad).faults.empty());
}

TEST(compose_format, same_bytes_on_every_run)
{
    test_support::scratch_dir dir{"compose"};
    for (const char* name : {"a.xm", "b.xm"}) {
        const test_support::run_result r = test_support::run({composer.string(), (dir / name).string()});
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    }
    const std::vector<uint8_t> a = test_support::read_file_bytes(dir / "a.xm");
    // Without a floor on the size, two empty or cut-off files would also compare equal.
    ASSERT_GT(a.size(), 10000u);
    EXPECT_TRUE(a == test_support::read_file_bytes(dir / "b.xm"));
    EXPECT_TRUE(a == test_support::read_file_bytes(built_module))
        << "the build's module differs from a fresh one";
}

TEST(compose_format, usage_error_on_wrong_arguments)
{
    // The composer gets no output path here, unlike in the runs above. The exit code has to lie
    // between 1 and 127.
    const test_support::run_result r = test_support::run({composer.string()});
    EXPECT_GT(r.exit_code, 0);
    EXPECT_LT(r.exit_code, 128) << "a usage error, not a crash";
}

TEST(compose_format, order_list_and_pattern_lengths_fit_the_script)
{
    const xm_reader::module& m = built();
    // The loop reads order entries 0 to 20, so the list needs at least 21 of them.
    ASSERT_GE(m.length, 21);
    ASSERT_EQ(int(m.orders.size()), m.length);
    for (int pos = 0; pos <= 20; ++pos) {
        // The order list maps a position to a pattern number. A cue on a row past the end of its
        // pattern would never be reached, so positions 1 to 4 need rows up to 71 and the others up
        // to 63.
        const int rows = m.patterns[size_t(m.orders[size_t(pos)])].rows;
        EXPECT_GE(rows, (pos >= 1 && pos <= 4) ? 72 : 64) << "position " << pos;
    }
    // Row time = speed * 2.5 / BPM seconds.
    const double row_ms = m.speed * 2500.0 / m.bpm;
    // For example, speed 6 at 125 BPM gives 6 * 2500 / 125 = 120 ms a row.
    EXPECT_GE(row_ms, 100.0);
    EXPECT_LE(row_ms, 150.0);
}

TEST(compose_format, no_effect_that_skips_or_repeats_rows)
{
    const xm_reader::module& m = built();
    // This goes through the patterns by number, not through the order list, so a pattern that no
    // position plays is checked too.
    for (int p = 0; p < m.pattern_count; ++p) {
        for (int r = 0; r < m.patterns[size_t(p)].rows; ++r) {
            for (int ch = 0; ch < m.channels; ++ch) {
                const xm_reader::event& e = m.at(p, r, ch);
                SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(r));
                EXPECT_NE(e.effect, 0x0B) << "position jump";
                EXPECT_NE(e.effect, 0x0D) << "pattern break";
                // Effect 0x0E picks its command with the high half of the parameter; the low half
                // is that command's value.
                if (e.effect == 0x0E) {
                    EXPECT_NE(e.param >> 4, 0x6) << "pattern loop";
                    EXPECT_NE(e.param >> 4, 0xE) << "pattern delay";
                }
                if (e.effect == 0x0F) {
                    // Only the header's own speed or BPM may be set again, so the row time worked
                    // out from the header holds for the whole song.
                    EXPECT_TRUE(e.param == m.speed || e.param == m.bpm) << "tempo changes mid-song";
                }
            }
        }
    }
}

TEST(compose_format, drum_accent_on_every_flash_row)
{
    const xm_reader::module& m = built();
    const int kick = m.instrument_named("kick"), snare = m.instrument_named("snare"),
              crash = m.instrument_named("crash");
    // A missing name comes back as 0, which is also what a cell without an instrument holds, so it
    // must not get as far as the comparisons.
    ASSERT_TRUE(kick && snare && crash);
    int flashes = 0;
    for (const cue& c : all_cues()) {
        if (!has_action(c, cue_flash))
            continue;
        ++flashes;
        bool has_kick = false, has_crash_or_snare = false;
        for (int ch = 0; ch < m.channels; ++ch) {
            const xm_reader::event& e = m.at(m.orders[size_t(c.position)], c.row, ch);
            // Notes 1 to 96 sound, 97 is key-off and 0 is no note. Volume bytes from 0x10 up set a
            // volume, so 0x10 + 48 asks for 48 of 64; a cell with an empty volume column does not
            // count as an accent.
            if (e.note && e.note < 97 && e.instrument == kick && e.volume >= 0x10 + 48)
                has_kick = true;
            // The second accent may sit on a different channel from the kick, and half volume (32)
            // is enough for it.
            if (e.note && e.note < 97 && (e.instrument == crash || e.instrument == snare) &&
                e.volume >= 0x10 + 32)
                has_crash_or_snare = true;
        }
        EXPECT_TRUE(has_kick && has_crash_or_snare) << "flash at " << c.position << "/" << c.row;
    }
    // The exact count keeps the loop from passing with no flash found, and has to be changed
    // together with the script.
    EXPECT_EQ(flashes, 36);
}

TEST(compose_format, volume_slides_down_before_every_fade_out)
{
    const xm_reader::module& m = built();
    const int snare = m.instrument_named("snare");
    ASSERT_NE(snare, 0);
    for (const cue& c : all_cues()) {
        if (!has_action(c, cue_fade_out))
            continue;
        SCOPED_TRACE("fade-out at " + std::to_string(c.position) + "/" + std::to_string(c.row));
        // The 15 rows before the cue, reaching back into the position before when needed.
        int slides = 0, snares = 0;
        int pos = c.position, row = c.row;
        for (int k = 0; k < 15; ++k) {
            // Stepping back comes before looking, so the cue's own row is left out. A cue on row 8
            // takes rows 7 to 0 and then the last 7 rows of the position before.
            if (--row < 0) {
                --pos;
                row = m.patterns[size_t(m.orders[size_t(pos)])].rows - 1;
            }
            for (int ch = 0; ch < m.channels; ++ch) {
                const xm_reader::event& e = m.at(m.orders[size_t(pos)], row, ch);
                // Volume bytes 0x61 to 0x6F slide down by 1 to 15, and effect 0x0A slides down by
                // the low half of its parameter. A cell that has both counts once.
                if ((e.volume >= 0x61 && e.volume <= 0x6F) || (e.effect == 0x0A && (e.param & 0x0F)))
                    ++slides;
                if (e.note && e.note < 97 && e.instrument == snare)
                    ++snares;
            }
        }
        // The slides are added up over all channels and all 15 rows, so four channels with one
        // slide each are enough.
        EXPECT_GE(slides, 4);
        EXPECT_EQ(snares, 0) << "the drums thin out";
    }
}
