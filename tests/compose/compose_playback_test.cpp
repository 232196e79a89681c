// The composed module as libxmp plays it, rendered as fast as it goes and
// followed frame by frame: where every cue of the script falls in time, and
// what the audio sounds like in each scene.
#include "cue_table.h"
#include "xm_reader.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "module_render.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::module_render;
using test_support::render_module_file;

namespace {

const fs::path built_module = fs::path(SHOW_BINARY_DIR) / "music" / "show.xm";
constexpr int mix_rate = 44100;

// How long the show's long actions hold up its loop: a fade makes 64 / speed
// palette steps, about 2 s at speed 1; a flash waits 200 + 100 ms.
double action_seconds(const cue& c)
{
    double s = 0;
    for (const cue_action& a : c.actions) {
        if (a.kind == cue_fade_in || a.kind == cue_fade_out)
            s += 2.0 / a.speed;
        if (a.kind == cue_flash)
            s += 0.3;
    }
    return s;
}

std::vector<cue> all_cues()
{
    std::vector<cue> v(opening_cue_table, opening_cue_table + opening_cue_count);
    v.insert(v.end(), slide_cue_table, slide_cue_table + slide_cue_count);
    return v;
}

bool has_end(const cue& c)
{
    for (const cue_action& a : c.actions)
        if (a.kind == cue_end)
            return true;
    return false;
}

std::string at(const cue& c) { return std::to_string(c.position) + "/" + std::to_string(c.row); }

// The whole song once through, until libxmp reports that it looped.
const module_render& song()
{
    static const module_render r = render_module_file(built_module.string(), {.rate = mix_rate});
    return r;
}

// The loudness of stereo frames [from, to) of the song, 1 for full scale.
double rms(const module_render& r, int64_t from, int64_t to)
{
    double acc = 0;
    for (size_t i = size_t(from) * 2; i < size_t(to) * 2; ++i)
        acc += double(r.samples[i]) * r.samples[i];
    return to > from ? std::sqrt(acc / double((to - from) * 2)) / 32768.0 : 0.0;
}

}  // namespace

TEST(compose_playback, loads_with_every_pattern_instrument_and_sample)
{
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module(ctx, built_module.c_str()), 0) << built_module;
    xmp_module_info mi;
    xmp_get_module_info(ctx, &mi);
    const xmp_module& m = *mi.mod;
    const xm_reader::module file = xm_reader::read(test_support::read_file_bytes(built_module));
    ASSERT_TRUE(file.faults.empty());
    EXPECT_NE(std::string(m.type).find("XM 1.04"), std::string::npos) << m.type;
    // libxmp keeps one blank pattern of its own after those of the file.
    EXPECT_EQ(m.pat, file.pattern_count + 1);
    for (int p = 0; p < file.pattern_count; ++p)
        EXPECT_EQ(m.xxp[p]->rows, file.patterns[size_t(p)].rows) << "pattern " << p;
    EXPECT_EQ(m.len, file.length);
    EXPECT_EQ(m.chn, file.channels);
    EXPECT_EQ(m.ins, file.instrument_count);
    int samples = 0;
    for (const xm_reader::instrument& ins : file.instruments)
        samples += ins.samples;
    EXPECT_EQ(m.smp, samples);
    for (int i = 0; i < m.ins; ++i) {
        SCOPED_TRACE(m.xxi[i].name);
        ASSERT_EQ(m.xxi[i].nsm, 1);
        const xmp_sample& s = m.xxs[m.xxi[i].sub[0].sid];
        ASSERT_GT(s.len, 100);
        const bool wide = s.flg & XMP_SAMPLE_16BIT;
        int peak = 0;
        for (int k = 0; k < s.len; ++k)
            peak = std::max(peak,
                            wide ? std::abs(int(reinterpret_cast<const int16_t*>(s.data)[k]))
                                 : std::abs(int(reinterpret_cast<const int8_t*>(s.data)[k])));
        EXPECT_GT(peak, wide ? 8000 : 30);
        if (s.flg & XMP_SAMPLE_LOOP) {
            EXPECT_LT(s.lps, s.lpe);
            EXPECT_LE(s.lpe, s.len);
        }
    }
    xmp_release_module(ctx);
    xmp_free_context(ctx);
}

TEST(compose_playback, every_cue_is_reached_once_in_table_order)
{
    const module_render& r = song();
    ASSERT_FALSE(r.rows.empty()) << "could not play " << built_module;
    size_t from = 0;
    for (const cue& c : all_cues()) {
        const size_t i = r.find(c.position, c.row, from);
        ASSERT_LT(i, r.rows.size()) << "cue " << at(c) << " is not reached after the one before";
        EXPECT_EQ(r.find(c.position, c.row, i + 1), r.rows.size()) << "cue " << at(c) << " comes round twice";
        from = i + 1;
    }
    // The last cue (20/48) is the end of the show: about two and a half to three minutes in.
    const double end = r.rows[r.find(20, 48)].start;
    EXPECT_GT(end, 150.0);
    EXPECT_LT(end, 180.0);
}

TEST(compose_playback, cue_rows_last_between_100_and_150_ms)
{
    const module_render& r = song();
    ASSERT_FALSE(r.rows.empty());
    for (const cue& c : all_cues()) {
        const size_t i = r.find(c.position, c.row);
        ASSERT_LT(i, r.rows.size());
        const double ms = (r.rows[i].end - r.rows[i].start) * 1000.0;
        EXPECT_GE(ms, 100.0) << at(c);
        EXPECT_LE(ms, 150.0) << at(c);
    }
}

TEST(compose_playback, long_actions_end_before_the_next_cue)
{
    // A fade or a flash holds the show's loop; a cue whose row passes meanwhile
    // never runs. Taken at its latest, the action starts as its row ends.
    const module_render& r = song();
    ASSERT_FALSE(r.rows.empty());
    const std::vector<cue> cues = all_cues();
    for (size_t k = 0; k + 1 < cues.size(); ++k) {
        const double hold = action_seconds(cues[k]);
        if (hold == 0)
            continue;
        const double done = r.rows[r.find(cues[k].position, cues[k].row)].end + hold;
        const double next = r.rows[r.find(cues[k + 1].position, cues[k + 1].row)].start;
        EXPECT_LT(done, next) << "the action of " << at(cues[k]) << " runs into " << at(cues[k + 1]);
    }
}

TEST(compose_playback, simulated_show_runs_every_cue)
{
    // The show's loop against the rendered timeline: a beat reads the row,
    // waits for the next 70 Hz tick, then runs the cue that matches, long
    // actions and all. Every cue has to run at least once.
    const module_render& r = song();
    ASSERT_FALSE(r.rows.empty());
    const std::vector<cue> cues = all_cues();
    std::vector<int> runs(cues.size(), 0);
    const double tick = 1.0 / 70.0;
    double t = 0;
    size_t row = 0;
    bool ended = false;
    while (!ended) {
        while (row < r.rows.size() && r.rows[row].end <= t)
            ++row;
        if (row == r.rows.size())
            break;
        const int pos = r.rows[row].position, rw = r.rows[row].row;
        t = (std::floor(t / tick + 1e-9) + 1) * tick;
        for (size_t k = 0; k < cues.size(); ++k) {
            if (cues[k].position == pos && cues[k].row == rw) {
                ++runs[k];
                t += action_seconds(cues[k]);
                ended = has_end(cues[k]);
            }
        }
    }
    EXPECT_TRUE(ended) << "the last cue never ran";
    for (size_t k = 0; k < cues.size(); ++k)
        EXPECT_GT(runs[k], 0) << "cue " << k + 1 << " at " << at(cues[k]) << " never ran";
}

TEST(compose_playback, every_scene_sounds_and_nothing_clips)
{
    const module_render& r = song();
    ASSERT_FALSE(r.rows.empty());
    // A scene starts at the first cue and at each cue after a fade to black.
    const std::vector<cue> cues = all_cues();
    std::vector<size_t> starts = {r.find(cues[0].position, cues[0].row)};
    for (size_t k = 1; k < cues.size(); ++k)
        for (const cue_action& a : cues[k - 1].actions)
            if (a.kind == cue_fade_out && !has_end(cues[k]))
                starts.push_back(r.find(cues[k].position, cues[k].row));
    ASSERT_EQ(starts.size(), 8u);
    starts.push_back(r.find(20, 48));
    for (size_t s = 0; s + 1 < starts.size(); ++s) {
        ASSERT_LT(starts[s + 1], r.rows.size());
        const double loudness = rms(r, r.rows[starts[s]].first_frame, r.rows[starts[s + 1]].first_frame);
        EXPECT_GT(20 * std::log10(loudness), -35.0)
            << "scene from " << r.rows[starts[s]].position << "/" << r.rows[starts[s]].row;
    }
    int peak = 0;
    for (int16_t v : r.samples)
        peak = std::max(peak, std::abs(int(v)));
    std::printf("peak %.1f dBFS, whole-song RMS %.1f dBFS\n", 20 * std::log10(peak / 32768.0),
                20 * std::log10(rms(r, 0, int64_t(r.samples.size() / 2))));
    EXPECT_LT(peak, 32000) << "the mix reaches full scale";
}

TEST(compose_playback, sound_falls_away_into_every_fade_out)
{
    // The last rows before each fade-out are far quieter than the bar before
    // the music began to thin.
    const module_render& r = song();
    ASSERT_FALSE(r.rows.empty());
    for (const cue& c : all_cues()) {
        bool fades = false;
        for (const cue_action& a : c.actions)
            fades |= a.kind == cue_fade_out;
        if (!fades)
            continue;
        const size_t i = r.find(c.position, c.row);
        ASSERT_GE(i, 32u);
        const double before = rms(r, r.rows[i - 32].first_frame, r.rows[i - 16].first_frame);
        const double tail = rms(r, r.rows[i - 3].first_frame, r.rows[i].first_frame);
        EXPECT_LT(20 * std::log10(tail / before), -12.0) << "into " << at(c);
    }
}

TEST(ComposePlayback, LastChordHasRungOutWhenTheShowEnds)
{
    // The show stops at the row of its last cue; whatever still sounds there
    // is cut off and heard as a click. The last chord must come early enough
    // to have died away by then, and still be the loudest thing of its bar.
    const module_render& r = song();
    ASSERT_FALSE(r.rows.empty());
    const std::vector<cue> cues = all_cues();
    const cue& last = cues.back();
    ASSERT_TRUE(has_end(last));
    const size_t end = r.find(last.position, last.row);
    ASSERT_LT(end, r.rows.size());
    ASSERT_GE(end, 16u);
    const size_t chord = end - 16;
    const double struck = rms(r, r.rows[chord].first_frame, r.rows[chord + 2].first_frame);
    const double before = rms(r, r.rows[chord - 4].first_frame, r.rows[chord].first_frame);
    const double cut = rms(r, r.rows[end - 1].first_frame, r.rows[end + 1].first_frame);
    EXPECT_GT(20 * std::log10(struck), -25.0) << "no chord a bar before the end";
    EXPECT_GT(20 * std::log10(struck / before), 12.0) << "the chord is not struck anew a bar before the end";
    EXPECT_LT(20 * std::log10(cut), -60.0) << "still sounding where the show stops";
    int peak = 0;
    for (size_t f = size_t(r.rows[end].first_frame); f < size_t(r.rows[end].end_frame); ++f)
        peak = std::max({peak, std::abs(int(r.samples[f * 2])), std::abs(int(r.samples[f * 2 + 1]))});
    EXPECT_LT(peak, 200) << "the row where the show stops is not quiet";
}
