#include "datafile_read.h"

#include "datafile_walk.h"

#include <allegro/internal/aintern.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

bool has_loader(int type)
{
    for (int i = 0; i < MAX_DATAFILE_TYPES; ++i)
        if (_datafile_type[i].type == type)
            return _datafile_type[i].load != nullptr;
    return false;
}

// Whether Allegro's loader makes of the objects just what this reader does:
// 8-bit pictures at colour depth 8, every other object its bytes, names as
// they stand.
bool plain(const std::vector<datafile_object>& objects)
{
    if (get_color_depth() != 8)
        return false;
    for (const datafile_object& o : objects) {
        // Allegro converts a name that is not plain ASCII to the current
        // text format, unless that is UTF-8 already.
        for (const auto& [type, text] : o.props)
            for (const char ch : text)
                if (uint8_t(ch) >= 0x80 && get_uformat() != U_UTF8)
                    return false;
        if (o.type == DAT_BITMAP) {
            if (o.bits != 8 || o.w <= 0 || o.h <= 0 || o.size < 6 ||
                uint64_t(o.w) * uint64_t(o.h) > o.size - 6)
                return false;
        } else if (has_loader(o.type)) {
            return false;
        }
    }
    return true;
}

void free_props(DATAFILE_PROPERTY* list)
{
    for (DATAFILE_PROPERTY* p = list; p->type != DAT_END; ++p)
        _al_free(p->dat);
    _al_free(list);
}

// The list as Allegro's loader makes it: each text ends in a 0, the list in
// an entry of type DAT_END; no list at all for an object with none.
DATAFILE_PROPERTY* make_props(const std::vector<std::pair<int, std::string>>& props)
{
    if (props.empty())
        return nullptr;
    auto* list = static_cast<DATAFILE_PROPERTY*>(_al_malloc(sizeof(DATAFILE_PROPERTY) * (props.size() + 1)));
    if (!list)
        return nullptr;
    for (size_t i = 0; i <= props.size(); ++i)
        list[i] = {nullptr, DAT_END};
    for (size_t i = 0; i < props.size(); ++i) {
        const std::string& t = props[i].second;
        auto* text = static_cast<char*>(_al_malloc(t.size() + 1));
        if (!text) {
            free_props(list);
            return nullptr;
        }
        std::memcpy(text, t.c_str(), t.size() + 1);
        list[i] = {text, props[i].first};
    }
    return list;
}

// The object's data, read from the file straight into where it stays;
// `read` says whether all of it could be read.
void* make_data(FILE* f, const datafile_object& o, bool& read)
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
    read = !bytes || o.size == 0 ||
        (std::fseek(f, long(o.data), SEEK_SET) == 0 && std::fread(bytes, 1, o.size, f) == o.size);
    return bytes;
}

}  // namespace

datafile_read read_appended_datafile(const char* path, DATAFILE** out)
{
    *out = nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
    FILE* f = file.get();
    std::vector<datafile_object> objects;
    try {
        if (!f || walk_appended_datafile(f, &objects) == 0)
            return datafile_read::damaged;
    } catch (const std::bad_alloc&) {
        return datafile_read::no_memory;
    }
    if (!plain(objects))
        return datafile_read::not_plain;
    auto* data = static_cast<DATAFILE*>(_al_malloc(sizeof(DATAFILE) * (objects.size() + 1)));
    if (!data)
        return datafile_read::no_memory;
    for (size_t i = 0; i <= objects.size(); ++i)
        data[i] = {nullptr, DAT_END, 0, nullptr};
    for (size_t i = 0; i < objects.size(); ++i) {
        const datafile_object& o = objects[i];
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
