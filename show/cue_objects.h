// What the datafile must hold for the cues: every object a cue draws or fades
// to, of the kind and size the cue expects, and the flash's three pictures.
// The show refuses a datafile without them before it draws anything.
#pragma once

struct DATAFILE;

// True when `data` (a loaded datafile, ended by DAT_END) holds all of them.
bool datafile_holds_the_cues(const DATAFILE* data);
