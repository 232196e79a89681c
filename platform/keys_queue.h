// The queue of DOS bytes that a host's key file fills and host_getch empties.
// The host's file reads its input and decodes it into the queue; the waits
// for a key over it are the same on every host, in keys_queue.cpp.
#pragma once

#include <cstdint>

// A keystroke of one byte.
void push_key(uint8_t b);
// A keystroke of two bytes: a lead byte and a scan code.
void push_code(uint8_t lead, uint8_t scan);

// Nobody can type any more: input ended, or the terminal went away.
void keys_note_end();
bool keys_ended();

// The host's part. Reads what the input has; with `wait`, waits for it, or
// for a signal that wakes the wait.
void keys_read(bool wait);
// Decodes one keystroke from what was read but not yet decoded, waiting
// briefly for the rest of one that came in part; true when one was.
bool keys_decode_one();
// True when input was read that is not yet decoded.
bool keys_undecoded();
