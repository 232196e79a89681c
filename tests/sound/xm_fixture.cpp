/*
 * Builds a small XM module in memory: header, order table, patterns, then one instrument with a
 * looped square wave. The helpers append to one string, so the order of the calls is the file's
 * layout, and a field dropped or moved shifts everything after it. Notes are computed from row,
 * pattern and channel, so equal songs give equal bytes.
 */
#include "xm_fixture.h"

#include <cstdint>

namespace xm_fixture {
namespace {

void u8(std::string& o, int v) { o.push_back(char(uint8_t(v))); }
// Low byte first: 0x0104 is written as 04 01.
void u16(std::string& o, int v)
{
    u8(o, v & 0xFF);
    u8(o, (v >> 8) & 0xFF);
}
void u32(std::string& o, uint32_t v)
{
    u16(o, int(v & 0xFFFF));
    u16(o, int(v >> 16));
}
// Cuts or zero-pads, so the field is exactly width bytes.
void text(std::string& o, const std::string& s, size_t width)
{
    std::string t = s.substr(0, width);
    t.resize(width, '\0');
    o += t;
}

std::string pattern(const song& s, int rows, int index)
{
    std::string data;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < s.channels; c++) {
            if ((c == 0 && r == 0) || c == 1) {
                u8(data, 0x83);  // note and instrument follow
                // Stays within 37 to 60; row 2 of pattern 1 in channel 1 gives 37 + 20 = 57.
                u8(data, 37 + (r * 5 + index * 3 + c * 7) % 24);
                u8(data, 1);
            } else {
                u8(data, 0x80);  // an empty cell
            }
        }
    }
    std::string o;
    u32(o, 9);
    u8(o, 0);
    u16(o, rows);
    u16(o, int(data.size()));
    return o + data;
}

std::string instrument()
{
    constexpr int length = 64;
    std::string o;
    // The instrument header's size, counting these four bytes, up to the sample header.
    u32(o, 263);
    text(o, "square", 22);
    u8(o, 0);
    u16(o, 1);                // one sample
    u32(o, 40);               // sample header size
    o.append(96, '\0');       // every note plays sample 0
    o.append(48 + 48, '\0');  // no envelopes
    o.append(14, '\0');
    u16(o, 0);  // fadeout
    o.append(22, '\0');

    u32(o, length);
    u32(o, 0);
    u32(o, length);  // looped over the whole sample
    u8(o, 48);       // volume
    u8(o, 0);        // finetune
    u8(o, 1);        // forward loop, 8-bit
    u8(o, 128);      // panning
    u8(o, 0);        // relative note
    u8(o, 0);
    text(o, "square", 22);
    // Delta-coded 8-bit data: two periods of a square wave.
    int prev = 0;
    for (int i = 0; i < length; i++) {
        const int v = (i / 16) % 2 ? -80 : 80;
        // The step down is -160, stored as 96; added to 80 in eight bits it gives -80 again.
        u8(o, v - prev);
        prev = v;
    }
    return o;
}

}  // namespace

std::string make_xm(const song& s)
{
    std::string o = "Extended Module: ";
    text(o, "fixture", 20);
    u8(o, 0x1A);
    text(o, "fixture writer", 20);
    u16(o, 0x0104);
    // Counted from this field: 4 bytes, eight 16-bit values and the 256 orders.
    u32(o, 276);
    u16(o, int(s.orders.size()));
    u16(o, s.restart);
    u16(o, s.channels);
    u16(o, int(s.pattern_rows.size()));
    u16(o, 1);  // instruments
    u16(o, 1);  // linear frequencies
    u16(o, s.speed);
    u16(o, s.bpm);
    std::string orders(256, '\0');
    for (size_t i = 0; i < s.orders.size() && i < 256; i++)
        orders[i] = char(s.orders[i]);
    o += orders;
    for (size_t p = 0; p < s.pattern_rows.size(); p++)
        o += pattern(s, s.pattern_rows[p], int(p));
    return o + instrument();
}

}  // namespace xm_fixture
