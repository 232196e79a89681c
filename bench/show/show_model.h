// What the show's screen should look like after each cue: the cue table's
// actions applied to the datafile's pictures, and for each cue the first
// state in which its effect can be seen and the state it leaves behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct rgb8 {
    uint8_t r, g, b;
};

// A whole 640 x 480 screen as the eye sees it.
using picture = std::vector<rgb8>;

enum class onset_kind {
    match,   // the screen takes on `target` where it differs from `before`
    depart,  // a fade: the screen leaves `before` where `area` marks it
    gone,    // the show's window closes (the last cue)
};

// One state of the screen that a cue passes through and that can be told
// from the state before it.
struct cue_stage {
    onset_kind kind = onset_kind::match;
    std::vector<uint32_t> points;  // pixel indices the test looks at
    picture target;                // for match
};

struct cue_look {
    int number = 0;  // 1-73, as in the cue table
    int position = 0, row = 0;
    bool fade = false;        // its first visible step is a fade's
    bool from_black = false;  // and that fade lights a black screen: its first steps stay black
    // For a fade from black: how many retraces after its first level the
    // first level that the onset test can see is due. The fade sets each
    // level for two retraces, and its first levels round to black.
    int visible_after_retraces = 0;
    bool ends = false;  // the last cue: the window closes
    // In order; the first is the onset. The X server may show a later one
    // without the earlier (a palette and a blit sent together).
    std::vector<cue_stage> stages;
    picture before, after;
};

// Loads the datafile and plays the cue table through on a model screen.
// Empty when the datafile cannot be read.
std::vector<cue_look> model_cues(const std::string& datafile);

// The colour of pixel `index` (y * 640 + x) of the show's screen in a capture.
using pixel_at = std::function<rgb8(uint32_t index)>;

// The first of the cue's stages that a capture shows, or -1.
int first_stage_shown(const cue_look& c, const pixel_at& at);

// A settled state, on a grid over the whole screen: close enough that the
// last steps of a fade do not pass for black.
bool shows_picture(const picture& want, const pixel_at& at);

// Tolerances for comparing a capture with the model.
inline bool near(rgb8 a, rgb8 b, int tol)
{
    auto d = [tol](int u, int v) { return u - v <= tol && v - u <= tol; };
    return d(a.r, b.r) && d(a.g, b.g) && d(a.b, b.b);
}

}  // namespace bench
