// The show window's keyboard, its close button, and the retrace that the
// graphics library's fades are timed by.
#include <allegro.h>

#include <atomic>

#include "console.h"
#include "console_internal.h"

namespace {

std::atomic<bool> window_open{false};
std::atomic<bool> close_pressed{false};

void on_close_button() { close_pressed.store(true); }

}  // namespace

void console_window_opened()
{
    // Under X11 the vertical retrace that fade_in and fade_out wait for is
    // simulated by the library's timer; without it a fade is over at once.
    install_timer();
    install_keyboard();
    set_close_button_callback(on_close_button);
    // Installing the keyboard and timer takes the stop signals again.
    console_catch_signals();
    window_open.store(true);
}

void console_window_closing() { window_open.store(false); }

bool console_window_keys() { return window_open.load(); }

bool console_window_key_waiting() { return close_pressed.load() || keypressed(); }
