// Tells, from a capture of the show's window, which scene of the script is
// on the screen: each scene's key picture is rendered under its palette from
// the datafile and compared at a few hundred sample points.
#pragma once

#include <string>
#include <vector>

#include "harness.h"
#include "window_grab.h"

namespace harness {

struct scene {
    const char* name;
    int picture;  // the key picture (datafile object number)
    int palette;  // the palette it is shown under
    int x, y;     // where it stands on the screen
};

// The scenes in the order of the script.
const std::vector<scene>& script_scenes();

class scene_watch {
public:
    // Loads the datafile at `datafile` (a standalone .dat).
    explicit scene_watch(const std::string& datafile);
    ~scene_watch();
    bool ok() const { return data_ != nullptr; }

    // The index into script_scenes() of the scene whose key picture the
    // capture shows at full brightness, or -1.
    int which(const image& capture) const;

    // The picture `object` rendered under `palette`, as the screen shows it.
    image render(int object, int palette) const;

private:
    void* data_ = nullptr;
};

}  // namespace harness
