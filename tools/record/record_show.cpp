// record_show OUT [options]: records the whole show, from its first cue to
// its last, with its music, to a video file. It runs the show's own start-up
// after the prompt, its show loop, its cue table, its drawing and its player;
// only the clock differs. On the virtual clock the show's frames follow one
// another at exactly 1/fps, each frame's samples are mixed in step, and every
// frame the screen shows goes to the encoder: nothing is skipped and nothing
// waits for the wall clock.
#include <allegro.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "beat.h"
#include "console.h"
#include "cue_table.h"
#include "display.h"
#include "encoder.h"
#include "host_process.h"
#include "host_terminal.h"
#include "music_time.h"
#include "options.h"
#include "private_display.h"
#include "progress.h"
#include "show.h"
#include "sound_info.h"
#include "sound_record.h"
#include "time_source.h"
#include "virtual_clock.h"

namespace fs = std::filesystem;

namespace {

// The recorder's own ends; the show's start-up keeps its codes (README).
enum record_exit {
    record_failed = 1,  // the video file could not be written
    record_usage = 2,   // a wrong command line, or an output folder that cannot be used
};

// The frame timer fires this long before each frame begins, as a timer
// firing just before the retrace does: a palette set after the retrace
// wait of a beat still shows in the beat's frame.
constexpr int64_t tick_lead_ns = 100'000;

struct recording {
    record_options opt;
    std::unique_ptr<encoder> video;
    std::unique_ptr<progress_bar> bar;
    std::deque<std::vector<int16_t>> sound;  // mixed frames not yet encoded
    std::vector<uint8_t> palette = std::vector<uint8_t>(768);
    std::string error;  // the first failure of the encoder
    std::string part;   // the file being written
    std::string work;   // the working folder the show unpacks its music into
};
recording rec;

int64_t first_sample(int64_t frame) { return frame * rec.opt.sample_rate / rec.opt.fps; }

void mix_frame(int64_t frame)
{
    const int64_t n = first_sample(frame + 1) - first_sample(frame);
    std::vector<int16_t> samples(size_t(n) * 2);
    snd_record_mix(samples.data(), int(n));
    rec.sound.push_back(std::move(samples));
}

// The frame timer of the show's sound system ticks here, not on a thread of
// its own: the tick lands at its exact moment on the virtual clock, before
// the show's beat sees it. The sound of the frame after it is mixed now, so
// that the play status of the next beat can name the row that will be
// playing by the end of the frame that beat draws.
void on_tick(int64_t frame)
{
    snd_record_tick(clock_frame_start_ns(frame + 1) - tick_lead_ns);
    mix_frame(frame + 1);
}

// The screen's scan-out, run by on_scan_out: the frame as the window would
// show it, 6-bit colours widened as the window widens them.
void on_screen(const uint8_t* pixels, const display_rgb* palette, int64_t)
{
    if (!rec.error.empty())
        return;
    for (int i = 0; i < 256; ++i) {
        rec.palette[size_t(3 * i)] = uint8_t(palette[i].r * 255 / 63);
        rec.palette[size_t(3 * i + 1)] = uint8_t(palette[i].g * 255 / 63);
        rec.palette[size_t(3 * i + 2)] = uint8_t(palette[i].b * 255 / 63);
    }
    try {
        rec.video->add_frame(pixels, rec.palette.data());
    } catch (const encoder_error& e) {
        // The show's drawing is under way here; the beat loop stops.
        rec.error = e.what();
    }
}

void on_scan_out(int64_t frame)
{
    display_scan_out(clock_frame_start_ns(frame));
    if (rec.error.empty()) {
        try {
            const std::vector<int16_t>& s = rec.sound.front();
            rec.video->add_sound(s.data(), int(s.size() / 2));
        } catch (const encoder_error& e) {
            rec.error = e.what();
        }
    }
    rec.sound.pop_front();
    rec.bar->update(frame + 1);
}

bool is_end_cue(int32_t position, int32_t row)
{
    struct table_of {
        const cue* cues;
        size_t count;
    };
    for (const table_of t :
         {table_of{opening_cue_table, opening_cue_count}, table_of{slide_cue_table, slide_cue_count}})
        for (size_t i = 0; i < t.count; ++i)
            if (t.cues[i].position == position && t.cues[i].row == row)
                for (const cue_action& a : t.cues[i].actions)
                    if (a.kind == cue_end)
                        return true;
    return false;
}

bool end_cue_moment(int32_t* position, int32_t* row)
{
    for (size_t i = 0; i < slide_cue_count; ++i)
        if (is_end_cue(slide_cue_table[i].position, slide_cue_table[i].row)) {
            *position = slide_cue_table[i].position;
            *row = slide_cue_table[i].row;
            return true;
        }
    return false;
}

void remove_work_folder()
{
    if (rec.work.empty())
        return;
    std::error_code ec;
    fs::remove_all(rec.work, ec);
    rec.work.clear();
}

// The output folder must exist and take a new file before anything starts.
std::string check_output(const fs::path& out)
{
    const fs::path dir = out.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return "--[ The output folder " + dir.string() + " does not exist.";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "--[ The output folder " + dir.string() + " cannot be written (" + std::strerror(errno) + ").";
    if (fs::is_directory(out, ec))
        return "--[ " + out.string() + " is a folder, not a file name.";
    return "";
}

// The packed music: --music, else variv.dat here, else the run folder's
// beside the tools folder.
std::string find_music(const std::string& given)
{
    std::error_code ec;
    if (!given.empty())
        return fs::absolute(given, ec).string();
    if (fs::exists("variv.dat", ec))
        return fs::absolute("variv.dat", ec).string();
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        return (fs::path(self).parent_path().parent_path() / "run" / "variv.dat").string();
    return fs::absolute("variv.dat", ec).string();
}

// The show unpacks its music into a folder of the recorder's own, so that it
// never meets a show or another recorder running elsewhere.
std::string make_work_folder(const std::string& music)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/record_show.XXXXXX";
    if (!mkdtemp(pattern.data()))
        return "--[ No working folder could be made for the music (" + std::string(std::strerror(errno)) +
            ").";
    rec.work = pattern;
    std::atexit(remove_work_folder);
    if (symlink(music.c_str(), (pattern + "/variv.dat").c_str()) != 0 || chdir(pattern.c_str()) != 0)
        return "--[ The working folder " + pattern + " cannot be used (" + std::strerror(errno) + ").";
    return "";
}

int quality_index(int rate)
{
    const std::vector<std::string> names = snd_quality_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (std::atoi(names[i].c_str()) == rate)
            return int(i);
    return -1;
}

// Leaves through the show's shutdown with no file under OUT's name.
[[noreturn]] void give_up(int code, const std::string& message)
{
    rec.video.reset();
    if (!rec.part.empty())
        std::remove(rec.part.c_str());
    fail_show(code, message.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Ctrl-C asks for an orderly stop from the start; the show's start-up
    // takes the signals back after the graphics library's init.
    host_catch_signals();
    snd_startup();
    std::vector<int> rates;
    for (const std::string& q : snd_quality_names())
        rates.push_back(std::atoi(q.c_str()));
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    const parsed_options parsed = parse_options(args, rates);
    if (!parsed.options) {
        std::fprintf(stderr, "%s (record_show --help lists the options)\n", parsed.error.c_str());
        return record_usage;
    }
    rec.opt = *parsed.options;
    // A moment past the last cue is never reached: the show ends there.
    int32_t end_position = -1, end_row = -1;
    const bool has_end = end_cue_moment(&end_position, &end_row);
    if (rec.opt.until && has_end &&
        (rec.opt.until_position > end_position ||
         (rec.opt.until_position == end_position && rec.opt.until_row > end_row))) {
        std::fprintf(stderr,
                     "--[ --until %d/%d lies past the show's last cue at %d/%d (record_show --help lists the "
                     "options)\n",
                     rec.opt.until_position, rec.opt.until_row, end_position, end_row);
        return record_usage;
    }
    std::error_code ec;
    const fs::path out = fs::absolute(rec.opt.out, ec);
    if (const std::string why = check_output(out); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return record_usage;
    }
    const std::string music = find_music(rec.opt.music);
    if (access(music.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "--[ The packed music %s cannot be read: build the show first (make).\n",
                     music.c_str());
        return record_usage;
    }
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        if (const std::string why = start_private_display(); !why.empty()) {
            std::fprintf(stderr, "--[ The graphics library needs an X display: %s.\n", why.c_str());
            return record_failed;
        }
    }
    if (const std::string why = make_work_folder(music); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return record_failed;
    }
    rec.part = out.string() + ".part";

    // The show's console lines and text mode have no place among the bar.
    host_quiet_screens();
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, STDOUT_FILENO);
    // The recorder takes no keys; the show's console watches its input for
    // them, and an input at its end would count as a key pressed at every
    // look. A pipe that nobody writes to never has one.
    int idle[2];
    if (pipe2(idle, O_CLOEXEC) == 0)
        dup2(idle[0], STDIN_FILENO);

    virtual_clock_use(1'000'000'000);
    snd_choose("No Sound", quality_index(rec.opt.sample_rate), 0);
    snd_record_select(true);
    refresh_rate = uint32_t(rec.opt.fps) * 1000;
    init_systems();
    load_show();

    if (rec.opt.until) {
        end_position = rec.opt.until_position;
        end_row = rec.opt.until_row;
    }
    const double total = music_seconds_until("temp.xm", end_position, end_row);
    rec.bar = std::make_unique<progress_bar>(rec.opt.progress && isatty(STDERR_FILENO), total, rec.opt.fps);

    // The show's screen with no window: its scan-outs are the recorder's frames.
    display_use_memory_only(uint32_t(rec.opt.fps) * 1000);
    display_on_scanout(on_screen);
    enter_graphics();
    try {
        encoder_settings es;
        es.path = rec.part;
        es.lossless = rec.opt.lossless;
        es.width = rec.opt.width;
        es.height = rec.opt.height;
        es.fps = rec.opt.fps;
        es.sample_rate = rec.opt.sample_rate;
        rec.video = std::make_unique<encoder>(es);
    } catch (const encoder_error& e) {
        give_up(record_failed, std::string("--[ ") + e.what() + ".");
    }

    // Frame 0 begins as the music starts; its tick is the first the show sees.
    virtual_clock_start_frames(uint32_t(rec.opt.fps) * 1000, tick_lead_ns, {on_tick, on_scan_out});
    start_music();
    mix_frame(0);
    for (;;) {
        next_frame();
        const bool past_until = rec.opt.until &&
            (music_position > rec.opt.until_position ||
             (music_position == rec.opt.until_position && music_row >= rec.opt.until_row));
        // The last cue ends the show: its frame is where the video ends.
        if (is_end_cue(music_position, music_row) || past_until || host_stop_signal() || !rec.error.empty())
            break;
        opening_cues();
        slide_cues();
    }
    virtual_clock_stop_frames();
    rec.bar->finish();

    if (host_stop_signal() != 0) {
        std::fprintf(stderr, "--[ Recording stopped: nothing was written to %s.\n", out.c_str());
        rec.video.reset();
        std::remove(rec.part.c_str());
        shut_down();
    }
    if (!rec.error.empty())
        give_up(record_failed, "--[ " + rec.error + ": nothing was written to " + out.string() + ".");
    try {
        rec.video->finish();
    } catch (const encoder_error& e) {
        give_up(record_failed,
                "--[ " + std::string(e.what()) + ": nothing was written to " + out.string() + ".");
    }
    if (std::rename(rec.part.c_str(), out.c_str()) != 0)
        give_up(record_failed,
                "--[ " + rec.part + " could not be renamed to " + out.string() + " (" + std::strerror(errno) +
                    ").");
    const int64_t frames = rec.video->frames();
    std::fprintf(stderr, "Recorded %.2f s (%lld frames at %d fps) to %s in %.1f s, %.1fx real time.\n",
                 double(frames) / rec.opt.fps, static_cast<long long>(frames), rec.opt.fps, out.c_str(),
                 rec.bar->wall_seconds(), rec.bar->speed());
    rec.video.reset();
    rec.part.clear();
    shut_down();
}
END_OF_MAIN()
