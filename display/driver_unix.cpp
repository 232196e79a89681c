// The driver in Allegro's Unix system: registered at run time, before the
// library's own, and its background thread held off while the driver runs.
#include <allegro.h>
#include <allegro/platform/aintunix.h>

#include "display_internal.h"

namespace dsp {

void driver_register(GFX_DRIVER* driver) { _unix_register_gfx_driver(driver->id, driver, TRUE, TRUE); }

// Allegro's background thread wakes a thousand times a second to run its X
// input and timer handlers, which this driver has no use for: it waits,
// without waking, while Allegro's "interrupts" are held off.
void driver_hold_background(bool hold)
{
    if (hold)
        _unix_bg_man->disable_interrupts();
    else
        _unix_bg_man->enable_interrupts();
}

}  // namespace dsp
