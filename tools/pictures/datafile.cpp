/*
 * Turns the finished pictures and palettes into the bytes of a datafile. show_objects walks the
 * catalogue in its stored order and builds one object per entry, checking its size as it goes, and
 * datafile_chunk lays those objects end to end. The two wrappers then put different framing around
 * the same chunk, one for a file of its own and one for the tail of a program. Nothing is shared
 * between calls, so the same set gives the same bytes.
 */
#include "datafile.h"

#include <algorithm>
#include <stdexcept>

#include "catalogue.h"

namespace pictures {
namespace {

// The shifts run 24, 16, 8, 0, so 0x01020304 goes out as 01 02 03 04 whatever the byte order of
// the machine.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// Writes the bare characters with no length and no closing zero, so text of variable length needs
// its size written first.
void put(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The grabber's marks on the two greetings inserts and its own settings.
// They are fixed texts, not the time of the build, so that every build gives
// the same bytes, and their lengths make the datafile exactly as long as the
// show expects.
const std::vector<property> insert_props[2] = {
    {{"DATE", "6-14-2025, 21:30"}, {"ORIG", "lakeside/greetings/TERKKUJA01-insert.bmp"}},
    {{"DATE", "6-14-2025, 21:45"}, {"ORIG", "lakeside/greetings/TERKKUJA02-insert.bmp"}},
};
const std::vector<property> grabber_props = {
    {"BACK", "n"}, {"DITH", "n"}, {"HNAM", "data.h"}, {"PACK", "0"}, {"XGRD", "16"}, {"YGRD", "16"},
};

// Filler bytes mean nothing; they vary so that a reader that took them for
// colour would show it.
uint8_t filler(size_t palette_no, size_t entry) { return uint8_t(entry * 97 + palette_no * 29); }

}  // namespace

std::vector<object> show_objects(const picture_set& set)
{
    std::vector<object> out;
    // Counts palettes only, not catalogue entries; filler uses it to give each palette different
    // fourth bytes.
    size_t palette_no = 0;
    for (const auto& e : catalogue::entries()) {
        object o;
        std::string name(e.name);
        o.props.push_back({"NAME", name});
        switch (e.type) {
        case catalogue::kind::bitmap: {
            const indexed& b = set.bitmaps.at(name);
            if (b.w != e.width || b.h != e.height)
                throw std::logic_error(name + " has the wrong size");
            o.type = "BMP ";
            // A bitmap's data is its depth in bits, its width and height, then one byte per pixel:
            // 6 + w * h bytes.
            put16(o.data, 8);
            put16(o.data, uint16_t(b.w));
            put16(o.data, uint16_t(b.h));
            o.data.insert(o.data.end(), b.px.begin(), b.px.end());
            // The comparison doubles as the index: false picks the first set of marks, true the
            // second.
            if (name == "TERKKUJA01" || name == "TERKKUJA02")
                for (const auto& p : insert_props[name == "TERKKUJA02"])
                    o.props.push_back(p);
            break;
        }
        case catalogue::kind::palette: {
            const palette& p = set.palettes.at(name);
            o.type = "PAL ";
            // Four bytes per colour make 1024 bytes; the channels stay in 0..63.
            for (size_t i = 0; i < 256; ++i) {
                o.data.push_back(p[i].r);
                o.data.push_back(p[i].g);
                o.data.push_back(p[i].b);
                o.data.push_back(filler(palette_no, i));
            }
            ++palette_no;
            break;
        }
        case catalogue::kind::info: {
            o.type = "info";
            std::string text = "For internal use by the grabber";
            o.data.assign(text.begin(), text.end());
            o.data.push_back(0);
            for (const auto& p : grabber_props)
                o.props.push_back(p);
            break;
        }
        }
        // Properties are stored in order of id, so NAME, pushed first, ends up between HNAM and
        // PACK in the info object and between DATE and ORIG in the inserts.
        std::stable_sort(o.props.begin(), o.props.end(),
                         [](const property& a, const property& b) { return a.id < b.id; });
        if (o.data.size() != catalogue::data_size(e))
            throw std::logic_error(name + " has the wrong data size");
        out.push_back(std::move(o));
    }
    return out;
}

std::vector<uint8_t> datafile_chunk(const std::vector<object>& objects)
{
    std::vector<uint8_t> out;
    put(out, "ALL.");
    put32(out, uint32_t(objects.size()));
    for (const object& o : objects) {
        for (const property& p : o.props) {
            put(out, "prop");
            put(out, p.id);
            put32(out, uint32_t(p.text.size()));
            put(out, p.text);
        }
        put(out, o.type);
        // The size stands twice because the format has one field for the packed and one for the
        // unpacked length, and nothing is packed here.
        put32(out, uint32_t(o.data.size()));
        put32(out, uint32_t(o.data.size()));
        out.insert(out.end(), o.data.begin(), o.data.end());
    }
    return out;
}

std::vector<uint8_t> datafile_file(const std::vector<uint8_t>& chunk)
{
    std::vector<uint8_t> out{'s', 'l', 'h', '.'};
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

std::vector<uint8_t> appended_block(const std::vector<uint8_t>& chunk)
{
    std::vector<uint8_t> out;
    put32(out, uint32_t(chunk.size()));
    put32(out, uint32_t(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    put(out, "slh+");
    // The length counts its own four bytes, which are not yet in `out`: a chunk of 100 bytes gives
    // 8 + 100 + 4 + 4 = 116.
    put32(out, uint32_t(out.size() + 4));
    return out;
}

}  // namespace pictures
