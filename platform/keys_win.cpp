// The keys of the Windows console, read one event at a time with
// ReadConsoleInput and turned into the codes the keyboard gave on DOS: one
// byte for a character (in code page 437), a lead byte and a scan code for
// cursor and function keys and for Alt and a key. Where standard input is
// no console (a pipe or a file), its bytes are the keys as they come.
#include <windows.h>

#include <cstdint>

#include "host_process.h"
#include "host_terminal.h"
#include "keys_queue.h"
#include "terminal_win.h"

namespace {

struct special_key {
    WORD virtual_key;
    uint8_t lead, scan;
};

constexpr special_key special_keys[] = {
    {VK_UP, 0xE0, scan_up},         {VK_DOWN, 0xE0, scan_down},      {VK_LEFT, 0xE0, scan_left},
    {VK_RIGHT, 0xE0, scan_right},   {VK_HOME, 0xE0, scan_home},      {VK_END, 0xE0, scan_end},
    {VK_PRIOR, 0xE0, scan_page_up}, {VK_NEXT, 0xE0, scan_page_down}, {VK_INSERT, 0xE0, scan_insert},
    {VK_DELETE, 0xE0, scan_delete}, {VK_F11, 0xE0, scan_f11},        {VK_F12, 0xE0, scan_f12},
};

const special_key* special_of(WORD vk)
{
    for (const special_key& s : special_keys)
        if (s.virtual_key == vk)
            return &s;
    return nullptr;
}

bool is_function_key(WORD vk) { return vk >= VK_F1 && vk <= VK_F10; }

// The character's byte in code page 437, or -1 where it has none.
int cp437_of(wchar_t c)
{
    char out = 0;
    BOOL lossy = FALSE;
    if (WideCharToMultiByte(437, WC_NO_BEST_FIT_CHARS, &c, 1, &out, 1, nullptr, &lossy) != 1 || lossy)
        return -1;
    return uint8_t(out);
}

// What DOS gave for Alt and a key: a lead byte 0 and the key's scan code
// for letters and most keys, its own codes for the top row of digits.
uint8_t alt_code(WORD scan)
{
    if (scan >= 0x02 && scan <= 0x0D)  // 1 to 0, - and =
        return uint8_t(0x76 + scan);
    return uint8_t(scan);
}

// A key event as what DOS gave. The keys that only change others (Shift,
// Ctrl, Alt, the locks) give nothing of their own.
void decode(const KEY_EVENT_RECORD& k)
{
    if (!k.bKeyDown)
        return;
    const bool alt = k.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
    const bool ctrl = k.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
    const wchar_t c = k.uChar.UnicodeChar;
    for (WORD n = 0; n < (k.wRepeatCount ? k.wRepeatCount : 1); ++n) {
        if (const special_key* s = special_of(k.wVirtualKeyCode))
            push_code(s->lead, s->scan);
        else if (is_function_key(k.wVirtualKeyCode))
            push_code(0, uint8_t(scan_f1 + (k.wVirtualKeyCode - VK_F1)));
        else if (alt && !ctrl && k.wVirtualScanCode)
            push_code(0, alt_code(k.wVirtualScanCode));  // Ctrl with Alt is AltGr: a character
        else if (c == 0)
            return;
        else if (c < 0x80)
            push_key(uint8_t(c));
        else if (const int b = cp437_of(c); b >= 0)
            push_key(uint8_t(b));
        else
            push_code(0, 0);  // a character DOS could not type; still a keystroke
    }
}

// ---- standard input that is no console

HANDLE plain_input() { return GetStdHandle(STD_INPUT_HANDLE); }

// Bytes from a pipe or a file; false when none came. Waiting, it also wakes
// when the show is asked to stop.
bool fill_from_plain(bool wait)
{
    HANDLE in = plain_input();
    if (GetFileType(in) == FILE_TYPE_PIPE) {
        for (;;) {
            DWORD avail = 0;
            if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) {
                keys_note_end();  // its writer went away
                return false;
            }
            if (avail > 0)
                break;
            if (!wait || host_stop_signal())
                return false;
            WaitForSingleObject(terminal_stop_event(), 10);
        }
    }
    uint8_t buf[256];
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) {
        keys_note_end();
        return false;
    }
    for (DWORD k = 0; k < got; ++k)
        push_key(buf[k]);
    return true;
}

}  // namespace

// Reads what the console has; with `wait`, waits for it (or for a stop).
void keys_read(bool wait)
{
    if (keys_ended())
        return;
    HANDLE in = terminal_console_input();
    if (!in) {
        fill_from_plain(wait);
        return;
    }
    if (wait) {
        HANDLE both[2] = {in, terminal_stop_event()};
        if (WaitForMultipleObjects(both[1] ? 2 : 1, both, FALSE, INFINITE) != WAIT_OBJECT_0)
            return;
    }
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(in, &pending)) {
        keys_note_end();
        return;
    }
    if (pending == 0)
        return;
    INPUT_RECORD events[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(in, events, 64, &got)) {
        keys_note_end();
        return;
    }
    for (DWORD k = 0; k < got; ++k) {
        if (events[k].EventType == KEY_EVENT)
            decode(events[k].Event.KeyEvent);
        else if (events[k].EventType == WINDOW_BUFFER_SIZE_EVENT)
            terminal_note_redraw();
    }
}

// The console's keys are decoded as they are read.
bool keys_decode_one() { return false; }
bool keys_undecoded() { return false; }

bool host_input_waiting()
{
    HANDLE in = terminal_console_input();
    if (!in) {
        DWORD avail = 0;
        HANDLE p = plain_input();
        return GetFileType(p) != FILE_TYPE_PIPE || !PeekNamedPipe(p, nullptr, 0, nullptr, &avail, nullptr) ||
            avail > 0;
    }
    INPUT_RECORD events[64];
    DWORD got = 0;
    if (!PeekConsoleInputW(in, events, 64, &got))
        return true;
    for (DWORD k = 0; k < got; ++k)
        if (events[k].EventType == KEY_EVENT && events[k].Event.KeyEvent.bKeyDown)
            return true;
    return false;
}
