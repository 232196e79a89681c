/*
 * Prints tool errors to stderr and puts output files in place through a temporary sibling. Both
 * write_whole overloads end in the string_view one, which opens, writes, closes, sets the mode if
 * asked and renames last. Each failure after the opening removes the temporary file.
 */
#include "tool_io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tool_io {

namespace fs = std::filesystem;

void error(const char* tool, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "--[ %s: ", tool);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

bool write_whole(const fs::path& out, std::span<const uint8_t> bytes, std::string& why, bool executable)
{
    return write_whole(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why,
                       executable);
}

bool write_whole(const fs::path& out, std::string_view bytes, std::string& why, bool executable)
{
    fs::path part = out;
    part += ".part";
    std::error_code ec;
    {
        std::ofstream o(part, std::ios::binary | std::ios::trunc);
        if (!o) {
            why = "cannot write " + part.string() + ": " + std::strerror(errno);
            return false;
        }
        o.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes the buffer, so a full disk shows in the check below instead of being
        // lost in the destructor.
        o.close();
        if (!o) {
            why = "cannot write " + part.string();
            fs::remove(part, ec);
            return false;
        }
    }
    if (executable) {
        // The mode is set before the rename, so OUT does not appear without its execute bits.
        fs::permissions(part, fs::perms(0755), ec);
        if (ec) {
            why = "cannot make " + part.string() + " executable: " + ec.message();
            fs::remove(part, ec);
            return false;
        }
    }
    fs::rename(part, out, ec);
    if (ec) {
        // The reason is taken first, because the removal below overwrites ec.
        why = "cannot write " + out.string() + ": " + ec.message();
        fs::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace tool_io
