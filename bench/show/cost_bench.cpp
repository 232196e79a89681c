// What the show costs beside a plain music player, and how fast it starts on
// a sound server. On a PulseAudio server of its own (a null sink) and an X
// server of its own at 1920x1080: the show on the PulseAudio card, and xmp
// playing the show's module to the same server at the same quality, side by
// side over the same 20 s (seconds 10 to 30 after the key: the opening's
// flashes), each process's CPU and the show's thread by thread, read from
// /proc; then the show alone on No Sound over the same seconds; then the
// start-up (accept on the configuration screen to the prompt) with each
// card, several times. Printed, never asserted.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_server.h"
#include "proc_cpu.h"
#include "show_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

namespace {

constexpr int screen_w = 1920, screen_h = 1080;
constexpr auto window_from = 10s, window_to = 30s;

// The show's quality by default, which xmp is asked for too: 44100 Hz, linear
// interpolation, 16-bit stereo.
const std::vector<std::string> xmp_quality{"-f", "44100", "-i", "linear"};

// xmp on the server of env, with no terminal and none of a user's settings.
class xmp_player {
public:
    xmp_player(const fs::path& module, const std::map<std::string, std::string>& env)
    {
        std::vector<std::string> argv{"xmp", "--nocmd", "--norc", "-q", "-d", "pulseaudio"};
        argv.insert(argv.end(), xmp_quality.begin(), xmp_quality.end());
        argv.push_back(module.string());
        test_support::exec_plan plan(
            argv, test_support::environment_block(test_support::current_environment(), env));
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, 0);
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
            }
            test_support::reset_signals_in_child();
            plan.exec("xmp");
        }
        child_ = test_support::child_guard(pid);
    }
    pid_t pid() const { return child_.pid(); }
    bool running() { return child_.pid() > 0 && !child_.wait_exit(0ms); }

private:
    test_support::child_guard child_;
};

// CPU seconds of a process and of each of its threads between two readings.
struct thread_use {
    std::string name;
    double cpu = 0;       // seconds
    long long runs = -1;  // times it was run, -1 where the kernel does not count them
};

struct cpu_span {
    double seconds = 0;  // wall time between the readings
    double process = 0;
    std::vector<thread_use> threads;  // the busiest first
};

struct cpu_mark {
    pid_t pid;
    clk::time_point t;
    double process;
    std::map<pid_t, bench::cpu_reading> threads;
};

cpu_mark mark(pid_t pid)
{
    return {pid, clk::now(), bench::proc_cpu_seconds(pid), bench::thread_cpu_seconds(pid)};
}

cpu_span between(const cpu_mark& a, const cpu_mark& b)
{
    cpu_span s;
    s.seconds = std::chrono::duration<double>(b.t - a.t).count();
    s.process = b.process - a.process;
    for (const auto& [tid, r] : b.threads) {
        const auto before = a.threads.find(tid);
        const bool old = before != a.threads.end();
        thread_use u{r.name + (tid == a.pid ? " (main)" : ""),
                     r.seconds - (old ? before->second.seconds : 0.0), -1};
        if (r.runs >= 0 && (!old || before->second.runs >= 0))
            u.runs = r.runs - (old ? before->second.runs : 0);
        s.threads.push_back(u);
    }
    std::stable_sort(s.threads.begin(), s.threads.end(),
                     [](const thread_use& x, const thread_use& y) { return x.cpu > y.cpu; });
    return s;
}

double percent(double cpu, double secs) { return secs > 0 ? 100 * cpu / secs : 0; }

void print_threads(const cpu_span& s)
{
    for (const thread_use& u : s.threads) {
        std::printf("      %-28s %5.2f %%", u.name.c_str(), percent(u.cpu, s.seconds));
        if (u.runs >= 0)
            std::printf("  %6.1f wakes/s, %5.1f us a wake", double(u.runs) / s.seconds,
                        u.runs ? u.cpu * 1e6 / double(u.runs) : 0.0);
        std::printf("\n");
    }
}

// The show staged on a screen of the given size, the sound server's
// environment given to it.
std::unique_ptr<harness::show_run> new_run(const std::map<std::string, std::string>& env)
{
    return std::make_unique<harness::show_run>(harness::screen_size{screen_w, screen_h}, env);
}

// The show on the given card through to its prompt and into the show; the
// key's moment, or nothing (with why printed).
std::optional<clk::time_point> into_show(harness::show_run& r, const std::string& card)
{
    if (!r.x.ok()) {
        std::printf("  SKIP: Xvfb did not start\n");
        return std::nullopt;
    }
    if (!r.to_prompt(card)) {
        std::printf("  SKIP: the show did not reach its prompt on %s; it wrote:\n%s\n%s\n", card.c_str(),
                    r.p->output().c_str(), r.p->err_output().c_str());
        return std::nullopt;
    }
    const auto key = clk::now();
    if (!r.start(" ")) {
        std::printf("  SKIP: no window on %s\n", card.c_str());
        return std::nullopt;
    }
    return key;
}

void stop(harness::show_run& r)
{
    r.p->send("q");
    r.p->wait_exit(20s);
}

// The show on PulseAudio and xmp on the same server, side by side.
void show_beside_xmp(const audio::sound_server& server, const fs::path& module)
{
    std::printf("\nThe show on PulseAudio beside xmp on the same server, %dx%d, seconds %d-%d after the "
                "key\n",
                screen_w, screen_h, int(window_from.count()), int(window_to.count()));
    auto r = new_run(server.env());
    const std::optional<clk::time_point> key = into_show(*r, "PulseAudio");
    if (!key)
        return;
    xmp_player xmp(module, server.env());
    std::this_thread::sleep_until(*key + window_from);
    const cpu_mark show_a = mark(r->p->pid()), xmp_a = mark(xmp.pid());
    std::this_thread::sleep_until(*key + window_to);
    const cpu_mark show_b = mark(r->p->pid()), xmp_b = mark(xmp.pid());
    const bool xmp_played = xmp.running() && xmp_b.process >= 0;
    stop(*r);
    const cpu_span show = between(show_a, show_b), player = between(xmp_a, xmp_b);
    if (!xmp_played || xmp_a.process < 0) {
        std::printf("  SKIP: xmp did not play through the 20 s (is it installed? scripts/install-deps.sh "
                    "bench)\n");
        return;
    }
    const double show_pc = percent(show.process, show.seconds),
                 xmp_pc = percent(player.process, player.seconds);
    std::printf("  the show: %5.2f %% of one core (%.3f s of CPU in %.1f s)\n", show_pc, show.process,
                show.seconds);
    print_threads(show);
    std::printf("  xmp:      %5.2f %% of one core (%.3f s of CPU in %.1f s; -f 44100 -i linear, as the "
                "show's default quality)\n",
                xmp_pc, player.process, player.seconds);
    print_threads(player);
    std::printf("  ratio, the show to xmp: %.2f (goal: at most 1.0)\n", xmp_pc > 0 ? show_pc / xmp_pc : 0.0);
}

void show_on_no_sound(const audio::sound_server& server)
{
    std::printf("\nThe show on No Sound, %dx%d, seconds %d-%d after the key\n", screen_w, screen_h,
                int(window_from.count()), int(window_to.count()));
    auto r = new_run(server.env());
    const std::optional<clk::time_point> key = into_show(*r, "No Sound");
    if (!key)
        return;
    std::this_thread::sleep_until(*key + window_from);
    const cpu_mark a = mark(r->p->pid());
    std::this_thread::sleep_until(*key + window_to);
    const cpu_mark b = mark(r->p->pid());
    stop(*r);
    const cpu_span s = between(a, b);
    std::printf("  the show: %5.2f %% of one core (%.3f s of CPU in %.1f s; goal: at most 1 %%)\n",
                percent(s.process, s.seconds), s.process, s.seconds);
    print_threads(s);
}

// The start-up's steps as the terminal shows them: each text is written as
// the step before it ends (the banner after the refresh rate, a dot after
// each step), so the moment each arrives splits the start-up.
struct start_step {
    const char* text;  // what the terminal shows when the step has ended
    const char* step;
};
const start_step start_steps[] = {
    {"--[ ", "refresh rate"},
    {"Stuff.", "banner"},
    {"Stuff..", "sound system (the card opened)"},
    {"Stuff...", "graphics library"},
    {"graphics.", "line"},
    {"graphics..", "music unpacked"},
    {"graphics...", "module loaded"},
    {"graphics.....", "pictures loaded"},
    {"All done - hit anykey (or press ESC)!\r\n", "line"},
};

struct start_up_run {
    double total_ms = 0;
    std::vector<double> step_ms;  // per start_steps entry
};

// From the key that accepts on the configuration screen to the prompt on the
// terminal, then Esc at the prompt.
std::optional<start_up_run> start_up_once(const std::map<std::string, std::string>& env,
                                          const std::string& card)
{
    harness::show_run r(env);
    clk::time_point accepted;
    if (!harness::answer_config(*r.p, card, 20s, &accepted))
        return std::nullopt;
    if (!r.p->expect(harness::prompt_line, 20s))
        return std::nullopt;
    // Each text's moment as it was read from the terminal, whenever the
    // harness looked.
    start_up_run run;
    clk::time_point last = accepted;
    size_t from = r.p->output().rfind("Current Configuration");
    for (const start_step& s : start_steps) {
        from = r.p->output().find(s.text, from);
        if (from == std::string::npos)
            return std::nullopt;
        const std::optional<clk::time_point> at = r.p->read_at(from + std::strlen(s.text) - 1);
        if (!at)
            return std::nullopt;
        run.step_ms.push_back(std::chrono::duration<double, std::milli>(*at - last).count());
        last = *at;
    }
    run.total_ms = std::chrono::duration<double, std::milli>(last - accepted).count();
    r.p->send("\033");
    r.p->wait_exit(20s);
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void start_up(const audio::sound_server& server)
{
    constexpr int runs = 9;
    std::printf("\nStart-up, the key that accepts on the configuration screen to the prompt on the terminal "
                "(%d runs; goal with PulseAudio: within 30 ms)\n",
                runs);
    for (const std::string card : {"PulseAudio", "No Sound"}) {
        std::vector<start_up_run> v;
        for (int i = 0; i < runs; ++i)
            if (const std::optional<start_up_run> r = start_up_once(server.env(), card))
                v.push_back(*r);
        if (v.empty()) {
            std::printf("  %-10s SKIP: the show did not reach its prompt\n", card.c_str());
            continue;
        }
        std::vector<double> totals;
        std::string all;
        for (const start_up_run& r : v) {
            totals.push_back(r.total_ms);
            char one[16];
            std::snprintf(one, sizeof one, " %.1f", r.total_ms);
            all += one;
        }
        const auto [lo, hi] = std::minmax_element(totals.begin(), totals.end());
        std::printf("  %-10s median %5.1f ms, least %5.1f ms, most %5.1f ms (each:%s)\n", card.c_str(),
                    median(totals), *lo, *hi, all.c_str());
        std::string steps;
        for (size_t k = 0; k < std::size(start_steps); ++k) {
            std::vector<double> one;
            for (const start_up_run& r : v)
                one.push_back(r.step_ms[k]);
            char part[96];
            std::snprintf(part, sizeof part, "%s%s %.1f", k ? ", " : "", start_steps[k].step, median(one));
            steps += part;
        }
        std::printf("             medians of the steps, ms: %s\n", steps.c_str());
    }
}

}  // namespace

// With an argument, one part only: "xmp", "no-sound" or "start-up".
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    auto part = [&](const char* name) { return only.empty() || only == name; };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("The show against xmp, and its start-up, on a PulseAudio server of its own (null sink)\n");
    const audio::sound_server server(audio::server_kind::pulseaudio);
    if (!server.ok()) {
        std::printf("  SKIP: %s\n", server.why().c_str());
        return 0;
    }
    harness::scratch_dir work("show-cost");
    const test_support::run_result unpacked = test_support::run_shell(
        "cd '" + work.path().string() + "' && '" SHOW_TOOLS_DIR "/lzwunpack' '" SHOW_RUN_DIR "/variv.dat'");
    if (unpacked.exit_code != 0) {
        std::printf("  cannot unpack variv.dat: %s\n", unpacked.out.c_str());
        return 1;
    }
    if (part("xmp"))
        show_beside_xmp(server, work / "temp.xm");
    if (part("no-sound"))
        show_on_no_sound(server);
    if (part("start-up"))
        start_up(server);
    return 0;
}
