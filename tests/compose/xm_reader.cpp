/*
 * Decodes an XM file from memory into plain structures and records each broken layout rule as a
 * line of text. A cursor walks the bytes in file order: song header, patterns, then each
 * instrument with its sample headers and sample data. Breaking a rule does not stop the reading,
 * so one pass can report several faults; only running out of bytes ends it early, and the caller
 * then gets what was read up to there. After each header the cursor jumps to the end that the
 * header's own size field gives, so a wrong size also upsets what follows.
 */
#include "xm_reader.h"

#include <stdexcept>

namespace xm_reader {

namespace {

// Holds a reference, so the byte vector must outlive the cursor. Numbers are read low byte first,
// and each read moves the position on.
struct cursor {
    const std::vector<uint8_t>& b;
    size_t at = 0;

    // Reading up to the very end is fine; one byte more throws, and read() turns that into a
    // fault.
    void need(size_t n) const
    {
        if (at + n > b.size())
            throw std::out_of_range("the file ends early at byte " + std::to_string(at));
    }
    unsigned u8()
    {
        need(1);
        return b[at++];
    }
    unsigned u16()
    {
        // The low byte gets its own statement because C++ does not fix which side of the | is
        // evaluated first. Bytes 14 01 (hex) give 0x0114, which is 276.
        const unsigned lo = u8();
        return lo | (u8() << 8);
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (uint32_t(u16()) << 16);
    }
    std::string text(size_t n)
    {
        need(n);
        std::string s(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        return s;
    }
};

// The file has room for 12 points whatever number is in use, so all 48 bytes are consumed. The
// count itself comes later and is filled in by the caller.
envelope read_points(cursor& c)
{
    envelope e;
    for (int i = 0; i < 12; ++i) {
        const int x = int(c.u16());
        const int y = int(c.u16());
        e.xy.emplace_back(x, y);
    }
    return e;
}

// Flag bit 1 turns the envelope on, 2 the sustain point and 4 the loop. A switched-off envelope is
// not checked, whatever its points hold.
void check_envelope(const envelope& e, const std::string& what, std::vector<std::string>& faults)
{
    if (!(e.flags & 1))
        return;
    if (e.points < 2 || e.points > 12) {
        faults.push_back(what + ": an enabled envelope with " + std::to_string(e.points) + " points");
        // The checks below index the 12 stored points by this count, so a count out of range must
        // not reach them.
        return;
    }
    if (e.xy[0].first != 0)
        faults.push_back(what + ": the first point is not at tick 0");
    for (int i = 0; i < e.points; ++i) {
        if (e.xy[size_t(i)].second > 64)
            faults.push_back(what + ": a value above 64");
        // Equal ticks are a fault too: each point has to come later than the one before.
        if (i > 0 && e.xy[size_t(i)].first <= e.xy[size_t(i - 1)].first)
            faults.push_back(what + ": ticks do not rise");
    }
    // Point numbers start at 0, so with 3 points the last valid sustain index is 2.
    if ((e.flags & 2) && e.sustain >= e.points)
        faults.push_back(what + ": sustain point past the last point");
    if ((e.flags & 4) && (e.loop_start > e.loop_end || e.loop_end >= e.points))
        faults.push_back(what + ": loop points out of range");
}

}  // namespace

// Callers have to look at the faults: a file that is too short gives a partly filled module, not
// an exception.
module read(const std::vector<uint8_t>& bytes)
{
    module m;
    cursor c{bytes};
    auto fault = [&](const std::string& s) { m.faults.push_back(s); };
    try {
        m.id = c.text(17);
        m.name = c.text(20);
        m.marker = int(c.u8());
        m.tracker = c.text(20);
        m.version = int(c.u16());
        if (m.id != "Extended Module: ")
            fault("bad ID text");
        if (m.marker != 0x1A)
            fault("no 0x1A after the name");
        if (m.version != 0x0104)
            fault("version is not 0x0104");

        // The header size counts from its own first byte, so the start is noted before the field
        // is read.
        const size_t header_start = c.at;
        m.header_size = c.u32();
        m.length = int(c.u16());
        m.restart = int(c.u16());
        m.channels = int(c.u16());
        m.pattern_count = int(c.u16());
        m.instrument_count = int(c.u16());
        m.flags = int(c.u16());
        m.speed = int(c.u16());
        m.bpm = int(c.u16());
        for (int i = 0; i < 256; ++i)
            m.orders.push_back(int(c.u8()));
        // The file stores 256 order bytes regardless of the song's length; only the first length
        // entries are played and kept.
        m.orders.resize(size_t(m.length));
        if (m.header_size != 276)
            fault("song header size is not 276");
        // The fields read above add up to 4 + 8 * 2 + 256 = 276 bytes, so this checks the reader's
        // own field list, while the test before it checks the size the file states.
        if (c.at - header_start != 276)
            fault("song header layout");
        if (m.length < 1 || m.length > 256)
            fault("song length out of range");
        if (m.restart >= m.length)
            fault("restart position past the end");
        if (m.channels < 2 || m.channels > 32 || m.channels % 2)
            fault("channel count");
        if (m.pattern_count < 1 || m.pattern_count > 256)
            fault("pattern count");
        if (m.instrument_count > 128)
            fault("instrument count");
        for (int o : m.orders)
            if (o >= m.pattern_count)
                fault("an order names a missing pattern");
        // The stated size wins over the bytes consumed: with 272 in place of 276, the patterns are
        // read from 4 bytes too early.
        c.at = header_start + m.header_size;

        for (int p = 0; p < m.pattern_count; ++p) {
            const size_t start = c.at;
            const uint32_t hl = c.u32();
            const unsigned packing = c.u8();
            pattern pat;
            pat.rows = int(c.u16());
            const size_t packed = c.u16();
            m.pattern_header_sizes.push_back(hl);
            if (hl != 9)
                fault("pattern " + std::to_string(p) + ": header size is not 9");
            if (packing != 0)
                fault("pattern " + std::to_string(p) + ": packing type");
            if (pat.rows < 1 || pat.rows > 256)
                fault("pattern " + std::to_string(p) + ": row count");
            c.at = start + hl;
            const size_t data_start = c.at;
            // Checks that the whole packed block is there before any cell is decoded.
            c.need(packed);
            // A packed size of 0 stands for a blank pattern and has no cell bytes to read.
            for (int r = 0; r < pat.rows && packed; ++r) {
                for (int ch = 0; ch < m.channels; ++ch) {
                    event e;
                    const unsigned first = c.u8();
                    // With the top bit set, the byte is a mask of the fields that follow; bits 0
                    // to 4 stand for note, instrument, volume, effect and parameter. Fields left
                    // out stay as the event was created. Otherwise the byte is the note itself and
                    // the other four fields follow.
                    if (first & 0x80) {
                        if (first & 0x01)
                            e.note = uint8_t(c.u8());
                        if (first & 0x02)
                            e.instrument = uint8_t(c.u8());
                        if (first & 0x04)
                            e.volume = uint8_t(c.u8());
                        if (first & 0x08)
                            e.effect = uint8_t(c.u8());
                        if (first & 0x10)
                            e.param = uint8_t(c.u8());
                    } else {
                        e.note = uint8_t(first);
                        e.instrument = uint8_t(c.u8());
                        e.volume = uint8_t(c.u8());
                        e.effect = uint8_t(c.u8());
                        e.param = uint8_t(c.u8());
                    }
                    if (e.note > 97)
                        fault("pattern " + std::to_string(p) + ": note past key-off");
                    // Instruments are numbered from 1 and 0 means none, so a number equal to the
                    // count is still valid.
                    if (e.instrument > m.instrument_count)
                        fault("pattern " + std::to_string(p) + ": missing instrument");
                    // 0 is an empty column, 0x10 to 0x50 set volume 0 to 64, and the commands
                    // start at 0x60. This check and the next cover the two gaps between them.
                    if (e.volume && e.volume < 0x10)
                        fault("pattern " + std::to_string(p) + ": volume column byte");
                    if (e.volume > 0x50 && e.volume < 0x60)
                        fault("pattern " + std::to_string(p) + ": volume above 64");
                    pat.events.push_back(e);
                }
            }
            // A blank pattern still gets one event for each row and channel, like a decoded one.
            if (!packed)
                pat.events.resize(size_t(pat.rows) * size_t(m.channels));
            if (c.at - data_start != packed)
                fault("pattern " + std::to_string(p) + ": packed size " + std::to_string(packed) +
                      " but the cells take " + std::to_string(c.at - data_start));
            // The next pattern starts where the stated size puts it, even if the cells took a
            // different number of bytes.
            c.at = data_start + packed;
            m.patterns.push_back(std::move(pat));
        }

        for (int i = 0; i < m.instrument_count; ++i) {
            const std::string what = "instrument " + std::to_string(i + 1);
            const size_t start = c.at;
            instrument ins;
            ins.header_size = c.u32();
            ins.name = c.text(22);
            // Cuts the zero padding off the 22-byte field. With nothing but zeros the search
            // returns npos, and adding 1 wraps to 0, which leaves an empty name.
            ins.name.resize(ins.name.find_last_not_of('\0') + 1);
            c.u8();
            ins.samples = int(c.u16());
            // An instrument without samples has none of the following fields, so reading them
            // would eat into the next instrument.
            if (ins.samples > 0) {
                ins.sample_header_size = c.u32();
                for (int k = 0; k < 96; ++k)
                    ins.keymap.push_back(int(c.u8()));
                ins.volume_env = read_points(c);
                ins.panning_env = read_points(c);
                ins.volume_env.points = int(c.u8());
                ins.panning_env.points = int(c.u8());
                // The file gives sustain, loop start and loop end for the volume envelope and then
                // the same three for panning; the flags of both come only after that.
                for (envelope* e : {&ins.volume_env, &ins.panning_env}) {
                    e->sustain = int(c.u8());
                    e->loop_start = int(c.u8());
                    e->loop_end = int(c.u8());
                }
                ins.volume_env.flags = int(c.u8());
                ins.panning_env.flags = int(c.u8());
                c.text(4);  // auto-vibrato
                ins.fadeout = int(c.u16());
                // The fields read above end 241 bytes from the start of the instrument, so a much
                // smaller header would have been read past its end.
                if (ins.header_size < 243)
                    fault(what + ": header too small for its fields");
                if (ins.sample_header_size != 40)
                    fault(what + ": sample header size is not 40");
                for (int k : ins.keymap)
                    if (k >= ins.samples)
                        fault(what + ": keymap names a missing sample");
                check_envelope(ins.volume_env, what + " volume envelope", m.faults);
                check_envelope(ins.panning_env, what + " panning envelope", m.faults);
                if (ins.fadeout > 0xFFF)
                    fault(what + ": fadeout above 0xFFF");
            }
            c.at = start + ins.header_size;
            // All sample headers of an instrument come before the data of its first sample, hence
            // one loop for the headers and a second for the frames.
            for (int s = 0; s < ins.samples; ++s) {
                const size_t sstart = c.at;
                sample smp;
                smp.length = c.u32();
                smp.loop_start = c.u32();
                smp.loop_length = c.u32();
                smp.volume = int(c.u8());
                c.u8();  // finetune
                smp.type = int(c.u8());
                c.u8();  // panning
                smp.relative_note = int(int8_t(c.u8()));
                smp.packing = int(c.u8());
                c.text(22);
                c.at = sstart + ins.sample_header_size;
                const bool wide = smp.type & 0x10;
                if (smp.volume > 64)
                    fault(what + ": sample volume above 64");
                if (smp.packing != 0)
                    fault(what + ": sample not plain delta coded");
                if ((smp.type & 3) == 3)
                    fault(what + ": unknown loop type");
                // Lengths and loop points are in bytes, and a 16-bit frame takes two.
                if (wide && (smp.length % 2 || smp.loop_start % 2 || smp.loop_length % 2))
                    fault(what + ": odd byte counts in a 16-bit sample");
                // The loop may end exactly at the sample's end: start 200 and length 400 fit in
                // 600 bytes.
                if ((smp.type & 3) && (smp.loop_length == 0 || smp.loop_start + smp.loop_length > smp.length))
                    fault(what + ": loop outside the sample");
                ins.smp.push_back(smp);
            }
            for (sample& smp : ins.smp) {
                c.need(smp.length);
                const bool wide = smp.type & 0x10;
                int prev = 0;
                // Counts bytes, not frames, so a 16-bit sample advances by two.
                for (uint32_t k = 0; k < smp.length; k += wide ? 2 : 1) {
                    if (wide) {
                        // Each stored number is the difference from the frame before, added modulo
                        // 65536: from -32768 a difference of -2 gives -32770, which wraps to
                        // 32766.
                        prev = int16_t(uint16_t(prev + int16_t(c.u16())));
                    } else {
                        // The same sum modulo 256: 100 + 100 gives 200, which wraps to -56.
                        prev = int8_t(uint8_t(prev + int8_t(c.u8())));
                    }
                    smp.frames.push_back(prev);
                }
            }
            m.instruments.push_back(std::move(ins));
        }
        m.bytes_read = c.at;
        if (c.at != bytes.size())
            fault(std::to_string(bytes.size() - c.at) + " bytes after the last sample");
    } catch (const std::out_of_range& e) {
        // Records how far the reading got. The patterns and instruments finished before that point
        // stay in the module.
        m.bytes_read = c.at;
        fault(e.what());
    }
    return m;
}

}  // namespace xm_reader
