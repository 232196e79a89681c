// Pictures written out, and where the build put things.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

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

namespace {

// A copy with its permission bits, through descriptors that no program
// started meanwhile keeps: a copy of the show still open for writing in
// another thread's child (copy_file's descriptors are inherited) makes
// running it fail with "text file busy" for as long as that child lives.
void copy_closed_on_exec(const fs::path& from, const fs::path& to)
{
    auto fail = [&](const char* what) {
        throw std::system_error(errno, std::generic_category(), std::string(what) + " " + to.string());
    };
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail("stage_show: cannot read the original of");
    struct stat st {};
    if (fstat(in, &st) != 0) {
        close(in);
        fail("stage_show: cannot stat the original of");
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        fail("stage_show: cannot write");
    }
    char buf[1 << 16];
    bool ok = fchmod(out, st.st_mode & 07777) == 0;
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buf + done, size_t(n - done));
            ok = w > 0 || (w < 0 && errno == EINTR);
            done += w > 0 ? w : 0;
        }
    }
    close(in);
    if (close(out) != 0 || !ok)
        fail("stage_show: cannot write");
}

}  // namespace

void stage_show(const scratch_dir& dir)
{
    for (const char* name : {"show", "variv.dat"})
        copy_closed_on_exec(run_dir() / name, dir / name);
}

}  // namespace harness
