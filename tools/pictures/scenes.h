// The show's own pictures, painted scene by scene.
#pragma once

#include <map>
#include <string>

#include "canvas.h"
#include "text.h"

namespace pictures {

// Every bitmap of the catalogue, by name, painted in RGB at its screen place.
std::map<std::string, canvas> paint_scenes(fonts& f);

}  // namespace pictures
