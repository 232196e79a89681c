// The process's exit codes, each named once. They live beside the unpacker,
// the lowest part that ends the process, so that it and the show share them
// without the unpacker knowing the show. The README lists them for users.
#pragma once

enum exit_code {
    exit_orderly = 0,            // Esc at the prompt, a key in the show, the last cue
    exit_no_memory = 3,          // the unpacker's string table could not be set up
    exit_bad_code = 4,           // variv.dat holds a code that cannot be decoded
    exit_code_past_table = 5,    // variv.dat holds a code past the full string table
    exit_packed_unreadable = 6,  // variv.dat cannot be opened or read
    exit_module_unwritable = 7,  // temp.xm cannot be created or written whole
    exit_module_unusable = 8,    // temp.xm could not be loaded as a module
    exit_datafile_unusable = 9,  // the executable's datafile is missing or damaged
    exit_no_graphics = 10,       // the 640x480 graphics mode could not be set
    exit_no_playback = 11,       // the music or its frame timer could not be started
    exit_display_lost = 12,      // the X display went away or stopped answering
    exit_folder_busy = 13,       // another show runs in the working folder
    exit_module_too_large = 14,  // temp.xm would pass its size bound
    exit_signal_base = 128,      // stopped in order by signal n: 128 + n
};
