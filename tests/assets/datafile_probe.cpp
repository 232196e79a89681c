// Loads the datafile appended to itself with Allegro's own load_datafile("#")
// and prints what it got, one line per object, for datafile_load_test to
// compare with the datafile's bytes. Exit code 3 when no datafile loads.
// It starts Allegro as the show does: under X, with no graphics mode. With
// the argument "check" it first looks at the block itself (exit code 4 when
// it is damaged), as the show can before it trusts Allegro's loader.
#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datafile_check.h"

static uint64_t fnv(const void* p, size_t n, uint64_t h)
{
    auto c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= c[i];
        h *= 1099511628211ull;
    }
    return h;
}

int main(int argc, char** argv)
{
    if (allegro_init() != 0)
        return 2;
    if (argc > 1 && std::strcmp(argv[1], "check") == 0) {
        char self[1024];
        get_executable_name(self, sizeof self);
        if (!appended_datafile_whole(self)) {
            std::printf("damaged datafile\n");
            return 4;
        }
    }
    set_color_depth(8);
    set_color_conversion(COLORCONV_NONE);
    DATAFILE* data = load_datafile("#");
    if (!data) {
        std::printf("no datafile\n");
        return 3;
    }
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
    unload_datafile(data);
    return 0;
}
END_OF_MAIN()
