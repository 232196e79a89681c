// compose_music OUT.xm: writes the show's module.
#include "score.h"
#include "tool_io.h"
#include "xm.h"

#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        tool_io::error("compose_music", "usage: compose_music OUT.xm");
        return 2;
    }
    try {
        // The module is complete in memory before OUT is touched, so an exception, such as for a
        // lead bar of 15 tokens, leaves the old file as it was.
        const std::vector<uint8_t> bytes = xm::write(score::compose());
        std::string why;
        if (!tool_io::write_whole(argv[1], bytes, why)) {
            // Passed through %s, since a path in the message may contain percent signs.
            tool_io::error("compose_music", "%s", why.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        tool_io::error("compose_music", "%s", e.what());
        return 1;
    }
    return 0;
}
