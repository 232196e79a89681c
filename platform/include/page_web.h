// What the page's script (host_web.js) offers the program's host files, and
// the host's own pieces that the page's terminal puts in place at the
// program's first call.
#pragma once

#include <cstdint>

// Every wait of the program goes through the page's clock (clock_web.cpp).
void page_clock_install();
// allegro_init finds the page's own system driver (system_web.cpp).
void page_allegro_system_install();

extern "C" {
// Sleeps until the page has news (a key, a frame, the page closing) or
// timeout_ms pass (-1: none), the browser running meanwhile. 1 when no sleep
// is possible here (inside a callback that runs while the program sleeps).
int web_wait(double timeout_ms);

int web_key_count();
int web_keystrokes();
int web_key_take();
int web_closing();

void web_screen_mode(int on);
void web_frames(int on);

// The frame callbacks' rate in milli-hertz over `frames` frames, 0 without frames.
uint32_t web_measure_frames(int frames);
}
