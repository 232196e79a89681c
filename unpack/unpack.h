// The music unpacker: turns the LZW-packed music file into temp.xm.
#pragma once

// The largest temp.xm that the unpacker writes: 256 MiB. Real modules hold a
// few MiB at most (the show's own 0.23 MiB), so a packed file that expands
// past this is not music, and the bound keeps it from filling the disk.
inline constexpr unsigned long long module_size_bound = 256ull << 20;

// Decodes the file `packed_name` into "temp.xm" in the working folder and
// returns with temp.xm written and closed. On any failure it ends the process
// itself, with temp.xm removed (only the temp.xm it made), with one of the
// codes exit_no_memory (no message), exit_bad_code and exit_code_past_table
// ("--[ Error !! Loading aborted..."), exit_packed_unreadable (variv.dat
// cannot be opened, or is no plain file), exit_module_unwritable,
// exit_folder_busy (another process unpacks or shows in this folder: temp.xm
// is left alone) or exit_module_too_large (exit_codes.h); each but the first
// with one "--[ " line.
void unpack_music(const char* packed_name);

// Set by the show: called once per block of the module written (about every
// MiB), so that a stop signal during a long unpacking is seen. It may end the
// process; the unpacker holds nothing that the process end does not release.
extern void (*unpack_stop_check)();
