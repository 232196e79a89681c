// mkheader OUT.h: the datafile's object numbers by name, in the form Allegro's
// grabber writes them, from the catalogue, so that the header and the
// datafile can never disagree.
#include <cstdio>
#include <string>

#include "catalogue.h"
#include "tool_io.h"

namespace {

const char* tag(catalogue::kind k)
{
    switch (k) {
    case catalogue::kind::bitmap: return "BMP ";
    case catalogue::kind::palette: return "PAL ";
    case catalogue::kind::info: return "info";
    }
    return "????";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        tool_io::error("mkheader", "usage: mkheader OUT.h");
        return 2;
    }
    std::string h = "/* Object numbers of the show datafile (show.dat), by name, in stored order.\n"
                    "   Written by mkheader from the catalogue at build time: do not edit. */\n"
                    "#ifndef SHOW_DATA_H\n"
                    "#define SHOW_DATA_H\n\n";
    int number = 0;
    for (const catalogue::entry& e : catalogue::entries()) {
        char line[96];
        std::snprintf(line, sizeof line, "#define %-32s %-8d /* %s */\n", std::string(e.name).c_str(),
                      number++, tag(e.type));
        h += line;
    }
    h += "\n#endif\n";
    std::string why;
    if (!tool_io::write_whole(argv[1], h, why)) {
        tool_io::error("mkheader", "%s", why.c_str());
        return 1;
    }
    return 0;
}
