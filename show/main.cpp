// The show: start-up, one beat per display frame until a key or the last
// cue, then shutdown. Command-line arguments are not read.
#include <allegro.h>

#include <cstdio>

#include "beat.h"
#include "console.h"
#include "show.h"

int main()
{
    console_open();
    std::setbuf(stdout, nullptr);
    textmode(3);
    snd_startup();
    snd_config();
    prepare_show();
    enter_graphics();
    start_music();
    for (;;) {
        next_frame();
        opening_cues();
        slide_cues();
        if (kbhit())
            break;
    }
    shut_down();
}
END_OF_MAIN()
