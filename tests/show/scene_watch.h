// Tells, from a capture of the show's window, which scene of the script is
// on the screen: each scene's key picture is rendered under its palette from
// the datafile and compared at a few hundred sample points.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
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

// A show watched as it plays, from its window's captures, until it ends or
// `limit` passes: the scenes seen (each run of captures of one scene once),
// its exit code (none when it ran on) and how long it was watched.
struct watched_show {
    std::vector<int> scenes;
    std::optional<int> code;
    double seconds = 0;
    // The names of the scenes seen, for a failure's message.
    std::string names() const;
};
watched_show watch_show(const scene_watch& watch, const std::function<image()>& capture, pty_process& p,
                        std::chrono::seconds limit = std::chrono::seconds(240));

// Every scene of the script in order: what a whole show shows.
std::vector<int> every_scene();

}  // namespace harness
