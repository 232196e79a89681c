// mkpictures: paints the show's pictures, or takes the user's own, and writes
// the datafile and a contact sheet of it.
//
//   mkpictures --fonts DIR --dat OUT.dat [--sheet OUT.png] [--pictures DIR] [--png-dir DIR]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue.h"
#include "datafile.h"
#include "scenes.h"
#include "sheet.h"

namespace {

constexpr size_t expected_block = 4'702'749;  // what the show's loader is built for

int usage()
{
    std::fprintf(
        stderr,
        "usage: mkpictures --fonts DIR --dat OUT.dat [--sheet OUT.png] [--pictures DIR] [--png-dir DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string font_dir, dat, sheet, user_dir, png_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--fonts")
            font_dir = v;
        else if (k == "--dat")
            dat = v;
        else if (k == "--sheet")
            sheet = v;
        else if (k == "--pictures")
            user_dir = v;
        else if (k == "--png-dir")
            png_dir = v;
        else
            return usage();
    }
    if (argc % 2 == 0 || font_dir.empty() || dat.empty())
        return usage();

    try {
        pictures::user_pictures user;
        if (!user_dir.empty()) {
            std::vector<std::string> errors, notes;
            user = pictures::load_user_pictures(user_dir, errors, notes);
            for (const auto& n : notes)
                std::fprintf(stderr, "mkpictures: note: %s\n", n.c_str());
            for (const auto& e : errors)
                std::fprintf(stderr, "mkpictures: error: %s\n", e.c_str());
            if (!errors.empty())
                return 1;
            for (const auto& [name, file] : user.source)
                std::printf("mkpictures: %s from %s\n", name.c_str(), file.c_str());
        }
        pictures::fonts fonts(font_dir);
        auto painted = pictures::paint_scenes(fonts);
        auto set = pictures::reduce_scenes(painted, user);
        auto chunk = pictures::datafile_chunk(pictures::show_objects(set));
        if (pictures::appended_block(chunk).size() != expected_block) {
            std::fprintf(stderr, "mkpictures: error: the datafile block is %zu bytes, not %zu\n",
                         pictures::appended_block(chunk).size(), expected_block);
            return 1;
        }
        auto file = pictures::datafile_file(chunk);
        {
            std::ofstream out(dat, std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            if (!out) {
                std::fprintf(stderr, "mkpictures: error: cannot write %s\n", dat.c_str());
                return 1;
            }
        }
        if (!sheet.empty() && !pictures::write_contact_sheet(sheet, set, fonts)) {
            std::fprintf(stderr, "mkpictures: error: cannot write %s\n", sheet.c_str());
            return 1;
        }
        if (!png_dir.empty()) {
            std::filesystem::create_directories(png_dir);
            for (const auto& e : catalogue::entries())
                if (e.type == catalogue::kind::bitmap)
                    pictures::write_picture_png(png_dir + "/" + std::string(e.name) + ".png",
                                                set.bitmaps.at(std::string(e.name)),
                                                set.palettes.at(std::string(e.shown_under)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkpictures: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
