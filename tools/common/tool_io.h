// What every build tool does the same way: an error line in one form, and an
// output that is either whole or not there at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tool_io {

// "--[ TOOL: message" on stderr.
void error(const char* tool, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes bytes to OUT.part and renames it over OUT, so that a failed run never
// leaves a half-written OUT that the next make would take as up to date.
// Executable gives OUT mode 0755. On failure nothing is left at OUT.part, the
// reason is in `why`, and the result is false.
bool write_whole(const std::filesystem::path& out, std::string_view bytes, std::string& why,
                 bool executable = false);
bool write_whole(const std::filesystem::path& out, std::span<const uint8_t> bytes, std::string& why,
                 bool executable = false);

}  // namespace tool_io
