// Figures of one whole run of the show, measured from the outside as a person
// would see and hear it: the sound card is "Disk file", so SDL's disk driver
// writes each buffer at real-time pace and the file's growth tells when each
// sample left the device; the show's window is captured as fast as the X
// server gives it. Per cue: the time from its row being heard to its picture
// being on the screen. Also the start-up time (accept to prompt), the CPU time
// per second of show and the peak memory. Printed, never asserted; the plot
// of the offsets goes to build/bench/av-offset.png.
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "module_render.h"
#include "proc_cpu.h"
#include "show_model.h"
#include "show_run.h"
#include "sound_config.h"
#include "window_grab.h"

namespace fs = std::filesystem;
using bench::cue_look;
using bench::onset_kind;
using bench::rgb8;

namespace {

// The Disk file card at the default quality: 44100 Hz, linear, 16-bit stereo.
constexpr int rate = 44100;
constexpr int frame_bytes = 4;
constexpr double frame_ms = 1000.0 / 70.0;  // the 70 Hz beat under Xvfb

double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// ---- the disk driver's file: when each buffer appeared

struct write_event {
    double t;          // ms, midway between the poll before and the poll that saw it
    int64_t from, to;  // frames
};

class file_watch {
public:
    explicit file_watch(fs::path p) : path_(std::move(p)), worker_([this] { run(); }) {}
    ~file_watch() { stop(); }
    void stop()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
    }
    std::vector<write_event> events;  // read after stop()

private:
    fs::path path_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    void run()
    {
        int64_t last = 0;
        double last_t = now_ms();
        while (!stop_) {
            struct stat st {};
            const double t = now_ms();
            if (::stat(path_.c_str(), &st) == 0 && st.st_size / frame_bytes != last) {
                const int64_t n = st.st_size / frame_bytes;
                events.push_back({(t + last_t) / 2, last, n});
                last = n;
            }
            last_t = t;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
};

// When frame f of the file was heard: its buffer starts to sound when it is
// written, and the samples in it follow at the rate.
std::optional<double> heard_at(const std::vector<write_event>& ev, int64_t f)
{
    auto it =
        std::upper_bound(ev.begin(), ev.end(), f, [](int64_t v, const write_event& e) { return v < e.to; });
    if (it == ev.end())
        return std::nullopt;
    return it->t + double(f - it->from) * 1000.0 / rate;
}

// ---- the show process: CPU time and memory, sampled

struct proc_sample {
    double t;
    double cpu_s;  // user + system time so far
    long hwm_kb;
};

class proc_watch {
public:
    explicit proc_watch(pid_t pid) : pid_(pid), worker_([this] { run(); }) {}
    ~proc_watch() { stop(); }
    void stop()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
    }
    std::vector<proc_sample> samples;

private:
    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    void run()
    {
        const std::string base = "/proc/" + std::to_string(pid_);
        while (!stop_) {
            const double cpu = bench::proc_cpu_seconds(pid_);
            if (cpu < 0)
                break;
            long hwm = 0;
            std::ifstream status(base + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmHWM:", 0) == 0)
                    hwm = std::atol(line.c_str() + 6);
            samples.push_back({now_ms(), cpu, hwm});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// CPU seconds used between two moments, from the nearest samples.
double cpu_between(const std::vector<proc_sample>& s, double a, double b, double* span)
{
    auto at = [&](double t) {
        auto it =
            std::lower_bound(s.begin(), s.end(), t, [](const proc_sample& x, double v) { return x.t < v; });
        return it == s.end() ? s.back() : *it;
    };
    const proc_sample x = at(a), y = at(b);
    *span = (y.t - x.t) / 1000.0;
    return y.cpu_s - x.cpu_s;
}

// ---- the window, captured through shared memory

using harness::window_grab;

// A pixel of the show's 640 x 480 screen in the capture in hand.
rgb8 screen_at(const window_grab& g, uint32_t index)
{
    const uint32_t v = g.screen_pixel(int(index % 640), int(index / 640));
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The onset test of one cue on the capture in hand: the first of its stages
// that the capture shows, or -1.
int shows_onset(const window_grab& g, const cue_look& c)
{
    return bench::first_stage_shown(c, [&g](uint32_t i) { return screen_at(g, i); });
}

bool shows_state(const window_grab& g, const bench::picture& want)
{
    return bench::shows_picture(want, [&g](uint32_t i) { return screen_at(g, i); });
}

struct seen {
    double t = 0;       // ms: the moment it came on the screen
    double spread = 0;  // ms between the capture before and the one that showed it
    bool found = false;
    int stage = 0;  // which of the cue's stages was the first seen
};

// ---- the plot, drawn by ImageMagick

void plot(const std::vector<cue_look>& cues, const std::vector<std::optional<double>>& offset,
          const fs::path& out)
{
    const int w = 960, h = 420, left = 60, right = 20, top = 30, bottom = 50;
    double lo = -3 * frame_ms, hi = 3 * frame_ms;
    for (const auto& o : offset)
        if (o) {
            lo = std::min(lo, *o - 5);
            hi = std::max(hi, *o + 5);
        }
    // Offsets beyond seven frames are drawn in red at the edge.
    lo = std::max(lo, -7 * frame_ms);
    hi = std::min(hi, 7 * frame_ms);
    auto y_of = [&](double v) { return top + (hi - v) / (hi - lo) * (h - top - bottom); };
    auto x_of = [&](size_t i) { return left + (double(i) + 0.5) / double(cues.size()) * (w - left - right); };
    std::ostringstream d;
    d << "convert -size " << w << "x" << h << " xc:white -font DejaVu-Sans -pointsize 12";
    auto band = [&](double a, double b, const char* colour) {
        d << " -fill '" << colour << "' -draw 'rectangle " << left << "," << y_of(b) << " " << (w - right)
          << "," << y_of(a) << "'";
    };
    band(-2 * frame_ms, 2 * frame_ms, "#eef4ff");
    band(-frame_ms, frame_ms, "#d8e6ff");
    d << " -stroke black -draw 'line " << left << "," << y_of(0) << " " << (w - right) << "," << y_of(0)
      << "'";
    d << " -draw 'line " << left << "," << top << " " << left << "," << (h - bottom) << "' -stroke none";
    for (int k = -6; k <= 6; ++k) {
        const double v = k * frame_ms;
        if (v < lo || v > hi)
            continue;
        char lab[32];
        std::snprintf(lab, sizeof lab, "%+.0f", v);
        d << " -fill black -draw \"text 8," << (y_of(v) + 4) << " '" << lab << "'\"";
    }
    for (size_t i = 0; i < cues.size(); ++i) {
        if (cues[i].number % 8 == 1 || i + 1 == cues.size())
            d << " -fill black -draw \"text " << (x_of(i) - 6) << "," << (h - bottom + 16) << " '"
              << cues[i].number << "'\"";
        if (!offset[i])
            continue;
        const bool clipped = *offset[i] < lo || *offset[i] > hi;
        const double v = std::clamp(*offset[i], lo, hi);
        const char* colour = clipped ? "#e00000" : cues[i].fade ? "#d06000" : "#0040c0";
        d << " -fill '" << colour << "' -draw 'circle " << x_of(i) << "," << y_of(v) << " " << (x_of(i) + 3)
          << "," << y_of(v) << "'";
    }
    d << " -fill black -draw \"text " << left << ",18 'A/V offset per cue, ms (picture minus sound; "
      << "bands: one and two frames at 70 Hz; orange: the cue begins with a fade; red: off the scale)'\"";
    d << " -draw \"text " << (w / 2 - 20) << "," << (h - 12) << " 'cue'\"";
    d << " '" << out.string() << "'";
    fs::create_directories(out.parent_path());
    if (std::system(d.str().c_str()) != 0)
        std::printf("  (the plot could not be written)\n");
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Whole show, Disk file card (44100 Hz, 16-bit stereo), Xvfb 640x480x24\n");
    const fs::path datafile = fs::path(SHOW_BINARY_DIR) / "assets" / "show.dat";
    const std::vector<cue_look> cues = bench::model_cues(datafile.string());
    if (cues.size() != 73) {
        std::printf("  cannot model the cues from %s\n", datafile.c_str());
        return 1;
    }

    harness::scratch_dir work;
    {
        const std::string cmd = "cd '" + work.path().string() + "' && '" + SHOW_TOOLS_DIR "/lzwunpack' '" +
            SHOW_RUN_DIR "/variv.dat' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            std::printf("  cannot unpack variv.dat\n");
            return 1;
        }
    }
    // The music as the show's mixer renders it at the Disk file card's default quality.
    const test_support::module_render music =
        test_support::render_module_file(work / "temp.xm", {.rate = rate, .interp = XMP_INTERP_LINEAR});
    if (music.samples.empty()) {
        std::printf("  cannot render the music\n");
        return 1;
    }

    const fs::path audio = work / "audio.raw";
    harness::show_run run({{"SDL_DISKAUDIOFILE", audio.string()}});
    if (!harness::answer_config(*run.p, "Disk file", std::chrono::seconds(20))) {
        std::printf("  the configuration screen did not take the Disk file card\n");
        return 1;
    }
    const double accepted = now_ms();
    if (!run.p->expect(harness::prompt_line, std::chrono::seconds(20))) {
        std::printf("  no prompt\n");
        return 1;
    }
    const double prompted = now_ms();

    file_watch files(audio);
    proc_watch procs(run.p->pid());
    run.p->send(" ");
    const Window w = run.x.wait_for_window(std::chrono::seconds(20));
    window_grab grab(run.x.display(), w);
    if (!w || !grab.ok()) {
        std::printf("  no window to capture\n");
        return 1;
    }

    std::vector<seen> shown(cues.size());
    size_t next = 0;
    // Before the first cue the screen must have been seen black.
    bool waiting_after = true;
    double previous = now_ms(), first_capture = 0, window_gone = 0;
    size_t captures = 0;
    const double give_up = now_ms() + 240'000;
    while (next < cues.size() && now_ms() < give_up) {
        const double t0 = now_ms();
        const bool got = grab.grab();
        const double t = (t0 + now_ms()) / 2;
        if (!got) {
            window_gone = t;
            if (cues[next].ends)
                shown[next] = {(previous + t) / 2, t - previous, true, 0};
            break;
        }
        if (!captures++)
            first_capture = t;
        const cue_look& c = cues[next];
        if (waiting_after) {
            // A cue of short actions runs again on every beat of its row and
            // passes through its steps each time; its row lasts 120 ms and no
            // two cues of the script come closer than 960 ms, so the next
            // onset is looked for only once those repeats are over.
            if (shows_state(grab, next == 0 ? c.before : cues[next - 1].after) &&
                (next == 0 || t - shown[next - 1].t > 300))
                waiting_after = false;
        } else if (const int k = c.ends ? -1 : shows_onset(grab, c); k >= 0) {
            shown[next] = {(previous + t) / 2, t - previous, true, k};
            ++next;
            waiting_after = true;
        }
        previous = t;
    }
    const auto code = run.p->wait_exit(std::chrono::seconds(20));
    if (window_gone == 0)
        window_gone = now_ms();
    files.stop();
    procs.stop();

    // ---- the sound: where the rendered music sits in the written file
    std::vector<int16_t> written;
    {
        const std::string bytes = harness::read_file(audio);
        written.resize(bytes.size() / 2);
        std::memcpy(written.data(), bytes.data(), written.size() * 2);
    }
    auto first_sound = [](const std::vector<int16_t>& v) {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0)
                return int64_t(i / 2);
        return int64_t(-1);
    };
    const int64_t i0 = first_sound(music.samples), j0 = first_sound(written);
    const int64_t shift = j0 - i0;
    size_t same = 0, compared = 0;
    if (i0 >= 0 && j0 >= 0)
        for (int64_t f = i0; f < i0 + 10 * rate && size_t(f + shift) * 2 + 1 < written.size() &&
             size_t(f) * 2 + 1 < music.samples.size();
             ++f)
            for (int ch = 0; ch < 2; ++ch) {
                ++compared;
                same +=
                    music.samples[size_t(f) * 2 + size_t(ch)] == written[size_t(f + shift) * 2 + size_t(ch)];
            }

    std::printf("\nStart-up (accept on the configuration screen to the prompt, from the terminal): %.1f ms\n",
                prompted - accepted);
    std::printf("Exit code %d; %zu captures in %.1f s (one every %.2f ms)\n", code ? *code : -1, captures,
                (window_gone - first_capture) / 1000,
                (window_gone - first_capture) / double(std::max<size_t>(1, captures)));
    std::printf("Sound: %zu writes by the disk driver; the render matches the written sound in %.2f %% of "
                "%zu samples "
                "of the first 10 s after the first sound\n",
                files.events.size(), compared ? 100.0 * double(same) / double(compared) : 0.0, compared);

    // ---- per cue
    std::vector<std::optional<double>> offset(cues.size());
    std::printf("\n cue  pos/row   heard (s)  shown (s)  offset ms  (capture gap ms)\n");
    const double t_base = files.events.empty() ? 0 : files.events.front().t;
    std::vector<double> all, not_fading, not_from_black, by_visible_level;
    for (size_t i = 0; i < cues.size(); ++i) {
        const cue_look& c = cues[i];
        const int64_t row = music.start_of(c.position, c.row);
        std::optional<double> heard;
        if (row >= 0 && j0 >= 0)
            heard = heard_at(files.events, row + shift);
        char pos[16];
        std::snprintf(pos, sizeof pos, "%d/%d", c.position, c.row);
        if (!heard || !shown[i].found) {
            std::printf(" %3d  %-7s   %s\n", c.number, pos, heard ? "picture not seen" : "row not heard");
            continue;
        }
        offset[i] = shown[i].t - *heard;
        all.push_back(*offset[i]);
        if (!c.fade)
            not_fading.push_back(*offset[i]);
        if (!c.from_black)
            not_from_black.push_back(*offset[i]);
        // A fade from black is seen once a level past black is set: that
        // level is due a number of retraces after the row, by the fade's own
        // arithmetic, on any screen.
        const double due = c.from_black ? c.visible_after_retraces * frame_ms : 0.0;
        by_visible_level.push_back(*offset[i] - due);
        char against[96] = "";
        if (c.from_black)
            std::snprintf(against, sizeof against,
                          "  fade in from black: its first visible level is due %d frames in, %+.1f ms "
                          "against it",
                          c.visible_after_retraces, *offset[i] - due);
        std::printf(" %3d  %-7s  %9.3f  %9.3f  %+9.1f  (%.1f)%s%s\n", c.number, pos, (*heard - t_base) / 1000,
                    (shown[i].t - t_base) / 1000, *offset[i], shown[i].spread,
                    c.from_black ? against
                        : c.fade ? "  fade"
                        : c.ends ? "  window closes"
                                 : "",
                    shown[i].stage > 0 ? "  (a later step seen first)" : "");
    }
    auto summary = [](const char* what, const std::vector<double>& v) {
        if (v.empty())
            return;
        double sum = 0, abs_sum = 0;
        for (double x : v) {
            sum += x;
            abs_sum += std::fabs(x);
        }
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        size_t beyond = 0;
        for (double x : v)
            beyond += std::fabs(x) > 2 * frame_ms;
        std::printf(
            "%-26s %2zu cues: mean %+6.1f ms, mean |offset| %5.1f ms, earliest %+6.1f ms, latest %+6.1f ms, "
            "%zu beyond two frames (%.1f ms)\n",
            what, v.size(), sum / double(v.size()), abs_sum / double(v.size()), *lo, *hi, beyond,
            2 * frame_ms);
    };
    std::printf("\nA/V offset (picture minus sound; goal: mean within one frame, %.1f ms, none beyond two)\n",
                frame_ms);
    summary("all cues", all);
    summary("cues not starting a fade", not_fading);
    // A fade from black sets its first levels on time, but they round to
    // black: what the eye sees begins a few frames in, on any screen.
    summary("all but fades from black", not_from_black);
    summary("all, fades from black by their first visible level's due frame", by_visible_level);

    const fs::path png = fs::path(SHOW_BINARY_DIR) / "bench" / "av-offset.png";
    plot(cues, offset, png);
    std::printf("Plot: %s\n", png.c_str());

    // ---- CPU and memory
    if (procs.samples.size() > 2) {
        double span = 0;
        const double show_start = first_capture, show_end = window_gone;
        const double whole = cpu_between(procs.samples, show_start, show_end, &span);
        std::printf(
            "\nCPU of the show process: %.2f %% of one core over the whole show (%.1f s; goal: under 5 %%)\n",
            100 * whole / span, span);
        // Between cues: from a cue's settled picture to shortly before the next one.
        std::vector<double> quiet;
        double quiet_cpu = 0, quiet_span = 0;
        for (size_t i = 0; i + 1 < cues.size(); ++i) {
            if (!shown[i].found || !shown[i + 1].found)
                continue;
            const double a = shown[i].t + (cues[i].fade ? 2200 : 400), b = shown[i + 1].t - 100;
            if (b - a < 1000)
                continue;
            double s = 0;
            const double c = cpu_between(procs.samples, a, b, &s);
            if (s <= 0)
                continue;
            quiet.push_back(100 * c / s);
            quiet_cpu += c;
            quiet_span += s;
        }
        if (quiet_span > 0)
            std::printf(
                "CPU between cues: %.2f %% of one core (%zu stretches, %.1f s; the busiest %.2f %%)\n",
                100 * quiet_cpu / quiet_span, quiet.size(), quiet_span,
                *std::max_element(quiet.begin(), quiet.end()));
        // The last samples may come from the process on its way out, with no
        // memory left to report: the peak is the largest reading.
        long hwm_kb = 0;
        for (const proc_sample& p : procs.samples)
            hwm_kb = std::max(hwm_kb, p.hwm_kb);
        std::printf("Peak memory of the show (VmHWM): %.1f MiB\n", double(hwm_kb) / 1024.0);
    }
    return 0;
}
