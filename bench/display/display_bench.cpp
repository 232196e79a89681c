// Figures of the show's screen driver. In process, on Xvfb screens of three
// sizes: scan-outs per second, how many of them presented a new picture, the
// gap between presented frames and the cost of converting one, for a still
// picture, a fade and the opening's flashes. Out of process: the CPU of the
// whole show while the opening flashes run (seconds 10 to 30 after the key,
// "No Sound"), read from /proc, at 640x480 and 1920x1080. Printed, never
// asserted.
#include <allegro.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "data.h"
#include "display.h"
#include "proc_cpu.h"
#include "show_run.h"

namespace {

// User and system time of the whole process, so the work of the driver's own thread counts as well
// as the caller's.
double cpu_seconds_self()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
        double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct phase {
    display_stats before;
    double cpu0;
    std::chrono::steady_clock::time_point t0;
};

// Braced values are evaluated from left to right, so the clock is read last and the cost of taking
// the other two figures stays out of the phase's time.
phase begin() { return {display_read_stats(true), cpu_seconds_self(), std::chrono::steady_clock::now()}; }

void report(const char* what, const phase& p)
{
    // Scan-outs, presents, wakes and conversion time are running totals, so the phase's share is
    // the difference from its start. The longest gap is a maximum, which cannot be subtracted, and
    // is printed as read.
    const display_stats s = display_read_stats();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.t0).count();
    const int64_t scans = s.scanouts - p.before.scanouts, presents = s.presents - p.before.presents;
    const int64_t wakes = s.wakes - p.before.wakes;
    // A phase may present nothing, as a still picture can; the test avoids a division by zero.
    // Otherwise 50 presents and 100,000,000 ns of converting come to 2.00 ms each.
    const double convert_ms =
        presents ? double(s.convert_ns - p.before.convert_ns) / 1e6 / double(presents) : 0.0;
    std::printf(
        "  %-24s %6.1f scan-outs/s (%5.1f/s woke the thread), %6.1f presents/s, %.2f ms a present, longest "
        "gap between presents %5.1f ms, CPU %5.2f %% of a core\n",
        what, double(scans) / secs, double(wakes) / secs, double(presents) / secs, convert_ms,
        double(s.max_gap_ns) / 1e6, 100 * (cpu_seconds_self() - p.cpu0) / secs);
}

// Measures the driver on a screen of its own size, starting and closing Allegro each time. A
// failure to start prints SKIP and returns, so the remaining sizes still run.
void in_process(int width, int height)
{
    harness::xserver x(width, height);
    if (!x.ok()) {
        std::printf("  SKIP %dx%d: Xvfb did not start\n", width, height);
        return;
    }
    // Set before allegro_init, so that Allegro's start-up finds this server and not one left from
    // the environment or an earlier size.
    setenv("DISPLAY", x.display().c_str(), 1);
    if (allegro_init() != 0) {
        std::printf("  SKIP: %s\n", allegro_error);
        return;
    }
    // Comes before set_gfx_mode, so that GFX_AUTODETECT can pick the show's driver;
    // display_active() below confirms that it did.
    display_install();
    // Has to precede the load: it keeps the pictures at their stored depth instead of converting
    // them as they are read.
    set_color_conversion(COLORCONV_NONE);
    DATAFILE* data = load_datafile(SHOW_BINARY_DIR "/assets/show.dat");
    if (!data || set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0 || !display_active()) {
        std::printf("  SKIP %dx%d: the driver did not start (%s)\n", width, height, allegro_error);
        allegro_exit();
        return;
    }
    auto* pal = static_cast<RGB*>(data[PALKUVA9].dat);
    auto bmp = [&](int n) { return static_cast<BITMAP*>(data[n].dat); };
    vsync();
    vsync();
    const display_stats g = display_read_stats();
    std::printf("Screen %dx%d: picture %dx%d at (%d, %d), %.3f Hz\n", width, height, g.picture_w, g.picture_h,
                g.picture_x, g.picture_y, display_rate_mhz() / 1000.0);
    std::printf("  scan-outs %s: %s\n",
                display_synchronised() ? "on the presents' retrace" : "from the clock",
                display_sync_note().c_str());

    blit(bmp(BGR), screen, 0, 0, 0, 400, 640, 80);
    blit(bmp(KUVA9), screen, 0, 0, 0, 0, 640, 400);
    phase p = begin();
    // Speed 1 is Allegro's slowest fade. It changes the palette and not the pixels, and returns
    // only when the fade is done.
    fade_in(pal, 1);
    report("fade in (speed 1)", p);

    // Lets the fade's last presents pass, so that they are not counted against the still picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    p = begin();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    report("still picture", p);

    p = begin();
    // Each round draws three pictures over 200 + 100 + 200 ms, so ten rounds take about 5 s and
    // draw 30, or 6 a second. The lower 80 lines stay as they were.
    for (int k = 0; k < 10; ++k) {
        using std::chrono::milliseconds;
        blit(bmp(KUVA9C), screen, 0, 0, 0, 0, 640, 400);
        std::this_thread::sleep_for(milliseconds(200));
        blit(bmp(KUVA9B), screen, 0, 0, 0, 0, 640, 400);
        std::this_thread::sleep_for(milliseconds(100));
        blit(bmp(KUVA9), screen, 0, 0, 0, 0, 640, 400);
        std::this_thread::sleep_for(milliseconds(200));
    }
    report("flashes (3 per 0.5 s)", p);
    // The palette and the pictures from bmp() point into data, so it goes only after the last
    // blit, and before the timing of allegro_exit starts.
    unload_datafile(data);
    const auto t0 = std::chrono::steady_clock::now();
    allegro_exit();
    std::printf("  allegro_exit, the window closed: %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}

void whole_show_cpu(int width, int height)
{
    harness::show_run r(harness::screen_size{width, height});
    if (!r.x.ok()) {
        std::printf("  SKIP %dx%d: Xvfb did not start\n", width, height);
        return;
    }
    if (!r.to_prompt("No Sound")) {
        // A short wait that tells a show that has ended from one stuck before its prompt.
        const std::optional<int> code = r.p->wait_exit(std::chrono::milliseconds(100));
        std::printf("  SKIP %dx%d: the show did not reach its prompt (%s); it wrote:\n%s\n%s\n", width,
                    height, code ? ("exit code " + std::to_string(*code)).c_str() : "still running",
                    r.p->output().c_str(), r.p->err_output().c_str());
        return;
    }
    // Taken before the key is sent, so both sampling moments count from here however long start()
    // takes.
    const auto key = std::chrono::steady_clock::now();
    if (!r.start("\r")) {
        std::printf("  SKIP %dx%d: no window\n", width, height);
        return;
    }
    std::this_thread::sleep_until(key + std::chrono::seconds(10));
    // Only the difference between two samples is used, which leaves out the CPU spent on start-up.
    // With 0.40 s used over a 20 s span the result is 2.00 %, just at the goal.
    const double a = bench::proc_cpu_seconds(r.p->pid());
    const auto ta = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(key + std::chrono::seconds(30));
    const double b = bench::proc_cpu_seconds(r.p->pid());
    // The measured span, not a flat 20 s, since either sleep may wake late.
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - ta).count();
    r.p->send("q");
    r.p->wait_exit(std::chrono::seconds(20));
    std::printf("  %4dx%-4d %5.2f %% of one core (%.2f s of CPU in %.1f s; goal: at most 2 %%)\n", width,
                height, 100 * (b - a) / span, b - a, span);
}

}  // namespace

int main()
{
    // Line buffering shows each line as it is finished, even into a pipe, and the two threads
    // below both print.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("The show's screen driver, in process (Xvfb; the scan-out runs from the clock)\n");
    // One size after another, because DISPLAY and Allegro's state belong to the whole process.
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}, std::pair{3840, 2160}})
        in_process(w, h);
    std::printf("\nCPU of the whole show, seconds 10-30 after the key (the opening's flashes), No Sound\n");
    // The two shows run side by side to save half a minute. Each has its own show_run and its CPU
    // is read by process id, so the figures stay apart, though both share the machine's cores.
    std::thread big([] { whole_show_cpu(1920, 1080); });
    whole_show_cpu(640, 480);
    big.join();
    return 0;
}
