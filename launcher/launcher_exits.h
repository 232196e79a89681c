// The launcher's own exit codes; every other code it ends with is the
// show's (unpack/exit_codes.h). None of them is one of the show's, but for
// 10, which means the same: no display. The manual page lists them.
#pragma once

enum launcher_exit {
    exit_usage = 2,            // a wrong command line
    exit_no_display = 10,      // neither DISPLAY nor WAYLAND_DISPLAY names a display that answers
    exit_no_folder = 20,       // no place takes the private folder, or the music cannot be written there
    exit_broken_install = 21,  // the installed show or variv.dat is missing or damaged
    exit_folder_lost = 22,     // the private folder was removed while the show ran
};
