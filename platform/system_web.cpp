// Allegro's system driver in the page. The library has none for a browser, so
// allegro_init would fail; this one stands first in its list, offers the
// show's own screen as the only graphics driver (display_install registers
// it), and stands in for the pieces a Unix system driver brings: the
// background manager (the page has no background thread: nothing runs in
// it) and the program's own name, under which the page stores the
// datafile that load_datafile("#") reads.
#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <cstring>

#include "page_web.h"

namespace {

// The page writes the datafile here, behind an empty program image.
constexpr char program_name[] = "/show/show";

int bg_nothing() { return 0; }
void bg_void() {}
int bg_func_nothing(bg_func) { return 0; }

struct bg_manager page_bg_manager = {
    0,  // not multi-threaded
    bg_nothing, bg_void, bg_func_nothing, bg_func_nothing, bg_void, bg_void, bg_nothing,
};

int page_init()
{
    _unix_bg_man = &page_bg_manager;
    _unix_driver_lists_init();
    return 0;
}

void page_exit()
{
    _unix_driver_lists_shutdown();
    _unix_bg_man = nullptr;
}

void page_executable_name(char* output, int size)
{
    if (size > 0) {
        std::strncpy(output, program_name, size_t(size) - 1);
        output[size - 1] = '\0';
    }
}

_DRIVER_INFO* page_gfx_drivers() { return _unix_gfx_driver_list; }

SYSTEM_DRIVER page_system = [] {
    SYSTEM_DRIVER d{};
    d.id = AL_ID('P', 'A', 'G', 'E');
    d.name = d.desc = empty_string;
    d.ascii_name = "Web page";
    d.init = page_init;
    d.exit = page_exit;
    d.get_executable_name = page_executable_name;
    d.gfx_drivers = page_gfx_drivers;
    return d;
}();

}  // namespace

// The library's own list holds only its agnostic driver, which cannot be
// autodetected: this one takes its place, and allegro_init finds it. (A
// program that never opens the page's terminal, a unit test, keeps the
// agnostic one.)
void page_allegro_system_install() { _system_driver_list[0] = {page_system.id, &page_system, TRUE}; }
