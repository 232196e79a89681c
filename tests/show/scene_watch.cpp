/*
 * Recognises which scene of the show a captured window is showing, by comparing it with the
 * pictures in the show's datafile. The constructor loads that datafile, and each picture's pixels
 * are turned into colours through the palette paired with it in the scene table. watch_show polls
 * captures through this matching until the process exits or the time runs out, and gathers the
 * scenes in the order seen. Scenes travel between these functions as indices into the one table.
 */
#include "scene_watch.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>

#include "data.h"

namespace harness {

// The position in this list is the scene's number, which callers use to index it again, so
// reordering entries renumbers the scenes.
const std::vector<scene>& script_scenes()
{
    static const std::vector<scene> scenes = {
        {"opening", KUVA9, PALKUVA9, 0, 0},           {"text page", TXTTAUSTA, PALTXT01, 0, 0},
        {"credits", CRED00, PALCRED, 0, 0},           {"group logo", LOGO01, PALLOGO01, 0, 0},
        {"presents", TALMOLOGO, PALTALMOL, 0, 0},     {"title", DEMOLOGO, PALDEMOL, 0, 0},
        {"greetings", TERKKUJA00, PALTERKKUJA, 0, 0}, {"series one", HIPPI00, PALHIPPI, 0, 0},
        {"series two", HIPPI000, PALHIPPI2, 0, 0},    {"closing", LOPPUKUVA, PALLOPPUKUVA, 0, 0},
    };
    return scenes;
}

namespace {

DATAFILE* as_data(void* p) { return static_cast<DATAFILE*>(p); }

rgb colour(const RGB& c)
{
    // Allegro's palette components run from 0 to 63; 63 becomes 255 and 32 becomes 129.
    auto scale = [](int v) { return uint8_t(v * 255 / 63); };
    return {scale(c.r), scale(c.g), scale(c.b)};
}

// A palette step is about 4 here, so a channel three steps off (0 against 12) still matches and
// four steps off (16) does not.
bool close_to(rgb a, rgb b)
{
    auto d = [](int u, int v) { return std::abs(u - v) <= 12; };
    return d(a.r, b.r) && d(a.g, b.g) && d(a.b, b.b);
}

}  // namespace

scene_watch::scene_watch(const std::string& datafile)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        return;
    // Set before loading so that the pictures stay 8-bit: the pixel bytes are used as palette
    // indices later.
    set_color_conversion(COLORCONV_NONE);
    data_ = load_datafile(datafile.c_str());
}

scene_watch::~scene_watch()
{
    if (data_)
        unload_datafile(as_data(data_));
}

image scene_watch::render(int object, int palette) const
{
    image out;
    BITMAP* b = static_cast<BITMAP*>(as_data(data_)[object].dat);
    const RGB* pal = static_cast<const RGB*>(as_data(data_)[palette].dat);
    out.width = b->w;
    out.height = b->h;
    out.pixels.reserve(size_t(b->w) * size_t(b->h));
    for (int y = 0; y < b->h; ++y)
        for (int x = 0; x < b->w; ++x)
            out.pixels.push_back(colour(pal[b->line[y][x]]));
    return out;
}

int scene_watch::which(const image& window) const
{
    const image capture = show_area(window);
    if (!data_ || capture.width != 640)
        return -1;
    const auto& scenes = script_scenes();
    for (size_t s = 0; s < scenes.size(); ++s) {
        BITMAP* b = static_cast<BITMAP*>(as_data(data_)[scenes[s].picture].dat);
        const RGB* pal = static_cast<const RGB*>(as_data(data_)[scenes[s].palette].dat);
        // A fixed scatter of sample points over the picture; nearly all must match.
        int tested = 0, matched = 0;
        for (int i = 0; i < 400; ++i) {
            int x = (i * 7919) % b->w, y = (i * 104729 / 7 + i * 13) % b->h;
            rgb want = colour(pal[b->line[y][x]]);
            ++tested;
            if (close_to(capture.at(scenes[s].x + x, scenes[s].y + y), want))
                ++matched;
        }
        // With 400 samples, 388 must match; the first scene in the table to reach that wins.
        if (matched * 100 >= tested * 97)
            return int(s);
    }
    return -1;
}

watched_show watch_show(const scene_watch& watch, const std::function<image()>& capture, pty_process& p,
                        std::chrono::seconds limit)
{
    watched_show w;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
        const int s = watch.which(capture());
        // Unrecognised frames are skipped, so a scene seen again after them is not repeated, but
        // one that returns after a different scene is.
        if (s >= 0 && (w.scenes.empty() || w.scenes.back() != s))
            w.scenes.push_back(s);
        // This wait also paces the captures; if the limit ends the loop, the code stays empty.
        w.code = p.wait_exit(100ms);
        if (w.code)
            break;
    }
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return w;
}

std::string watched_show::names() const
{
    std::string n;
    for (int s : scenes)
        n += std::string(script_scenes()[size_t(s)].name) + ", ";
    return n;
}

std::vector<int> every_scene()
{
    std::vector<int> all;
    for (size_t i = 0; i < script_scenes().size(); ++i)
        all.push_back(int(i));
    return all;
}

}  // namespace harness
