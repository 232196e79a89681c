// What the page's script (host_web.js) offers the program's host files.
#pragma once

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
unsigned web_measure_frames(int frames);
}
