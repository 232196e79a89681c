#include "datafile_read.h"

#include <allegro/internal/aintern.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int id(const char (&t)[5]) { return DAT_ID(t[0], t[1], t[2], t[3]); }

// A walk over the block in the file that fails, rather than reads, past its
// end; `at` is where it is in the file.
struct cursor {
    FILE* f;
    uint64_t at, end;
    bool ok = true;

    bool has(uint64_t n) const { return ok && end - at >= n; }
    bool read(void* out, size_t n)
    {
        ok = has(n) && std::fread(out, 1, n, f) == n;
        at += ok ? n : 0;
        return ok;
    }
    // A number of n bytes, the highest first.
    uint32_t be(size_t n)
    {
        uint8_t b[4];
        uint32_t v = 0;
        if (read(b, n))
            for (size_t i = 0; i < n; ++i)
                v = v << 8 | b[i];
        return v;
    }
    uint32_t be32() { return be(4); }
    uint16_t be16() { return uint16_t(be(2)); }
    // Passes over n bytes; where they start.
    uint64_t skip(uint64_t n)
    {
        ok = has(n) && std::fseek(f, long(at + n), SEEK_SET) == 0;
        at += ok ? n : 0;
        return at - n;
    }
};

struct property {
    int type;
    std::string text;
};

struct object {
    std::vector<property> props;
    int type = 0;
    uint64_t data = 0;  // where its bytes are in the file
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

// The objects of the block that ends the file f of `size` bytes, read as
// far as their headers, or why they are not for this reader.
datafile_read parse(FILE* f, uint64_t file_size, std::vector<object>& objects)
{
    cursor c{f, file_size - 8, file_size};
    c.ok = std::fseek(f, long(c.at), SEEK_SET) == 0;
    const uint32_t len = c.be32() == uint32_t(id("slh+")) ? c.be32() : 0;
    if (!c.ok || len < 24 || len > file_size || std::fseek(f, long(file_size - len), SEEK_SET) != 0)
        return datafile_read::damaged;
    c = {f, file_size - len, file_size - 8};
    const uint32_t stored = c.be32(), unpacked = c.be32();
    // A negative unpacked size marks a compressed block.
    if (!c.ok || stored != unpacked || uint64_t(stored) + 16 != len || c.be32() != uint32_t(id("ALL.")))
        return datafile_read::damaged;
    const uint32_t count = c.be32();
    if (!c.ok || count > len / 12)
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
            property pr{int(c.be32()), {}};
            const uint32_t n = c.be32();
            if (!c.has(n))
                return datafile_read::damaged;
            pr.text.resize(n);
            if (!c.read(pr.text.data(), n))
                return datafile_read::damaged;
            // Allegro converts a name that is not plain ASCII to the
            // current text format, unless that is UTF-8 already.
            if (get_uformat() != U_UTF8)
                for (const char ch : pr.text)
                    plain = plain && uint8_t(ch) < 0x80;
            o.props.push_back(std::move(pr));
        }
        const uint32_t size = c.be32(), whole = c.be32();
        if (!c.ok || size != whole || !c.has(size))
            return datafile_read::damaged;
        o.data = c.at;
        o.size = size;
        if (o.type == DAT_BITMAP && size >= 6) {
            const int bits = int16_t(c.be16());
            o.w = c.be16();
            o.h = c.be16();
            plain = plain && bits == 8 && o.w > 0 && o.h > 0 && uint64_t(o.w) * uint64_t(o.h) <= size - 6;
            c.skip(size - 6);
        } else {
            plain = plain && o.type != DAT_BITMAP && !has_loader(o.type);
            c.skip(size);
        }
        if (!c.ok)
            return datafile_read::damaged;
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
        const std::string& t = props[i].text;
        auto* text = static_cast<char*>(_al_malloc(t.size() + 1));
        if (!text) {
            free_props(list);
            return nullptr;
        }
        std::memcpy(text, t.c_str(), t.size() + 1);
        list[i] = {text, props[i].type};
    }
    return list;
}

// The object's data, read from the file straight into where it stays;
// `read` says whether all of it could be read.
void* make_data(FILE* f, const object& o, bool& read)
{
    if (o.type == DAT_BITMAP) {
        BITMAP* b = create_bitmap_ex(8, o.w, o.h);
        if (!b)
            return nullptr;
        const size_t w = size_t(o.w);
        const bool one_piece = b->line[o.h - 1] == b->line[0] + (o.h - 1) * w;
        read = std::fseek(f, long(o.data + 6), SEEK_SET) == 0;
        if (one_piece)
            read = read && std::fread(b->line[0], w, size_t(o.h), f) == size_t(o.h);
        for (int y = 0; !one_piece && read && y < o.h; ++y)
            read = std::fread(b->line[y], 1, w, f) == w;
        return b;
    }
    void* bytes = _al_malloc(o.size);
    if (bytes && o.size &&
        (std::fseek(f, long(o.data), SEEK_SET) != 0 || std::fread(bytes, 1, o.size, f) != o.size))
        std::memset(bytes, 0, o.size);
    return bytes;
}

}  // namespace

datafile_read read_appended_datafile(const char* path, DATAFILE** out)
{
    *out = nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
    FILE* f = file.get();
    if (!f || std::fseek(f, 0, SEEK_END) != 0)
        return datafile_read::damaged;
    const long size = std::ftell(f);
    if (size < 8)
        return datafile_read::damaged;
    std::vector<object> objects;
    try {
        const datafile_read parsed = parse(f, uint64_t(size), objects);
        if (parsed != datafile_read::loaded)
            return parsed;
    } catch (const std::bad_alloc&) {
        return datafile_read::no_memory;
    }
    auto* data = static_cast<DATAFILE*>(_al_malloc(sizeof(DATAFILE) * (objects.size() + 1)));
    if (!data)
        return datafile_read::no_memory;
    for (size_t i = 0; i <= objects.size(); ++i)
        data[i] = {nullptr, DAT_END, 0, nullptr};
    for (size_t i = 0; i < objects.size(); ++i) {
        const object& o = objects[i];
        DATAFILE_PROPERTY* props = make_props(o.props);
        bool read = true;
        void* dat = (props || o.props.empty()) ? make_data(f, o, read) : nullptr;
        if (dat)
            data[i] = {dat, o.type, long(o.size), props};
        else if (props)
            free_props(props);
        if (!dat || !read) {
            // The file cut short since its walk, or no memory: what was
            // made so far goes, up to the end marker.
            unload_datafile(data);
            return dat ? datafile_read::damaged : datafile_read::no_memory;
        }
    }
    *out = data;
    return datafile_read::loaded;
}
