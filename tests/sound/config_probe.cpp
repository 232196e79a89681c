// Runs the configuration screen alone: startup, the menu, then the settings
// in force and the next key waiting, one per line on stderr so that the screen stays as the menu left it.
#include <cstdio>

#include "console.h"
#include "sound.h"
#include "sound_info.h"

int main()
{
    console_open();
    snd_startup();
    const bool accepted = snd_config();
    const snd_settings_info s = snd_current_settings();
    // A key typed ahead of the menu's last one is left for whoever reads next.
    const int next = kbhit() ? getch() : -1;
    std::fprintf(stderr, "accepted: %d\ncard: %s\nquality: %s\nmode: %s\nnext key: %d\ndone\n",
                 accepted ? 1 : 0, s.card.c_str(), s.quality.c_str(), s.mode.c_str(), next);
    console_restore();
    return 0;
}
