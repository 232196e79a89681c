// The music unpacker: turns the LZW-packed music file into temp.xm.
#pragma once

// Decodes the file `packed_name` into "temp.xm" in the working folder and
// returns with temp.xm written and closed. On any failure it ends the process
// itself, with temp.xm removed:
//   3  out of memory while setting up the string table (no message)
//   4  a code that cannot be decoded ("--[ Error !! Loading aborted...")
//   5  a code past the full string table (the same message)
//   6  the packed file cannot be opened or read
//   7  temp.xm cannot be created or written
void unpack_music(const char* packed_name);
