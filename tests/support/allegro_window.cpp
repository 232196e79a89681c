// A stand-in for the show's window in the harness's own tests: an Allegro 4
// graphics screen in a known colour with a marker, that reports the keys it
// reads and its close button on standard output.
#include <allegro.h>

#include <cstdio>

static volatile int close_pressed = 0;

static void on_close_button() { close_pressed = 1; }

int main()
{
    allegro_init();
    install_timer();
    if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0) {
        std::printf("no graphics: %s\n", allegro_error);
        return 2;
    }
    install_keyboard();
    set_close_button_callback(on_close_button);

    PALETTE pal;
    for (int i = 0; i < PAL_SIZE; ++i)
        pal[i].r = pal[i].g = pal[i].b = 0;
    pal[1].r = 63;  // full red background
    pal[2].b = 63;  // full blue marker
    set_palette(pal);
    clear_to_color(screen, 1);
    rectfill(screen, 100, 50, 119, 59, 2);
    std::printf("ready\n");
    std::fflush(stdout);

    while (!close_pressed) {
        if (keypressed()) {
            int k = readkey();
            std::printf("key %d %d\n", k >> 8, k & 0xff);
            std::fflush(stdout);
        }
        rest(5);
    }
    std::printf("close button\n");
    std::fflush(stdout);
    allegro_exit();
    return 0;
}
END_OF_MAIN()
