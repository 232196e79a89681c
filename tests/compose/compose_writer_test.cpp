// The XM writer on small modules made here: libxmp reads back exactly the
// samples, loops, envelopes and notes that went in, and the writer refuses
// what the format cannot hold.
#include "xm.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Builds a new valid module on each call, so a test can spoil its copy freely. The other tests
// rely on its exact numbers: several limits are met so closely that one step more breaks them.
xm::module small_module()
{
    xm::module m;
    m.name = "writer test";
    m.channels = 2;
    // Three positions over two patterns: the list length and the pattern count differ, so mixing
    // them up would show.
    m.orders = {0, 1, 0};
    m.restart = 1;
    m.patterns.emplace_back(64, 2);
    m.patterns.emplace_back(32, 2);
    xm::cell& c = m.patterns[0].at(3, 1);
    c = {49, 2, xm::set_volume(40), 0, 0};
    m.patterns[0].at(5, 1).note = xm::key_off;
    m.patterns[1].at(31, 0) = {60, 1, xm::set_volume(64), 0x0A, 0x02};  // every field: the 5-byte form

    // Steps and large jumps, so that delta coding has to wrap.
    xm::instrument wide;
    wide.name = "wide";
    // Frame 0 is -32768 and frame 1 is 32766. The step of 65534 does not fit 16 bits and wraps to
    // -2, which the decoder must wrap back.
    for (int i = 0; i < 300; ++i)
        wide.smp.frames.push_back(int16_t(i % 2 ? 32767 - i : -32768 + i * 3));
    wide.smp.loop = xm::loop_kind::forward;
    wide.smp.loop_start = 100;
    // 100 + 200 ends the loop exactly at the 300th frame, the furthest it may go.
    wide.smp.loop_length = 200;
    wide.volume_env.points = {{0, 0}, {10, 64}, {30, 20}};
    // Sustain is an index into the points, here the one at tick 10 with value 64.
    wide.volume_env.sustain = 1;

    xm::instrument narrow;
    narrow.name = "narrow";
    narrow.smp.wide = false;
    // Frames are held as 16-bit values even for an 8-bit sample. Each is a byte times 256, so the
    // high byte carries the whole value: frame 1 is (37 - 128) * 256, or -91 once written.
    for (int i = 0; i < 200; ++i)
        narrow.smp.frames.push_back(int16_t((i * 37 % 256 - 128) * 256));
    narrow.smp.loop = xm::loop_kind::pingpong;
    narrow.smp.loop_start = 50;
    narrow.smp.loop_length = 10;
    m.instruments = {wide, narrow};
    return m;
}

// Owns a libxmp context and the module loaded into it. The context is declared before the status
// because members are initialised in that order and the load needs it.
struct loaded {
    xmp_context ctx = xmp_create_context();
    int status;
    explicit loaded(std::vector<uint8_t> bytes)
        : status(xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size())))
    {}
    ~loaded()
    {
        // There is a module to release only if the load succeeded; the context is freed either
        // way.
        if (status == 0)
            xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    // The result points at data held by the context, so it must not be used after this object is
    // gone.
    const xmp_module& mod()
    {
        xmp_module_info mi;
        xmp_get_module_info(ctx, &mi);
        return *mi.mod;
    }
};

}  // namespace

TEST(compose_writer, libxmp_reads_back_what_was_written)
{
    const xm::module m = small_module();
    loaded l(xm::write(m));
    ASSERT_EQ(l.status, 0);
    const xmp_module& x = l.mod();
    EXPECT_STREQ(x.name, "writer test");
    EXPECT_EQ(x.len, 3);
    EXPECT_EQ(x.rst, 1);
    EXPECT_EQ(x.chn, 2);
    EXPECT_EQ(x.ins, 2);
    EXPECT_EQ(x.xxp[0]->rows, 64);
    EXPECT_EQ(x.xxp[1]->rows, 32);
    EXPECT_EQ(x.xxo[1], 1);

    // libxmp stores notes by track: the pattern's index gives the track for a channel, and the
    // track is then indexed by row.
    const xmp_event& e = x.xxt[x.xxp[0]->index[1]]->event[3];
    EXPECT_EQ(e.note, 49 + 12);  // libxmp numbers notes an octave above XM
    EXPECT_EQ(e.ins, 2);
    EXPECT_EQ(e.vol, 41);  // stored one above the volume, 0 meaning none
    const xmp_event& off = x.xxt[x.xxp[0]->index[1]]->event[5];
    EXPECT_EQ(off.note, XMP_KEY_OFF);
    const xmp_event& full = x.xxt[x.xxp[1]->index[0]]->event[31];
    EXPECT_EQ(full.note, 60 + 12);
    EXPECT_EQ(full.fxt, 0x0A);
    EXPECT_EQ(full.fxp, 0x02);

    // Sample data comes back exactly, wide and narrow.
    const xmp_sample& w = x.xxs[x.xxi[0].sub[0].sid];
    ASSERT_TRUE(w.flg & XMP_SAMPLE_16BIT);
    ASSERT_EQ(w.len, 300);
    const auto* wd = reinterpret_cast<const int16_t*>(w.data);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(wd[i], m.instruments[0].smp.frames[size_t(i)]) << "frame " << i;
    EXPECT_EQ(w.lps, 100);
    EXPECT_EQ(w.lpe, 300);
    EXPECT_TRUE(w.flg & XMP_SAMPLE_LOOP);

    const xmp_sample& n = x.xxs[x.xxi[1].sub[0].sid];
    ASSERT_FALSE(n.flg & XMP_SAMPLE_16BIT);
    ASSERT_EQ(n.len, 200);
    // libxmp unrolls a ping-pong loop into the frames after its end, so
    // compare up to there.
    const auto* nd = reinterpret_cast<const int8_t*>(n.data);
    EXPECT_EQ(n.lpe, 60);
    // The high byte of each source frame is what an 8-bit sample can hold, so that is what has to
    // come back.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(nd[i], int8_t(m.instruments[1].smp.frames[size_t(i)] >> 8)) << "frame " << i;
    EXPECT_TRUE(n.flg & XMP_SAMPLE_LOOP_BIDIR);

    const xmp_envelope& env = x.xxi[0].aei;
    EXPECT_TRUE(env.flg & XMP_ENVELOPE_ON);
    EXPECT_TRUE(env.flg & XMP_ENVELOPE_SUS);
    ASSERT_EQ(env.npt, 3);
    // Ticks and values alternate in this array, so entries 2 and 3 are the second point.
    EXPECT_EQ(env.data[2], 10);
    EXPECT_EQ(env.data[3], 64);
    EXPECT_EQ(env.sus, 1);
    // The narrow instrument was given no envelope points, so its envelope has to stay off.
    EXPECT_FALSE(x.xxi[1].aei.flg & XMP_ENVELOPE_ON);
}

TEST(compose_writer, packed_cells_take_the_shortest_form)
{
    xm::pattern p(2, 2);
    p.at(0, 0) = {49, 1, xm::set_volume(10), 0x0F, 6};  // all five: written plainly
    p.at(1, 1).note = xm::key_off;                      // mask byte and the note
    // Cells go row by row, channel by channel: the full cell, two empty cells of one 0x80 byte
    // each, then 0x81 (only a note follows) and 97. The plain form needs no mask, as a note never
    // has the top bit set.
    const std::vector<uint8_t> want = {49, 1, 0x1A, 0x0F, 6, 0x80, 0x80, 0x81, 97};
    EXPECT_EQ(xm::pack_pattern(p), want);
}

TEST(compose_writer, refuses_what_the_format_cannot_hold)
{
    struct broken {
        const char* what;
        void (*spoil)(xm::module&);
    };
    // Most cases go just past a limit: a loop end of 301 in 300 frames, restart 3 among positions
    // 0 to 2, a tick equal to the one before, or sustain 3 with points 0 to 2.
    const broken cases[] = {
        {"loop past the end", [](xm::module& m) { m.instruments[0].smp.loop_length = 201; }},
        {"empty sample", [](xm::module& m) { m.instruments[1].smp.frames.clear(); }},
        {"odd channel count", [](xm::module& m) { m.channels = 3; }},
        {"order past the patterns", [](xm::module& m) { m.orders.push_back(7); }},
        {"restart past the end", [](xm::module& m) { m.restart = 3; }},
        {"note names a missing instrument", [](xm::module& m) { m.patterns[0].at(0, 0).instrument = 3; }},
        {"envelope ticks not rising", [](xm::module& m) { m.instruments[0].volume_env.points[2].tick = 10; }},
        {"envelope value above 64", [](xm::module& m) { m.instruments[0].volume_env.points[1].value = 65; }},
        {"sustain past the points", [](xm::module& m) { m.instruments[0].volume_env.sustain = 3; }},
        {"more than 256 rows", [](xm::module& m) { m.patterns[1] = xm::pattern(257, 2); }},
    };
    // The untouched module has to be accepted, or the throws below would prove nothing about the
    // change made.
    EXPECT_NO_THROW(xm::write(small_module()));
    for (const broken& b : cases) {
        // A new module for each case keeps one case's damage out of the next.
        xm::module m = small_module();
        b.spoil(m);
        EXPECT_THROW(xm::write(m), std::invalid_argument) << b.what;
    }
}
