// Scratch folders, whole-file reads and writes, pictures, and where the build
// put things.
#include "harness.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace harness {

namespace fs = std::filesystem;

scratch_dir::scratch_dir()
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    std::string pattern = (base / "show-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

scratch_dir::~scratch_dir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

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
    std::string in = ppm.string(), out = "png:" + p.string();
    std::string prog = "convert";
    char* argv[] = {prog.data(), in.data(), out.data(), nullptr};
    pid_t pid = -1;
    bool ok = false;
    if (posix_spawnp(&pid, "convert", nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::error_code ec;
    fs::remove(ppm, ec);
    return ok;
}

fs::path run_dir() { return SHOW_RUN_DIR; }
fs::path tools_dir() { return SHOW_TOOLS_DIR; }
fs::path source_dir() { return SHOW_SOURCE_DIR; }

void stage_show(const scratch_dir& dir)
{
    // copy_file keeps the permission bits, so the copy stays executable.
    for (const char* name : {"show", "variv.dat"})
        fs::copy_file(run_dir() / name, dir / name, fs::copy_options::overwrite_existing);
}

}  // namespace harness
