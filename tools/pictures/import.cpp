// The user's own pictures, read with Allegro's loaders, which need no display.
#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "catalogue.h"
#include "picture_set.h"

namespace pictures {
namespace {

namespace fs = std::filesystem;

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char may hold for letters outside ASCII.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// The static runs the installation on the first call only, and later calls get that same result.
// Colour conversion is turned off so that load_bitmap keeps a file's own depth; otherwise the
// 8-bit check below would judge a converted picture.
bool start_allegro()
{
    static bool ok = install_allegro(SYSTEM_NONE, &errno, atexit) == 0;
    if (ok)
        set_color_conversion(COLORCONV_NONE);
    return ok;
}

// Allegro's palette channels are already 6-bit, so they are masked to 0..63 and not scaled.
palette from_allegro(const PALETTE& p)
{
    palette out;
    for (size_t i = 0; i < 256; ++i)
        out[i] = {uint8_t(p[i].r & 63), uint8_t(p[i].g & 63), uint8_t(p[i].b & 63)};
    return out;
}

}  // namespace

// Works in two passes: the first matches file names to catalogue names, the second loads the
// matched files. Trouble with one file is recorded and the rest go on, so a single run reports as
// much as it can. The result may then be partial, and the caller has to look at `errors` before
// using it.
user_pictures load_user_pictures(const std::string& dir, std::vector<std::string>& errors,
                                 std::vector<std::string>& notes)
{
    user_pictures user;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        errors.push_back(dir + ": not a folder");
        return user;
    }
    if (!start_allegro()) {
        errors.push_back("Allegro does not start, so no pictures can be read");
        return user;
    }
    std::map<std::string, fs::path> files;  // catalogue name -> file
    std::vector<fs::path> entries;
    // Without an error code this iterator throws if the folder cannot be read; mkpictures catches
    // that in main.
    for (const auto& de : fs::directory_iterator(dir))
        if (de.is_regular_file())
            entries.push_back(de.path());
    // The order of a directory listing is unspecified. Sorting fixes the order of the messages and
    // which of two rival files counts as the first.
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        std::string ext = upper(path.extension().string());
        if (ext != ".BMP" && ext != ".PCX" && ext != ".TGA" && ext != ".LBM") {
            notes.push_back(path.filename().string() + ": not a BMP, PCX, TGA or LBM file, ignored");
            continue;
        }
        std::string stem = upper(path.stem().string());
        // Both sides are compared in upper case, but the catalogue's own spelling becomes the key
        // from here on, since the other maps are looked up by it.
        const catalogue::entry* hit = nullptr;
        for (const auto& e : catalogue::entries())
            if (upper(std::string(e.name)) == stem)
                hit = &e;
        if (!hit || hit->type == catalogue::kind::info) {
            notes.push_back(path.filename().string() +
                            ": the datafile has no picture or palette of that name, ignored");
            continue;
        }
        std::string name(hit->name);
        // TERKKUJA01.bmp and TERKKUJA01.pcx both claim one object. The first in sorted order stays
        // in `files`, and the second makes the import fail.
        if (files.count(name)) {
            errors.push_back(files[name].filename().string() + " and " + path.filename().string() +
                             ": two files for " + name);
            continue;
        }
        files[name] = path;
    }

    for (const auto& [name, path] : files) {
        // The name was copied from a catalogue entry in the first pass, so the lookup has a number
        // to give.
        const catalogue::entry& e = catalogue::entries()[size_t(*catalogue::number_of(name))];
        std::string file = path.filename().string();
        PALETTE pal;
        // The bitmap belongs to this loop. Every branch below runs on to destroy_bitmap, so a
        // `continue` added after this check would leak it.
        BITMAP* bmp = load_bitmap(path.string().c_str(), pal);
        if (!bmp) {
            errors.push_back(file + ": not a picture that can be read (BMP, PCX, TGA or LBM)");
            continue;
        }
        int depth = bitmap_color_depth(bmp);
        if (depth != 8) {
            errors.push_back(file + ": " + std::to_string(depth) + "-bit colour; " + name +
                             (e.type == catalogue::kind::palette ? " must come from" : " must be") +
                             " an 8-bit picture with a palette");
        } else if (e.type == catalogue::kind::palette) {
            // Only the colours count for a palette entry; the picture's size and pixels are
            // ignored.
            user.palettes[name] = from_allegro(pal);
            user.source[name] = file;
        } else if (bmp->w != e.width || bmp->h != e.height) {
            errors.push_back(file + ": " + std::to_string(bmp->w) + "x" + std::to_string(bmp->h) + ", " +
                             name + " must be " + std::to_string(e.width) + "x" + std::to_string(e.height));
        } else {
            // Rows are reached through Allegro's line pointers and packed without gaps, so pixel
            // (x, y) lands at y * w + x.
            indexed pic{bmp->w, bmp->h, std::vector<uint8_t>(size_t(bmp->w) * size_t(bmp->h))};
            for (int y = 0; y < bmp->h; ++y)
                std::copy_n(bmp->line[y], bmp->w, pic.px.begin() + long(y) * bmp->w);
            user.bitmaps[name] = std::move(pic);
            user.source[name] = file;
            // A picture brings its palette when no PALxxx file does.
            std::string under(e.shown_under);
            palette mine = from_allegro(pal);
            // Asks for a file, not for a palette already loaded, because `files` is walked by name
            // and a picture may come before its palette file. Without such a file, the first
            // picture by name supplies the palette, and later ones that differ only get a note;
            // their pixel indices stay as they were.
            if (!files.count(under)) {
                auto have = user.palettes.find(under);
                if (have == user.palettes.end()) {
                    user.palettes[under] = mine;
                    user.source[under] = file;
                } else if (have->second != mine) {
                    notes.push_back(file + ": its palette differs from " + under + " (taken from " +
                                    user.source[under] + "), under which it is shown");
                }
            }
        }
        destroy_bitmap(bmp);
    }
    // The other way round: a palette file's pictures that are still generated
    // are mapped onto it, which is worth a word.
    for (const auto& [name, src] : user.source)
        if (name.rfind("PAL", 0) == 0)
            for (const auto& e : catalogue::entries())
                if (e.shown_under == name && !user.bitmaps.count(std::string(e.name)))
                    notes.push_back(std::string(e.name) + ": generated, mapped onto " + name + " from " +
                                    src);
    return user;
}

}  // namespace pictures
