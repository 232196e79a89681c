// mkpictures: paints the show's pictures, or takes the user's own, and writes
// the datafile and a contact sheet of it.
//
//   mkpictures --fonts DIR --dat OUT.dat [--sheet OUT.png] [--pictures DIR] [--png-dir DIR]
#include <cstdio>
#include <filesystem>
#include <string>

#include "catalogue.h"
#include "datafile.h"
#include "scenes.h"
#include "sheet.h"
#include "tool_io.h"

namespace {

// Counts the block with its framing. That is 16 bytes more than the chunk, so the chunk must be
// 4,702,733 bytes and the standalone file, with its four-byte mark, 4,702,737.
constexpr size_t expected_block = 4'702'749;  // what the show's loader is built for

// Exit code 2 means a wrong command line; failures during the work return 1.
int usage()
{
    tool_io::error(
        "mkpictures",
        "usage: mkpictures --fonts DIR --dat OUT.dat [--sheet OUT.png] [--pictures DIR] [--png-dir DIR]");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string font_dir, dat, sheet, user_dir, png_dir;
    // Options come in pairs of flag and value, and a repeated flag overrides the earlier one. The
    // bound leaves a last flag without a value unread; the parity test after the loop catches it.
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
    // argc includes the program's name, so complete pairs make it odd: two options give 5, and a
    // stray flag makes it 6.
    if (argc % 2 == 0 || font_dir.empty() || dat.empty())
        return usage();

    try {
        // Stays empty without --pictures, and reduce_scenes then generates everything.
        pictures::user_pictures user;
        if (!user_dir.empty()) {
            std::vector<std::string> errors, notes;
            user = pictures::load_user_pictures(user_dir, errors, notes);
            // Notes never stop the build. Errors do, but only after all of them are printed, so
            // the user can mend the whole folder in one go.
            for (const auto& n : notes)
                std::fprintf(stderr, "mkpictures: note: %s\n", n.c_str());
            for (const auto& e : errors)
                tool_io::error("mkpictures", "%s", e.c_str());
            if (!errors.empty())
                return 1;
            for (const auto& [name, file] : user.source)
                std::printf("mkpictures: %s from %s\n", name.c_str(), file.c_str());
        }
        pictures::fonts fonts(font_dir);
        auto painted = pictures::paint_scenes(fonts);
        auto set = pictures::reduce_scenes(painted, user);
        auto chunk = pictures::datafile_chunk(pictures::show_objects(set));
        // The appended block is built here only to be measured; what is written below is the
        // standalone form of the same chunk. The check comes before any output, so a wrong size
        // leaves earlier files untouched.
        if (pictures::appended_block(chunk).size() != expected_block) {
            tool_io::error("mkpictures", "the datafile block is %zu bytes, not %zu",
                           pictures::appended_block(chunk).size(), expected_block);
            return 1;
        }
        auto file = pictures::datafile_file(chunk);
        std::string why;
        // The sheet first: make runs this step again until both are written,
        // and the datafile's time is what it goes by.
        if (!sheet.empty() && !pictures::write_contact_sheet(sheet, set, fonts, why)) {
            tool_io::error("mkpictures", "%s", why.c_str());
            return 1;
        }
        if (!tool_io::write_whole(dat, file, why)) {
            tool_io::error("mkpictures", "%s", why.c_str());
            return 1;
        }
        // Each bitmap is written in the colours of the palette the catalogue shows it under. A
        // folder that cannot be made throws and ends in the handler below.
        if (!png_dir.empty()) {
            std::filesystem::create_directories(png_dir);
            for (const auto& e : catalogue::entries())
                if (e.type == catalogue::kind::bitmap &&
                    !pictures::write_picture_png(png_dir + "/" + std::string(e.name) + ".png",
                                                 set.bitmaps.at(std::string(e.name)),
                                                 set.palettes.at(std::string(e.shown_under)), why)) {
                    tool_io::error("mkpictures", "%s", why.c_str());
                    return 1;
                }
        }
    } catch (const std::exception& e) {
        // Size mismatches from show_objects, names missing from a map and file system errors all
        // arrive here as exceptions and become one message.
        tool_io::error("mkpictures", "%s", e.what());
        return 1;
    }
    return 0;
}
