// A contact sheet: every picture of the datafile at half size, under the
// palette it is shown under, with its name.
#pragma once

#include <string>

#include "picture_set.h"
#include "text.h"

namespace pictures {

// Each is written whole or not at all; false with the reason in `why`.
bool write_contact_sheet(const std::string& path, const picture_set& set, fonts& f, std::string& why);

// One picture at full size under its palette (for a close look).
bool write_picture_png(const std::string& path, const indexed& pic, const palette& pal, std::string& why);

}  // namespace pictures
