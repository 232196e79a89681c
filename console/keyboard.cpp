// getch and kbhit over a terminal. A terminal sends cursor and function keys
// as escape sequences; the show expects DOS codes, a lead byte and a scan
// code, so each sequence is turned into those two bytes here.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>

#include "console.h"
#include "console_internal.h"

namespace {

// How long an Esc waits for the rest of an escape sequence before it counts
// as the Esc key alone.
constexpr int escape_wait_ms = 40;

struct key_byte {
    uint8_t value;
    bool second;  // the scan code of a two-byte code: not a keystroke of its own
};

std::deque<uint8_t> raw;    // bytes read from the terminal, not yet decoded
std::deque<key_byte> keys;  // decoded DOS bytes, not yet taken
bool input_ended = false;   // end of input, or the terminal went away

void push_key(uint8_t b) { keys.push_back({b, false}); }
void push_code(uint8_t lead, uint8_t scan)
{
    keys.push_back({lead, false});
    keys.push_back({scan, true});
}

// Reads what the terminal has, waiting up to timeout_ms (-1: for ever) for
// the first byte. False when nothing came.
bool fill_raw(int timeout_ms)
{
    if (input_ended)
        return false;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {console_wake_fd(), POLLIN, 0}};
    int n = poll(fds, console_wake_fd() >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0)
        return false;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        return false;
    uint8_t buf[256];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got > 0) {
        raw.insert(raw.end(), buf, buf + got);
        return true;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN))
        input_ended = true;
    return false;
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

// Decodes one keystroke from the front of `raw`. With `wait`, an Esc alone
// waits briefly for the rest of a sequence; without, an incomplete sequence
// is left for later. True when a keystroke was decoded.
bool decode_one(bool wait)
{
    if (raw.empty())
        return false;
    uint8_t b = raw.front();
    if (b != 27) {
        raw.pop_front();
        push_key(b == 127 ? 8 : b);  // the Backspace key sends DEL; DOS gave 8
        return true;
    }
    // Esc: alone, or the start of CSI (ESC [) or SS3 (ESC O).
    if (raw.size() < 2 && wait)
        fill_raw(escape_wait_ms);
    if (raw.size() < 2) {
        if (!wait && !input_ended)
            return false;
        raw.pop_front();
        push_key(27);
        return true;
    }
    uint8_t intro = raw[1];
    if (intro != '[' && intro != 'O') {
        raw.pop_front();
        push_key(27);
        return true;
    }
    // Collect the sequence up to its final byte (0x40-0x7E).
    size_t i = 2;
    for (;;) {
        while (i >= raw.size()) {
            if (!wait || !fill_raw(escape_wait_ms)) {
                if (!wait && !input_ended)
                    return false;
                // A cut-off sequence: the Esc counts alone, the rest as typed.
                raw.pop_front();
                push_key(27);
                return true;
            }
        }
        uint8_t c = raw[i];
        if (c >= 0x40 && c <= 0x7E && !(intro == '[' && i == 2 && c == '[')) {
            break;
        }
        ++i;
    }
    int param = 0;
    bool first = true;
    for (size_t k = 2; k < i; ++k) {
        uint8_t c = raw[k];
        if (c == ';')
            first = false;  // modifiers (Shift, Ctrl) do not change the DOS key
        else if (first && c >= '0' && c <= '9')
            param = param * 10 + (c - '0');
    }
    uint8_t final_byte = raw[i];
    // The Linux console sends F1-F5 as ESC [ [ A-E.
    bool linux_f = intro == '[' && i >= 3 && raw[2] == '[';
    raw.erase(raw.begin(), raw.begin() + long(i) + 1);
    uint8_t lead = 0, scan = 0;
    if (linux_f && final_byte >= 'A' && final_byte <= 'E')
        push_code(0, uint8_t(scan_f1 + (final_byte - 'A')));
    else if (map_sequence(intro == 'O', param, final_byte, lead, scan))
        push_code(lead, scan);
    else
        push_code(0, 0);  // a key DOS had no code for; still a keystroke
    return true;
}

bool keystroke_queued()
{
    for (const key_byte& k : keys)
        if (!k.second)
            return true;
    return false;
}

}  // namespace

int getch()
{
    for (;;) {
        if (!keys.empty()) {
            uint8_t b = keys.front().value;
            keys.pop_front();
            return b;
        }
        if (console_stop_signal())
            return 27;
        if (decode_one(true))
            continue;
        if (input_ended)
            return 27;  // nobody can type any more: as if Esc was pressed
        fill_raw(-1);
    }
}

int kbhit()
{
    if (console_stop_signal())
        return 1;
    if (keystroke_queued())
        return 1;
    fill_raw(0);
    if (!raw.empty() || input_ended)
        return 1;
    if (console_window_keys() && console_window_key_waiting())
        return 1;
    return 0;
}
