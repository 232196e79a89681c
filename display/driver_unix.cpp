// The driver in Allegro's Unix system: registered at run time, before the
// library's own, and its background thread held off while the driver runs.
#include <allegro.h>
#include <allegro/platform/aintunix.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "display_internal.h"
#include "host_wayland.h"

namespace dsp {

// Allegro's agnostic system (the show without an X server) already lists the
// driver, and has no list of the Unix systems' own to put it in.
void driver_register(GFX_DRIVER* driver)
{
    if (system_driver && system_driver->id != SYSTEM_NONE)
        _unix_register_gfx_driver(driver->id, driver, TRUE, TRUE);
}

// Allegro's background thread wakes a thousand times a second to run its X
// input and timer handlers, which this driver has no use for: it waits,
// without waking, while Allegro's "interrupts" are held off.
void driver_hold_background(bool hold)
{
    if (!_unix_bg_man)  // the agnostic system has no background thread
        return;
    if (hold)
        _unix_bg_man->disable_interrupts();
    else
        _unix_bg_man->enable_interrupts();
}

}  // namespace dsp

bool display_allegro_without_x(std::string* why)
{
    // SDL's Wayland video crashes while it starts on a compositor without a
    // seat: the show looks first, with a connection of its own.
    if (!host_wayland_ready(why))
        return false;
    // Allegro's agnostic system knows no graphics driver and no executable:
    // it is given this driver as its only one, and Allegro's own way of
    // finding the executable, which the datafile appended to it needs.
    static _DRIVER_INFO own_driver_only[] = {{int(dsp::driver_record()->id), dsp::driver_record(), TRUE},
                                             {0, nullptr, FALSE}};
    system_none.gfx_drivers = [] { return own_driver_only; };
    system_none.get_executable_name = _unix_get_executable_name;
    if (install_allegro(SYSTEM_NONE, &errno, atexit) == 0)
        return true;
    *why = std::string("Allegro's system without a display server did not start: ") + allegro_error;
    return false;
}
