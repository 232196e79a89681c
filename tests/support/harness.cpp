// Pictures written out, and where the build put things.
#include "harness.h"

#include <exception>
#include <string>

namespace harness {

namespace fs = std::filesystem;

bool image::write_png(const fs::path& p) const
{
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height))
        return false;
    // convert reads a binary PPM as easily as anything, and it is trivial to write.
    fs::path ppm = p;
    ppm += ".ppm";
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.reserve(bytes.size() + pixels.size() * 3);
    for (const rgb& c : pixels) {
        bytes += char(c.r);
        bytes += char(c.g);
        bytes += char(c.b);
    }
    try {
        write_file(ppm, bytes);
    } catch (const std::exception&) {
        return false;
    }
    bool ok = test_support::run({"convert", ppm.string(), "png:" + p.string()}).exit_code == 0;
    std::error_code ec;
    fs::remove(ppm, ec);
    return ok;
}

fs::path run_dir() { return SHOW_RUN_DIR; }
fs::path tools_dir() { return SHOW_TOOLS_DIR; }
fs::path source_dir() { return SHOW_SOURCE_DIR; }

void stage_show(const scratch_dir& dir)
{
    // Written through write_file, whose descriptor no child of another
    // thread inherits (copy_file's is, and a copy of the show still open for
    // writing in some Xvfb cannot be run: "text file busy"); the permission
    // bits go with it, so the copy stays executable.
    for (const char* name : {"show", "variv.dat"}) {
        const fs::path from = run_dir() / name, to = dir / name;
        write_file(to, read_file(from));
        fs::permissions(to, fs::status(from).permissions());
    }
}

}  // namespace harness
