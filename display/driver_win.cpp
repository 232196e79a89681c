// The driver in Allegro's Windows system. A static Allegro has no call that
// registers a driver at run time; its list of graphics drivers is an array
// that a program may define for itself, and this one puts the show's screen
// first, with Allegro's DirectX and GDI drivers behind it for a system where
// SDL's video cannot start.
#include <allegro.h>
#include <winalleg.h>

#include <string>

#include "display_internal.h"

BEGIN_GFX_DRIVER_LIST{int(dsp::driver_record()->id), dsp::driver_record(), TRUE},
    GFX_DRIVER_DIRECTX END_GFX_DRIVER_LIST

    namespace dsp
{

    void driver_register(GFX_DRIVER*) {}

    // Allegro's Windows system runs its input and timer work on threads of its
    // own that wait on events: nothing to hold off.
    void driver_hold_background(bool) {}

}  // namespace dsp

// Windows' Allegro system needs no display server: where allegro_init
// failed, there is nothing else to start.
bool display_allegro_without_x(std::string* why)
{
    *why = std::string("Allegro's Windows system did not start: ") + allegro_error;
    return false;
}
