// Start-up in its fixed order, and the one way out that releases everything
// in its fixed order again.
#include <allegro.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <exception>
#include <thread>
#include <vector>

#include "beat.h"
#include "datafile_check.h"
#include "datafile_read.h"
#include "console.h"
#include "display.h"
#include "host_display.h"
#include "host_process.h"
#include "show.h"
#include "sound_retrace.h"
#include "time_source.h"
#include "unpack.h"
#include "unpack_files.h"

snd_module* show_module;
uint32_t play_handle;
DATAFILE* show_data;

namespace {

int stop_code = exit_orderly;
std::string stop_message;
std::atomic<bool> sound_closed{false};
std::atomic<bool> display_gone{false};

const char banner[] = "--[ Tasters show engine v1.0 - code by Loimu of Lakeside Pixels - 2026 ]--\n";
// Stored in code page 437, as it was on the screen it was written for.
const char closing_line[] = "Piru kun maistiaiset p\x84\x84siv\x84t loppumaan...\n";

// The graphics library's own words, where it has any.
std::string with_reason(const char* what, const char* advice)
{
    std::string line = what;
    if (allegro_error[0])
        line = line + " (" + allegro_error + ")";
    return line + advice;
}

void close_sound()
{
    if (!sound_closed.exchange(true))
        snd_close();
}

// Closing the sound system may still talk to the display (a frozen one never
// answers, a lost one calls the lost display's handler again): it gets a
// moment on a thread of its own, not a promise.
void close_sound_within(int64_t limit_ns)
{
    static std::atomic<bool> closed{false};
    try {
        std::thread([] {
            close_sound();
            closed.store(true);
        }).detach();
    } catch (const std::exception&) {
        return;  // no room for a thread: the process exit stops the sound
    }
    // Real time: a virtual clock would not run on while nobody steps it.
    const int64_t until = clock_real_now_ns() + limit_ns;
    while (!closed.load() && clock_real_now_ns() < until)
        clock_real_sleep_until_ns(clock_real_now_ns() + 5'000'000);
}

// The display went away or froze: every step of the shutdown that does not
// need it, then a code of its own. The graphics library cannot be shut down
// (it would wait for the display), so the process ends without the exit
// handlers that would try.
[[noreturn]] void display_lost(const char* reason)
{
    if (display_gone.exchange(true))
        host_wait_forever();  // the first thread to find it ends the process
    close_sound_within(500'000'000);
    temp_module_remove();
    console_restore();
    textmode(3);
    console_put_cp437(closing_line);
    std::fprintf(stderr, "--[ The show stopped: %s.\n",
                 reason && reason[0] ? reason : "the show's window was lost");
    std::fflush(stderr);
    std::fflush(stdout);
    host_exit_now(exit_display_lost);
}

// Whether `bytes` could be allocated now; they are given back at once.
bool room_for(size_t bytes)
{
    void* room = std::malloc(bytes);
    std::free(room);
    return room != nullptr;
}

// A stop signal during the unpacking ends the show there and then.
void stop_if_asked()
{
    if (host_stop_signal() != 0)
        shut_down();
}

}  // namespace

void init_systems()
{
    std::printf("    Initializing MIDAS 'n' Stuff.");
    if (!snd_init())
        fail_show(exit_no_playback,
                  "--[ The music could not be started: the system gave no thread or memory for it.");
    std::printf(".");
    std::string why;
    if (allegro_init() != 0 && !display_allegro_without_x(&why))
        fail_show(exit_no_graphics, ("--[ The graphics library could not start: " + why + ".").c_str());
    display_install();
    // The music's frame timer ticks just before each of the screen's retraces.
    snd_follow_retrace(display_next_retrace);
    display_on_lost(display_lost);
    // The library takes SIGINT and SIGTERM for itself; they belong to the
    // show's orderly stop.
    host_catch_signals();
    if (!host_watch_display(display_lost))
        fail_show(exit_no_graphics,
                  "--[ No thread could be started to watch the X display: the show needs room for one more "
                  "(ulimit -u, ulimit -v).");
    std::printf(".\n");
}

constexpr char no_room_for_pictures[] =
    "--[ There is no memory for the show's pictures: allow the show more memory (ulimit -v).";

void load_show()
{
    std::printf("    Loading music & graphics.");
    // The ways out that skip the shutdown remove the show's own temp.xm too.
    host_at_abrupt_exit(temp_module_remove);
    unpack_stop_check = stop_if_asked;
    unpack_music("variv.dat");
    std::printf(".");
    // The module as the show wrote it, from its own file: the name may have
    // been taken over by someone else's since.
    std::vector<unsigned char> module;
    show_module = temp_module_read(&module) ? snd_load_module_bytes(module.data(), module.size()) : nullptr;
    if (!show_module)
        fail_show(exit_module_unusable,
                  "--[ The music in temp.xm (unpacked from variv.dat) is not a module that can be played: "
                  "rebuild variv.dat with lzwpack from a working module.");
    std::printf(".");
    char self[1024];
    get_executable_name(self, sizeof self);
    // The show reads its pictures itself, refusing a block that is not
    // whole; what it leaves to Allegro's loader (pictures of other depths,
    // say) Allegro loads.
    switch (read_appended_datafile(self, &show_data)) {
    case datafile_read::loaded: break;
    case datafile_read::not_plain:
        // Allegro's loader frees a block twice when an allocation fails part
        // way (a tight address-space limit), so it is only let loose where
        // the room for twice the block, the pictures and the loader's own,
        // is there.
        if (!room_for(size_t(appended_datafile_bytes(self))))
            fail_show(exit_datafile_unusable, no_room_for_pictures);
        show_data = load_datafile("#");
        break;
    case datafile_read::no_memory: fail_show(exit_datafile_unusable, no_room_for_pictures);
    case datafile_read::damaged: show_data = nullptr; break;
    }
    if (!show_data || !show_data_complete())
        fail_show(exit_datafile_unusable,
                  "--[ The pictures appended to the show's executable are missing or damaged: "
                  "rebuild the show (make) or copy it again from build/run.");
    std::printf("..\n");
}

void prepare_show()
{
    query_refresh_rate();
    std::printf("%s", banner);
    init_systems();
    load_show();
    std::printf("    All done - hit anykey (or press ESC)!\n");
    if (getch() == 27)
        shut_down();
}

void enter_graphics()
{
    if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0)
        fail_show(exit_no_graphics,
                  with_reason("--[ The 640x480 graphics mode could not be set",
                              ": the show needs an X display; check DISPLAY.")
                      .c_str());
    // On the show's own screen the window's keys come from its events.
    console_window_opened(display_active() ? display_key_waiting : nullptr);
    // The graphics driver may have put in an X error handler of its own.
    host_watch_display(display_lost);
}

void start_music()
{
    if (!snd_set_timer(refresh_rate, true, frame_tick, nullptr, nullptr))
        fail_show(exit_no_playback, "--[ The frame timer could not be started: the show cannot keep time.");
    play_handle = snd_play(show_module, true);
    if (play_handle == 0)
        fail_show(exit_no_playback, "--[ The music could not be played: the show cannot keep time.");
}

void fail_show(int code, const char* message)
{
    stop_code = code;
    stop_message = message;
    shut_down();
}

void shut_down()
{
    if (show_data) {
        unload_datafile(show_data);
        show_data = nullptr;
    }
    console_window_closing();
    // No scan-out shows anything after this: the window goes with the last
    // picture the script drew.
    if (display_active())
        display_freeze();
    host_display_closing();
    allegro_exit();
    close_sound();
    host_display_closed();
    temp_module_remove();
    textmode(3);
    console_put_cp437(closing_line);
    if (!stop_message.empty())
        std::fprintf(stderr, "%s\n", stop_message.c_str());
    if (stop_code == exit_orderly && host_stop_signal() != 0)
        stop_code = exit_signal_base + host_stop_signal();
    std::exit(stop_code);
}
