/*
 * Turns a module held as plain data into the bytes of an XM file, low byte first throughout.
 * write() appends the song header, order table, patterns and instruments to one byte_sink in file
 * order, so the order of its calls is the file layout. It checks each part before writing it and
 * throws on the first bad value, which discards the bytes built so far. pack_pattern() fills a
 * sink of its own, because the packed length has to stand before the packed bytes.
 */
#include "xm.h"

#include <stdexcept>

namespace xm {

namespace {

class byte_sink {
public:
    std::vector<uint8_t> bytes;

    void u8(unsigned v) { bytes.push_back(uint8_t(v)); }
    // Low byte first, so 0x0104 goes out as 04 01. Bits above the low 16 are dropped without
    // notice, so ranges have to be checked before the call.
    void u16(unsigned v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // A fixed-width text field, padded with zeros (FastTracker pads names so).
    void text(const std::string& s, size_t width, char pad = '\0')
    {
        // A longer string is cut at the width, and no terminator is added, so the field size never
        // varies.
        for (size_t i = 0; i < width; ++i)
            u8(uint8_t(i < s.size() ? s[i] : pad));
    }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void append(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    size_t size() const { return bytes.size(); }
};

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::invalid_argument(what);
}

void check_envelope(const envelope& e)
{
    // No points means the envelope is off, and its other fields are then not looked at.
    if (e.points.empty())
        return;
    check(e.points.size() >= 2 && e.points.size() <= 12, "an envelope needs 2 to 12 points");
    check(e.points.front().tick == 0, "an envelope starts at tick 0");
    for (size_t i = 0; i < e.points.size(); ++i) {
        check(e.points[i].value <= 64, "envelope values go up to 64");
        if (i > 0)
            check(e.points[i].tick > e.points[i - 1].tick, "envelope ticks rise");
    }
    // Signed on purpose: against an unsigned size, a sustain of -1 would convert to a huge number
    // and fail the test below.
    const int n = int(e.points.size());
    check(e.sustain < n, "envelope sustain point out of range");
    check((e.loop_start < 0) == (e.loop_end < 0), "an envelope loop has both ends");
    check(e.loop_start <= e.loop_end && e.loop_end < n, "envelope loop out of range");
}

void put_envelope_points(byte_sink& out, const envelope& e)
{
    // Writes 12 slots of 4 bytes, 48 in all, whatever the number of points; the real count goes
    // out separately in write().
    for (size_t i = 0; i < 12; ++i) {
        if (i < e.points.size()) {
            out.u16(e.points[i].tick);
            out.u16(e.points[i].value);
        } else {
            out.u32(0);
        }
    }
}

// Bit 0 is on, bit 1 has a sustain point, bit 2 has a loop. An envelope with sustain but no loop
// gives 1 + 2 = 3. Since write() stores absent indices as 0, these bits are what tells "none" from
// "point 0".
unsigned envelope_flags(const envelope& e)
{
    if (e.points.empty())
        return 0;
    return 1u | (e.sustain >= 0 ? 2u : 0u) | (e.loop_start >= 0 ? 4u : 0u);
}

// Sample data as XM keeps it: each value the difference from the one before.
void put_sample_data(byte_sink& out, const sample& s)
{
    if (s.wide) {
        int16_t prev = 0;
        for (int16_t v : s.frames) {
            // The difference may wrap, and the reader's 16-bit sum wraps back: from 30000 to
            // -30000 is -60000, stored as 5536, and 30000 + 5536 wraps to -30000.
            out.u16(uint16_t(int16_t(v - prev)));
            prev = v;
        }
    } else {
        int8_t prev = 0;
        for (int16_t v : s.frames) {
            // Cut to the high byte before taking the difference. Cutting the differences instead
            // would let the rounding errors add up along the sample.
            const auto b = int8_t(v >> 8);
            out.u8(uint8_t(int8_t(b - prev)));
            prev = b;
        }
    }
}

}  // namespace

// A cell with all five fields set is written as five plain bytes. Otherwise a mask byte with bit 7
// set says which fields follow, in the same fixed order, and a left-out field reads as zero. Note
// 49 with instrument 1 becomes 0x83, 49, 1; an empty cell still takes one byte, 0x80.
std::vector<uint8_t> pack_pattern(const pattern& p)
{
    byte_sink out;
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < p.channels; ++c) {
            const cell& e = p.at(r, c);
            const bool full = e.note && e.instrument && e.volume && e.effect && e.param;
            if (full) {
                // The reader tells a plain cell from a mask byte by bit 7. Notes stop at 97, which
                // write() checks, so that bit is clear here.
                out.u8(e.note);
                out.u8(e.instrument);
                out.u8(e.volume);
                out.u8(e.effect);
                out.u8(e.param);
                continue;
            }
            unsigned mask = 0x80;
            if (e.note)
                mask |= 0x01;
            if (e.instrument)
                mask |= 0x02;
            if (e.volume)
                mask |= 0x04;
            if (e.effect)
                mask |= 0x08;
            if (e.param)
                mask |= 0x10;
            out.u8(mask);
            if (e.note)
                out.u8(e.note);
            if (e.instrument)
                out.u8(e.instrument);
            if (e.volume)
                out.u8(e.volume);
            if (e.effect)
                out.u8(e.effect);
            if (e.param)
                out.u8(e.param);
        }
    }
    return out.bytes;
}

std::vector<uint8_t> write(const module& m)
{
    check(m.channels >= 2 && m.channels <= 32 && m.channels % 2 == 0, "2 to 32 channels, an even number");
    check(!m.orders.empty() && m.orders.size() <= 256, "1 to 256 song positions");
    check(m.restart >= 0 && size_t(m.restart) < m.orders.size(), "restart position inside the order list");
    check(!m.patterns.empty() && m.patterns.size() <= 256, "1 to 256 patterns");
    check(m.instruments.size() <= 128, "at most 128 instruments");
    check(m.speed >= 1 && m.speed < 32 && m.bpm >= 32 && m.bpm <= 255, "speed 1-31, BPM 32-255");
    // Orders are 0-based pattern indices, so with 3 patterns the highest order allowed is 2.
    for (uint8_t o : m.orders)
        check(o < m.patterns.size(), "every order names a pattern");

    byte_sink out;
    out.text("Extended Module: ", 17);
    out.text(m.name, 20);
    out.u8(0x1A);
    out.text(m.tracker, 20);
    out.u16(0x0104);

    // The size counts its own field: 4 bytes, eight 16-bit values and the 256-byte order table
    // make 276. A field added here has to change the constant too.
    out.u32(song_header_size);
    out.u16(unsigned(m.orders.size()));
    out.u16(unsigned(m.restart));
    out.u16(unsigned(m.channels));
    out.u16(unsigned(m.patterns.size()));
    out.u16(unsigned(m.instruments.size()));
    out.u16(m.linear ? 1 : 0);
    out.u16(unsigned(m.speed));
    out.u16(unsigned(m.bpm));
    for (size_t i = 0; i < 256; ++i)
        out.u8(i < m.orders.size() ? m.orders[i] : 0);

    for (const pattern& p : m.patterns) {
        check(p.rows >= 1 && p.rows <= 256, "1 to 256 rows per pattern");
        check(p.channels == m.channels, "a pattern has the module's channels");
        for (const cell& e : p.cells) {
            check(e.note <= key_off, "notes 1-96 or key-off");
            // Instruments are 1-based with 0 for none, so the count itself is a valid number.
            check(e.instrument <= m.instruments.size(), "notes name an instrument that exists");
            // set_volume() covers 0x10 to 0x50 (0 to 64) and the other column commands start at
            // 0x60; the gaps 0x01-0x0F and 0x51-0x5F are refused.
            check(e.volume == 0 || (e.volume >= 0x10 && e.volume <= 0x50) || e.volume >= 0x60,
                  "volume column byte in range");
        }
        const std::vector<uint8_t> packed = pack_pattern(p);
        // The length field has 16 bits. With the present limits the largest pattern is 256 * 32 *
        // 5 = 40960 bytes.
        check(packed.size() <= 0xFFFF, "a packed pattern fits 64 KiB");
        out.u32(pattern_header_size);
        out.u8(0);  // packing type
        out.u16(unsigned(p.rows));
        out.u16(unsigned(packed.size()));
        out.append(packed);
    }

    for (const instrument& ins : m.instruments) {
        const sample& s = ins.smp;
        check(!s.frames.empty(), "every instrument has sample data");
        check_envelope(ins.volume_env);
        check_envelope(ins.panning_env);
        if (s.loop != loop_kind::none)
            check(s.loop_length > 0 && s.loop_start + s.loop_length <= s.frames.size(),
                  "loop inside the sample");
        // Lengths and loop points are kept in frames but stored in bytes, so 1000 wide frames are
        // written as 2000.
        const uint32_t width = s.wide ? 2 : 1;

        // Remembered so that the padding below can be worked out from what has been written.
        const size_t start = out.size();
        out.u32(instrument_header_size);
        out.text(ins.name, 22);
        out.u8(0);   // type
        out.u16(1);  // one sample
        out.u32(sample_header_size);
        out.zeros(96);  // every key plays sample 0
        put_envelope_points(out, ins.volume_env);
        put_envelope_points(out, ins.panning_env);
        out.u8(unsigned(ins.volume_env.points.size()));
        out.u8(unsigned(ins.panning_env.points.size()));
        // Three bytes for the volume envelope, then three for panning: sustain, loop start, loop
        // end.
        for (const envelope* e : {&ins.volume_env, &ins.panning_env}) {
            out.u8(unsigned(e->sustain < 0 ? 0 : e->sustain));
            out.u8(unsigned(e->loop_start < 0 ? 0 : e->loop_start));
            out.u8(unsigned(e->loop_end < 0 ? 0 : e->loop_end));
        }
        out.u8(envelope_flags(ins.volume_env));
        out.u8(envelope_flags(ins.panning_env));
        out.u8(ins.vibrato_type);
        out.u8(ins.vibrato_sweep);
        out.u8(ins.vibrato_depth);
        out.u8(ins.vibrato_rate);
        out.u16(ins.fadeout);
        // The fields above take 241 bytes, so 22 zeros fill the header up to 263. They must not
        // outgrow that size, as the subtraction is unsigned and would wrap.
        out.zeros(instrument_header_size - (out.size() - start));

        out.u32(uint32_t(s.frames.size()) * width);
        out.u32(s.loop == loop_kind::none ? 0 : s.loop_start * width);
        out.u32(s.loop == loop_kind::none ? 0 : s.loop_length * width);
        out.u8(s.volume);
        out.u8(uint8_t(s.finetune));
        // The low bits hold the loop kind and 0x10 marks 16-bit data, so a wide ping-pong sample
        // gives 0x12.
        out.u8(unsigned(s.loop) | (s.wide ? 0x10u : 0u));
        out.u8(s.panning);
        out.u8(uint8_t(s.relative_note));
        out.u8(0);  // plain delta coding
        out.text(s.name, 22);

        // The format puts an instrument's sample headers before all its sample data; with one
        // sample, the data simply follows its header.
        put_sample_data(out, s);
    }
    return out.bytes;
}

}  // namespace xm
