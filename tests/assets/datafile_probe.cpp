// Loads the datafile appended to itself with Allegro's own load_datafile("#")
// and prints what it got, one line per object, for datafile_load_test to
// compare with the datafile's bytes. Exit code 3 when no datafile loads.
// It starts Allegro as the show does: under X, with no graphics mode. With
// the argument "check" it first looks at the block itself (exit code 4 when
// it is damaged), as the show can before it trusts Allegro's loader; with
// "own" it reads the block with the show's own reader instead and says
// whether that gives what Allegro's loader gives.
#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafile_check.h"
#include "datafile_read.h"

namespace {

uint64_t fnv(const void* p, size_t n, uint64_t h)
{
    auto c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= c[i];
        h *= 1099511628211ull;
    }
    return h;
}

// One line per object: what it is, its name and a digest of its contents.
void report(const DATAFILE* data)
{
    int n = 0;
    while (data[n].type != DAT_END)
        ++n;
    std::printf("objects %d\n", n);
    for (int i = 0; i < n; ++i) {
        const DATAFILE& d = data[i];
        const char* name = get_datafile_property(&d, DAT_ID('N', 'A', 'M', 'E'));
        if (d.type == DAT_BITMAP) {
            auto* b = static_cast<BITMAP*>(d.dat);
            uint64_t h = 1469598103934665603ull;
            for (int y = 0; y < b->h; ++y)
                h = fnv(b->line[y], size_t(b->w), h);
            std::printf("%d BMP %s %d %d %d %016llx\n", i, name, b->w, b->h, bitmap_color_depth(b),
                        static_cast<unsigned long long>(h));
        } else if (d.type == DAT_PALETTE) {
            auto* p = static_cast<RGB*>(d.dat);
            uint64_t h = 1469598103934665603ull;
            int top = 0;
            for (int c = 0; c < PAL_SIZE; ++c) {
                unsigned char rgb[3] = {p[c].r, p[c].g, p[c].b};
                h = fnv(rgb, 3, h);
                for (unsigned char v : rgb)
                    top = v > top ? v : top;
            }
            std::printf("%d PAL %s %ld %d %016llx\n", i, name, d.size, top,
                        static_cast<unsigned long long>(h));
        } else {
            std::printf("%d %c%c%c%c %s %ld\n", i, int(d.type >> 24), int((d.type >> 16) & 255),
                        int((d.type >> 8) & 255), int(d.type & 255), name, d.size);
        }
    }
}

// Where two loads of the same block differ, or "" where they do not: every
// object's type, size and properties, every picture's pixels, every other
// object's bytes.
std::string difference(const DATAFILE* a, const DATAFILE* b)
{
    for (int i = 0;; ++i) {
        const std::string at = "object " + std::to_string(i) + ": ";
        // Allegro's loader sets nothing but the type of the entry that ends
        // the list.
        if (a[i].type == DAT_END && b[i].type == DAT_END)
            return "";
        if (a[i].type != b[i].type || a[i].size != b[i].size)
            return at + "type or size";
        for (int k = 0;; ++k) {
            const DATAFILE_PROPERTY* pa = a[i].prop ? a[i].prop + k : nullptr;
            const DATAFILE_PROPERTY* pb = b[i].prop ? b[i].prop + k : nullptr;
            if (!pa || !pb) {
                if (pa != pb)
                    return at + "a property list on one side only";
                break;
            }
            if (pa->type != pb->type || (pa->type != DAT_END && std::strcmp(pa->dat, pb->dat) != 0))
                return at + "property " + std::to_string(k);
            if (pa->type == DAT_END)
                break;
        }
        if (a[i].type == DAT_BITMAP) {
            const auto* x = static_cast<const BITMAP*>(a[i].dat);
            const auto* y = static_cast<const BITMAP*>(b[i].dat);
            if (x->w != y->w || x->h != y->h ||
                bitmap_color_depth(const_cast<BITMAP*>(x)) != bitmap_color_depth(const_cast<BITMAP*>(y)) ||
                is_memory_bitmap(const_cast<BITMAP*>(x)) != is_memory_bitmap(const_cast<BITMAP*>(y)))
                return at + "picture's shape";
            for (int row = 0; row < x->h; ++row)
                if (std::memcmp(x->line[row], y->line[row], size_t(x->w)) != 0)
                    return at + "picture's row " + std::to_string(row);
        } else if (std::memcmp(a[i].dat, b[i].dat, size_t(a[i].size)) != 0) {
            return at + "bytes";
        }
    }
}

}  // namespace

// No argument: Allegro's loader. "check": the show's check of the block,
// then Allegro's loader. "own": the show's own reader, then Allegro's loader
// for comparison (exit code 4 where the reader finds the block damaged, 5
// where it leaves the block to Allegro, 6 where the two differ).
int main(int argc, char** argv)
{
    if (allegro_init() != 0)
        return 2;
    const std::string mode = argc > 1 ? argv[1] : "";
    char self[1024];
    get_executable_name(self, sizeof self);
    if (mode == "check" && !appended_datafile_whole(self)) {
        std::printf("damaged datafile\n");
        return 4;
    }
    set_color_depth(8);
    set_color_conversion(COLORCONV_NONE);
    if (mode == "own") {
        DATAFILE* own = nullptr;
        switch (read_appended_datafile(self, &own)) {
        case datafile_read::loaded: break;
        case datafile_read::damaged: std::printf("damaged datafile\n"); return 4;
        case datafile_read::not_plain: std::printf("left to Allegro\n"); return 5;
        case datafile_read::no_memory: std::printf("no memory\n"); return 6;
        }
        report(own);
        DATAFILE* allegros = load_datafile("#");
        const std::string diff = allegros ? difference(own, allegros) : "Allegro loads nothing";
        unload_datafile(allegros);
        unload_datafile(own);
        if (!diff.empty()) {
            std::printf("differs from load_datafile: %s\n", diff.c_str());
            return 6;
        }
        std::printf("as load_datafile gives it\n");
        return 0;
    }
    DATAFILE* data = load_datafile("#");
    if (!data) {
        std::printf("no datafile\n");
        return 3;
    }
    report(data);
    unload_datafile(data);
    return 0;
}
END_OF_MAIN()
