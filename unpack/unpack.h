// The music unpacker: turns the LZW-packed music file into temp.xm.
#pragma once

// Decodes the file `packed_name` into "temp.xm" in the working folder and
// returns with temp.xm written and closed. On any failure it ends the process
// itself, with temp.xm removed, with one of the codes exit_no_memory (no
// message), exit_bad_code and exit_code_past_table ("--[ Error !! Loading
// aborted..."), exit_packed_unreadable or exit_module_unwritable
// (exit_codes.h).
void unpack_music(const char* packed_name);
