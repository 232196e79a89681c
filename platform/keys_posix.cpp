// The keys of a POSIX terminal. A terminal sends cursor and function keys
// as escape sequences, Alt and a key as Esc and the key, and a letter beyond
// ASCII as several bytes; the show expects one DOS code per key press, so
// each of them is turned into a lead byte and a scan code, or into the
// letter's byte in code page 437, here.
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include "host_terminal.h"
#include "keys_queue.h"
#include "terminal_posix.h"

namespace {

// How long an Esc waits for the rest of an escape sequence before it counts
// as the Esc key alone.
constexpr int escape_wait_ms = 40;

std::deque<uint8_t> raw;  // bytes read from the terminal, not yet decoded

// Reads what the terminal has, waiting up to timeout_ms (-1: for ever) for
// the first byte. False when nothing came; a signal that wakes the wait
// (stop, resize, continue) ends it early.
bool fill_raw(int timeout_ms)
{
    if (keys_ended())
        return false;
    const int wake_fd = terminal_wake_fd();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0)
        return false;
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) {
        uint8_t drain[64];
        while (read(wake_fd, drain, sizeof drain) > 0) {}
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        return false;
    uint8_t buf[256];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got > 0) {
        raw.insert(raw.end(), buf, buf + got);
        return true;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN))
        keys_note_end();
    return false;
}

// Waits up to escape_wait_ms for raw to hold more than `have` bytes.
bool more_within_a_keystroke(size_t have)
{
    while (raw.size() <= have)
        if (!fill_raw(escape_wait_ms))
            return false;
    return true;
}

// The DOS code of a CSI or SS3 sequence's parameter and final byte.
bool map_sequence(bool ss3, int param, uint8_t final_byte, uint8_t& lead, uint8_t& scan)
{
    lead = 0xE0;
    switch (final_byte) {
    case 'A': scan = scan_up; return true;
    case 'B': scan = scan_down; return true;
    case 'C': scan = scan_right; return true;
    case 'D': scan = scan_left; return true;
    case 'H': scan = scan_home; return true;
    case 'F': scan = scan_end; return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':  // F1-F4 (SS3, or CSI 1;mod P)
        lead = 0;
        scan = uint8_t(scan_f1 + (final_byte - 'P'));
        return true;
    case '~': break;
    default: return false;
    }
    if (ss3)
        return false;
    switch (param) {
    case 1:
    case 7: scan = scan_home; return true;
    case 4:
    case 8: scan = scan_end; return true;
    case 2: scan = scan_insert; return true;
    case 3: scan = scan_delete; return true;
    case 5: scan = scan_page_up; return true;
    case 6: scan = scan_page_down; return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        lead = 0;
        scan = uint8_t(scan_f1 + (param - 11));
        return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        lead = 0;
        scan = uint8_t(scan_f1 + 5 + (param - 17));
        return true;
    case 23: scan = scan_f11; return true;
    case 24: scan = scan_f12; return true;
    default: return false;
    }
}

// What DOS gave for Alt and a key: a lead byte 0 and this code (0: a key
// DOS had no Alt code for). Shifted signs count as their key.
uint8_t alt_code(uint8_t c)
{
    static constexpr const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr uint8_t row_start[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z')
        c = uint8_t(c - 'A' + 'a');
    for (size_t r = 0; r < 3; ++r)
        if (const char* at = std::strchr(rows[r], c); at && c)
            return uint8_t(row_start[r] + (at - rows[r]));
    static constexpr struct {
        const char* keys;
        uint8_t code;
    } others[] = {
        {"1!", 0x78}, {"2@", 0x79}, {"3#", 0x7A}, {"4$", 0x7B},  {"5%", 0x7C}, {"6^", 0x7D},
        {"7&", 0x7E}, {"8*", 0x7F}, {"9(", 0x80}, {"0)", 0x81},  {"-_", 0x82}, {"=+", 0x83},
        {"[{", 0x1A}, {"]}", 0x1B}, {";:", 0x27}, {"'\"", 0x28}, {"`~", 0x29}, {"\\|", 0x2B},
        {",<", 0x33}, {".>", 0x34}, {"/?", 0x35}, {" ", 0x39},
    };
    for (const auto& o : others)
        if (c && std::strchr(o.keys, c))
            return o.code;
    switch (c) {
    case 13: return 0x1C;  // Enter
    case 9: return 0xA5;   // Tab
    case 127:
    case 8: return 0x0E;  // Backspace
    default: return 0;
    }
}

bool utf8_console()
{
    static const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    return utf8;
}

// The length of the UTF-8 sequence that a byte begins; 1 for a byte that
// begins none.
size_t utf8_length(uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

// How many bytes at `from` make one character as the console encodes it,
// waiting briefly for the rest of it; 0 when what came is no whole character.
size_t character_at(size_t from)
{
    const size_t length = utf8_console() ? utf8_length(raw[from]) : 1;
    for (size_t k = 1; k < length; ++k) {
        if (raw.size() <= from + k && !more_within_a_keystroke(from + k))
            return 0;
        if ((raw[from + k] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// The character's byte in code page 437, the show's character set, or -1.
int cp437_of(size_t from, size_t length)
{
    if (length == 1)
        return raw[from];
    static iconv_t cd = iconv_open("CP437", nl_langinfo(CODESET));
    if (cd == iconv_t(-1))
        return -1;
    char in[4], out[4];
    for (size_t k = 0; k < length; ++k)
        in[k] = char(raw[from + k]);
    char* ip = in;
    char* op = out;
    size_t in_left = length, out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &in_left, &op, &out_left) == size_t(-1) || sizeof out - out_left != 1)
        return -1;
    return uint8_t(out[0]);
}

// A key that is not Esc: one byte, or one character of several bytes that
// comes out as its byte in code page 437, as the keyboard on DOS gave it.
void decode_character()
{
    const size_t length = character_at(0);
    if (length <= 1) {
        const uint8_t b = raw.front();
        raw.pop_front();
        push_key(b == 127 ? 8 : b);  // the Backspace key sends DEL; DOS gave 8
        return;
    }
    const int c = cp437_of(0, length);
    raw.erase(raw.begin(), raw.begin() + long(length));
    if (c >= 0)
        push_key(uint8_t(c));
    else
        push_code(0, 0);  // a character DOS could not type; still a keystroke
}

// CSI (ESC [) or SS3 (ESC O) from the front of raw, up to its final byte.
void decode_sequence()
{
    const uint8_t intro = raw[1];
    size_t i = 2;
    for (;; ++i) {
        if (i >= raw.size() && !more_within_a_keystroke(i)) {
            // Cut off: what came is one keystroke that DOS had no code for.
            raw.erase(raw.begin(), raw.begin() + long(i));
            push_code(0, 0);
            return;
        }
        const uint8_t c = raw[i];
        if (intro == '[' && i == 2 && c == '[')
            continue;  // the Linux console's F1-F5: ESC [ [ A-E
        if (c >= 0x40 && c <= 0x7E)
            break;
        if (c < 0x20 || c > 0x3F) {
            // Not a byte a sequence holds: the sequence ends before it.
            raw.erase(raw.begin(), raw.begin() + long(i));
            push_code(0, 0);
            return;
        }
    }
    int param = 0;
    bool first = true;
    for (size_t k = 2; k < i; ++k) {
        uint8_t c = raw[k];
        if (c == ';')
            first = false;  // modifiers (Shift, Ctrl, Alt) do not change the DOS key
        else if (first && c >= '0' && c <= '9')
            param = param * 10 + (c - '0');
    }
    const uint8_t final_byte = raw[i];
    const bool linux_f = intro == '[' && i >= 3 && raw[2] == '[';
    raw.erase(raw.begin(), raw.begin() + long(i) + 1);
    uint8_t lead = 0, scan = 0;
    if (linux_f && final_byte >= 'A' && final_byte <= 'E')
        push_code(0, uint8_t(scan_f1 + (final_byte - 'A')));
    else if (map_sequence(intro == 'O', param, final_byte, lead, scan))
        push_code(lead, scan);
    else
        push_code(0, 0);  // a key DOS had no code for; still a keystroke
}

// Esc alone (nothing follows within a keystroke's time), the start of a
// sequence, or Alt and a key: a terminal sends Alt+x as Esc and x together.
void decode_escape()
{
    if (!more_within_a_keystroke(1)) {
        raw.pop_front();
        push_key(27);
        return;
    }
    const uint8_t next = raw[1];
    if (next == '[' || next == 'O') {
        if (more_within_a_keystroke(2)) {
            decode_sequence();
            return;
        }
    } else if (next == 27) {
        // Alt with a cursor or function key counts as that key; Esc twice is
        // Esc twice.
        raw.pop_front();
        if (more_within_a_keystroke(1) && (raw[1] == '[' || raw[1] == 'O'))
            decode_escape();
        else
            push_key(27);
        return;
    } else if (const size_t length = character_at(1); length > 1) {
        raw.erase(raw.begin(), raw.begin() + 1 + long(length));
        push_code(0, 0);  // Alt and a letter beyond ASCII: DOS had no code for it
        return;
    }
    raw.erase(raw.begin(), raw.begin() + 2);
    push_code(0, alt_code(next));
}

}  // namespace

// A keystroke from the front of `raw`.
bool keys_decode_one()
{
    if (raw.empty())
        return false;
    if (raw.front() == 27)
        decode_escape();
    else
        decode_character();
    return true;
}

void keys_read(bool wait) { fill_raw(wait ? -1 : 0); }

bool keys_undecoded() { return !raw.empty(); }

bool host_input_waiting()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}
