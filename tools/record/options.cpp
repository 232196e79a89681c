/*
 * Turns the argument list into a record_options in one pass, then checks what only the whole line
 * can settle: that there is an output name and that its extension fits the container. The first
 * argument that cannot be used ends the pass with a message and no options, so values already
 * stored are dropped with it. Number parsing and the extension rule sit in small helpers that
 * report failure or an empty text, and leave the wording to the parser.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

const char usage_text[] = "usage: record_show OUT [--lossless] [--fps 60|70] [--size WxH] [--quality RATE]\n"
                          "                       [--until POSITION/ROW] [--music PACKED] [--no-progress]\n"
                          "OUT is an MP4 file (H.264 and AAC), with --lossless an MKV file (FFV1 and FLAC);\n"
                          "a name with another extension is refused. --until takes a moment of the song up\n"
                          "to the show's last cue; the recording stops at the first beat that reaches it.\n";

namespace {

// The number must fill the whole text: "60x", "" and " 60" fail, and so does a value too large for
// int. A minus sign passes, so callers check the range themselves.
bool to_int(const std::string& s, int& v)
{
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    return ec == std::errc() && p == end;
}

// "A<sep>B" as two whole numbers.
bool pair_of(const std::string& s, char sep, int& a, int& b)
{
    // Splits at the first separator, so "1x2x3" fails because "2x3" is no number. When only the
    // second half fails, a has already been changed.
    const size_t at = s.find(sep);
    return at != std::string::npos && to_int(s.substr(0, at), a) && to_int(s.substr(at + 1), b);
}

// The extension of the file's last name, lower case, with its dot; "" where
// it has none.
std::string extension_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // No extension: "out", "my.dir/out" (the dot belongs to a folder), "out." (nothing after the
    // dot) and ".mp4" (the dot begins the name).
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return "";
    std::string e = path.substr(dot);
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

}  // namespace

parsed_options parse_options(const std::vector<std::string>& args, const std::vector<int>& rates)
{
    record_options o;
    bool have_out = false;
    auto bad = [](const std::string& why) { return parsed_options{std::nullopt, "--[ " + why}; };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            // Moves i past the value, so the loop does not read it as an option. A value may
            // itself begin with a dash: "--music --lossless" names a file.
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--lossless") {
            o.lossless = true;
        } else if (a == "--no-progress") {
            o.progress = false;
        } else if (a == "--fps") {
            if (!value(v) || !to_int(v, o.fps) || (o.fps != 60 && o.fps != 70))
                return bad("--fps takes 60 or 70");
        } else if (a == "--size") {
            if (!value(v) || !pair_of(v, 'x', o.width, o.height) || o.width < 64 || o.height < 48 ||
                o.width > 7680 || o.height > 4320 || o.width % 2 || o.height % 2)
                return bad("--size takes WIDTHxHEIGHT, even numbers from 64x48 to 7680x4320");
        } else if (a == "--quality") {
            bool known = value(v) && to_int(v, o.sample_rate);
            known = known && std::find(rates.begin(), rates.end(), o.sample_rate) != rates.end();
            if (!known) {
                std::string list;
                for (int r : rates)
                    list += (list.empty() ? "" : ", ") + std::to_string(r);
                return bad("--quality takes one of the sample rates " + list);
            }
        } else if (a == "--until") {
            if (!value(v) || !pair_of(v, '/', o.until_position, o.until_row) || o.until_position < 0 ||
                o.until_row < 0)
                return bad("--until takes POSITION/ROW, e.g. 2/0");
            o.until = true;
        } else if (a == "--music") {
            if (!value(v) || v.empty())
                return bad("--music takes the packed music file");
            o.music = v;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here; it is taken as the output name.
            return bad("unknown option " + a);
        } else if (!have_out) {
            o.out = a;
            have_out = true;
        } else {
            return bad("one output file only (" + o.out + " and " + a + ")");
        }
    }
    if (!have_out || o.out.empty())
        return bad("no output file given");
    // The container follows --lossless alone; a name that asks for another
    // one would hold a file that players take for what it is not.
    const std::string ext = extension_of(o.out);
    const char* fits = o.lossless ? ".mkv" : ".mp4";
    // The extension is in lower case by now, so "show.MP4" passes.
    if (!ext.empty() && ext != fits)
        return bad(o.out + ": the recording is " + (o.lossless ? "an MKV file (--lossless)" : "an MP4 file") +
                   ", so its name ends in " + fits + " (or has no extension)");
    return {o, ""};
}
