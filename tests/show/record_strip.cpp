// Records a strip of frames from a real run of the show under Xvfb: the
// first full-brightness frame of each scene, as PNG files in the folder given.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "scene_watch.h"
#include "show_run.h"

using namespace harness;

int main(int argc, char** argv)
{
    const std::filesystem::path out = argc > 1 ? argv[1] : "strip";
    std::filesystem::create_directories(out);
    scene_watch watch(SHOW_BINARY_DIR "/assets/show.dat");
    if (!watch.ok()) {
        std::fprintf(stderr, "--[ cannot read the show's datafile\n");
        return 1;
    }
    show_run r;
    if (!r.to_prompt() || !r.start("\r")) {
        std::fprintf(stderr, "--[ the show did not start\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    int last = -1, saved = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(240)) {
        image frame = show_area(r.x.capture());
        int s = watch.which(frame);
        if (s >= 0 && s != last) {
            // A moment later the scene is settled (a caption or an insert may follow).
            char name[64];
            std::snprintf(name, sizeof name, "%02d-%s.png", s, script_scenes()[size_t(s)].name);
            std::string file = name;
            for (char& c : file)
                if (c == ' ')
                    c = '-';
            frame.write_png(out / file);
            std::printf("%6.1f s  %s\n",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                        file.c_str());
            last = s;
            ++saved;
        }
        if (r.p->wait_exit(100ms))
            break;
    }
    std::printf("%d frames in %s\n", saved, out.c_str());
    return saved == int(script_scenes().size()) ? 0 : 1;
}
