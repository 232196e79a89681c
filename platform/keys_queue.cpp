// The keys as the show takes them, one DOS byte at a time, over what the
// host's key file has read and decoded.
#include "keys_queue.h"

#include <deque>

#include "host_process.h"
#include "host_terminal.h"

namespace {

struct key_byte {
    uint8_t value;
    bool second;  // the scan code of a two-byte code: not a keystroke of its own
};

std::deque<key_byte> keys;  // decoded DOS bytes, not yet taken
bool input_ended = false;

bool keystroke_queued()
{
    for (const key_byte& k : keys)
        if (!k.second)
            return true;
    return false;
}

}  // namespace

void push_key(uint8_t b) { keys.push_back({b, false}); }
void push_code(uint8_t lead, uint8_t scan)
{
    keys.push_back({lead, false});
    keys.push_back({scan, true});
}

void keys_note_end() { input_ended = true; }
bool keys_ended() { return input_ended; }

int host_getch()
{
    for (;;) {
        if (!keys.empty()) {
            uint8_t b = keys.front().value;
            keys.pop_front();
            return b;
        }
        if (host_stop_signal())
            return 27;
        if (keys_decode_one())
            continue;
        if (input_ended)
            return 27;  // nobody can type any more: as if Esc was pressed
        keys_read(true);
    }
}

bool host_kbhit()
{
    if (host_stop_signal() || keystroke_queued())
        return true;
    keys_read(false);
    return keystroke_queued() || keys_undecoded() || input_ended;
}

bool host_wait_key()
{
    for (;;) {
        if (!keys.empty() || keys_undecoded() || input_ended || host_stop_signal())
            return true;
        if (host_take_redraw())
            return false;
        keys_read(true);
    }
}
