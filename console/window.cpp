// The show window's keyboard and its close button. On the show's own screen
// they come from the window's events, through the hook that start-up hands
// over; on Allegro's own X11 driver (where SDL's video could not start) from
// Allegro's keyboard, with the library's timer for the retrace that its fades
// are timed by.
#include <allegro.h>

#include <atomic>

#include "console.h"
#include "console_internal.h"
#include "host_process.h"

namespace {

std::atomic<bool> window_open{false};
std::atomic<bool> close_pressed{false};
bool (*screen_keys)() = nullptr;

void on_close_button() { close_pressed.store(true); }

}  // namespace

void console_window_opened(bool (*own_keys)())
{
    screen_keys = own_keys;
    if (!screen_keys) {
        // Under X11 the vertical retrace that fade_in and fade_out wait for is
        // simulated by the library's timer; without it a fade is over at once.
        install_timer();
        install_keyboard();
        set_close_button_callback(on_close_button);
        // Installing the keyboard and timer takes the stop signals again.
        host_catch_signals();
    }
    window_open.store(true);
}

void console_window_closing() { window_open.store(false); }

bool console_window_keys() { return window_open.load(); }

bool console_window_key_waiting()
{
    if (screen_keys)
        return screen_keys();
    return close_pressed.load() || keypressed();
}
