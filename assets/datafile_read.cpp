#include "datafile_read.h"

#include <allegro/internal/aintern.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int id(const char (&t)[5]) { return DAT_ID(t[0], t[1], t[2], t[3]); }

// A walk over the block's bytes that fails, rather than reads, past the end.
struct cursor {
    const uint8_t* p;
    size_t at, end;
    bool ok = true;

    bool has(size_t n) const { return ok && end - at >= n; }
    // A number of n bytes, the highest first.
    uint32_t be(size_t n)
    {
        const uint8_t* b = take(n);
        uint32_t v = 0;
        for (size_t i = 0; b && i < n; ++i)
            v = v << 8 | b[i];
        return v;
    }
    uint32_t be32() { return be(4); }
    uint16_t be16() { return uint16_t(be(2)); }
    const uint8_t* take(size_t n)
    {
        if (!has(n)) {
            ok = false;
            return nullptr;
        }
        at += n;
        return p + at - n;
    }
};

struct property {
    int type;
    const uint8_t* text;
    size_t size;
};

struct object {
    std::vector<property> props;
    int type = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int w = 0, h = 0;  // a picture's, its pixels after the 6 bytes of its header
};

bool has_loader(int type)
{
    for (int i = 0; i < MAX_DATAFILE_TYPES; ++i)
        if (_datafile_type[i].type == type)
            return _datafile_type[i].load != nullptr;
    return false;
}

// The block's objects, or why they are not for this reader.
datafile_read parse(const std::vector<uint8_t>& block, std::vector<object>& objects)
{
    cursor c{block.data(), 0, block.size() - 8};
    const uint32_t stored = c.be32(), unpacked = c.be32();
    // A negative unpacked size marks a compressed block.
    if (!c.ok || stored != unpacked || uint64_t(stored) + 16 != block.size())
        return datafile_read::damaged;
    if (c.be32() != uint32_t(id("ALL.")))
        return datafile_read::damaged;
    const uint32_t count = c.be32();
    if (!c.ok || count > c.end / 12)
        return datafile_read::damaged;
    bool plain = get_color_depth() == 8;
    objects.resize(count);
    for (object& o : objects) {
        for (;;) {
            const int type = int(c.be32());
            if (type != id("prop")) {
                o.type = type;
                break;
            }
            property pr{int(c.be32()), nullptr, c.be32()};
            pr.text = c.take(pr.size);
            if (!c.ok)
                return datafile_read::damaged;
            // Allegro converts a name that is not plain ASCII to the
            // current text format, unless that is UTF-8 already.
            if (get_uformat() != U_UTF8)
                for (size_t i = 0; i < pr.size; ++i)
                    plain = plain && pr.text[i] < 0x80;
            o.props.push_back(pr);
        }
        const uint32_t size = c.be32(), whole = c.be32();
        o.data = c.take(size);
        if (!c.ok || size != whole)
            return datafile_read::damaged;
        o.size = size;
        if (o.type == DAT_BITMAP) {
            cursor b{o.data, 0, o.size};
            const int bits = int16_t(b.be16());
            o.w = b.be16();
            o.h = b.be16();
            plain = plain && bits == 8 && o.w > 0 && o.h > 0 && b.has(size_t(o.w) * size_t(o.h));
        } else if (has_loader(o.type)) {
            plain = false;
        }
    }
    if (c.at != c.end)
        return datafile_read::damaged;
    return plain ? datafile_read::loaded : datafile_read::not_plain;
}

void free_props(DATAFILE_PROPERTY* list)
{
    for (DATAFILE_PROPERTY* p = list; p->type != DAT_END; ++p)
        _al_free(p->dat);
    _al_free(list);
}

// The list as Allegro's loader makes it: each text ends in a 0, the list in
// an entry of type DAT_END; no list at all for an object with none.
DATAFILE_PROPERTY* make_props(const std::vector<property>& props)
{
    if (props.empty())
        return nullptr;
    auto* list = static_cast<DATAFILE_PROPERTY*>(_al_malloc(sizeof(DATAFILE_PROPERTY) * (props.size() + 1)));
    if (!list)
        return nullptr;
    for (size_t i = 0; i <= props.size(); ++i)
        list[i] = {nullptr, DAT_END};
    for (size_t i = 0; i < props.size(); ++i) {
        auto* text = static_cast<char*>(_al_malloc(props[i].size + 1));
        if (!text) {
            free_props(list);
            return nullptr;
        }
        std::memcpy(text, props[i].text, props[i].size);
        text[props[i].size] = '\0';
        list[i] = {text, props[i].type};
    }
    return list;
}

void* make_data(const object& o)
{
    if (o.type == DAT_BITMAP) {
        BITMAP* b = create_bitmap_ex(8, o.w, o.h);
        if (b)
            for (int y = 0; y < o.h; ++y)
                std::memcpy(b->line[y], o.data + 6 + size_t(y) * size_t(o.w), size_t(o.w));
        return b;
    }
    void* bytes = _al_malloc(o.size);
    if (bytes && o.size)
        std::memcpy(bytes, o.data, o.size);
    return bytes;
}

}  // namespace

datafile_read read_appended_datafile(const char* path, DATAFILE** out)
{
    *out = nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), std::fclose);
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return datafile_read::damaged;
    const long size = std::ftell(f.get());
    uint8_t tail[8];
    if (size < 8 || std::fseek(f.get(), size - 8, SEEK_SET) != 0 || std::fread(tail, 1, 8, f.get()) != 8 ||
        std::memcmp(tail, "slh+", 4) != 0)
        return datafile_read::damaged;
    const long len =
        long(uint32_t(tail[4]) << 24 | uint32_t(tail[5]) << 16 | uint32_t(tail[6]) << 8 | tail[7]);
    if (len < 24 || len > size || std::fseek(f.get(), size - len, SEEK_SET) != 0)
        return datafile_read::damaged;
    std::vector<uint8_t> block;
    std::vector<object> objects;
    try {
        block.resize(size_t(len));
        if (std::fread(block.data(), 1, block.size(), f.get()) != block.size())
            return datafile_read::damaged;
        const datafile_read parsed = parse(block, objects);
        if (parsed != datafile_read::loaded)
            return parsed;
    } catch (const std::bad_alloc&) {
        return datafile_read::no_memory;
    }
    f.reset();

    auto* data = static_cast<DATAFILE*>(_al_malloc(sizeof(DATAFILE) * (objects.size() + 1)));
    if (!data)
        return datafile_read::no_memory;
    for (size_t i = 0; i <= objects.size(); ++i)
        data[i] = {nullptr, DAT_END, 0, nullptr};
    for (size_t i = 0; i < objects.size(); ++i) {
        const object& o = objects[i];
        DATAFILE_PROPERTY* props = make_props(o.props);
        void* dat = (props || o.props.empty()) ? make_data(o) : nullptr;
        if (!dat) {
            if (props)
                free_props(props);
            unload_datafile(data);  // what was made so far, up to the end marker
            return datafile_read::no_memory;
        }
        data[i] = {dat, o.type, long(o.size), props};
    }
    *out = data;
    return datafile_read::loaded;
}
