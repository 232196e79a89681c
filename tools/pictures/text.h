// Text set with FreeType from the DejaVu fonts, as coverage masks that the
// scenes paint with gradients, outlines and drop shadows.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace pictures {

// Anti-aliased coverage, 0..1, of one line of text with a margin of `pad`
// pixels all round; the baseline lies `baseline` rows from the top.
struct mask {
    int w = 0, h = 0, baseline = 0, pad = 0, advance = 0;
    std::vector<float> a;
    float at(int x, int y) const
    {
        return x < 0 || y < 0 || x >= w || y >= h ? 0.f : a[size_t(y) * size_t(w) + size_t(x)];
    }
};

class fonts {
public:
    explicit fonts(std::string dir);  // the folder holding DejaVuSans.ttf and its kin
    ~fonts();
    fonts(const fonts&) = delete;
    fonts& operator=(const fonts&) = delete;

    mask line(std::string_view file, int pixels, std::string_view utf8, int pad = 10);

private:
    FT_Face face(std::string_view file);
    std::string dir_;
    FT_Library lib_ = nullptr;
    std::map<std::string, FT_Face, std::less<>> faces_;
};

struct text_style {
    rgb top{1, 1, 1}, bottom{1, 1, 1};  // fill, as a vertical gradient over the glyphs
    rgb shadow{0, 0, 0};
    float shadow_alpha = 0.65f;
    int shadow_dx = 3, shadow_dy = 3, shadow_blur = 2;
    rgb outline{0, 0, 0};
    float outline_alpha = 0;
    int outline_width = 1;
    float weight = 12;  // palette weight of the text's pixels: edges keep their ramp
};

enum class align {
    left,
    centre,
    right
};

// Paints a line so that its baseline is at canvas row `baseline` and its
// anchor (left edge, centre or right edge of the ink's advance) at column x.
void draw_text(canvas& c, const mask& m, int x, int baseline, align a, const text_style& s);

// Shorthand: set and paint in one go.
void write(canvas& c, fonts& f, std::string_view file, int pixels, std::string_view text, int x, int baseline,
           align a, const text_style& s);

}  // namespace pictures
