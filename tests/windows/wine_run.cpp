/*
 * Runs the Windows program in a throwaway Wine setup and drives it from outside. The constructor
 * brings up the screen and sound server, copies the program and its data into a scratch folder and
 * makes the Wine prefix; the first thing to fail is put into why, which callers must find empty
 * before start(). After that, to_show() finds the console window and sends the opening keys, and
 * wait_exit() collects the exit code. The environment built at the start is shared by the Wine
 * commands, so they all use the same prefix.
 */
#include "wine_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace windows_test {

namespace {

const fs::path windows_dir = fs::path(SHOW_BINARY_DIR) / "windows";

}  // namespace

wine_show::wine_show(int width, int height) : x(width, height), sound(audio::server_kind::pulseaudio)
{
    if (!x.ok())
        why = "Xvfb did not start";
    else if (!sound.ok())
        why = "PulseAudio did not start: " + sound.why();
    else if (!fs::exists(windows_dir / "show.exe"))
        why = "build/windows/show.exe is missing (the windows target)";
    if (!why.empty())
        return;
    env = test_support::current_environment();
    for (const auto& [k, v] : sound.env())
        env[k] = v;
    // Set after the inherited variables and the sound server's, so that these values win over any
    // of the same name.
    env["DISPLAY"] = x.display();
    env["WINEPREFIX"] = (dir / "prefix").string();
    env["WINEDEBUG"] = "-all";
    fs::create_directories(dir / "work");
    fs::copy_file(windows_dir / "show.exe", dir / "work" / "show.exe");
    fs::copy_file(windows_dir / "variv.dat", dir / "work" / "variv.dat");
    // Making the prefix takes its time once; Wine's own output goes to a
    // file, since its server outlives the command and keeps what it was
    // given open.
    if (wine_shell("wineboot -i") != 0)
        why = "wineboot failed: " + harness::read_file(dir / "wine.log");
}
wine_show::~wine_show()
{
    // The id is above zero only when start() has run and wait_exit() has not yet collected the
    // process.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // With env still empty the setup failed before any Wine command ran, so there is no server to
    // stop. After a failed wineboot env is filled, and the server is still told to end.
    if (!why.empty() && env.empty())
        return;
    wine_shell("wineserver -k");
}

void wine_show::start()
{
    std::vector<std::string> block;
    for (const auto& [k, v] : env)
        block.push_back(k + "=" + v);
    // The plan, the environment block and the paths are made before the fork, which leaves the
    // child little to do before it becomes wine.
    test_support::exec_plan plan({"wine", "wineconsole", "show.exe"}, block);
    const std::string log = (dir / "show.log").string();
    const std::string work = (dir / "work").string();
    pid_ = fork();
    if (pid_ == 0) {
        test_support::reset_signals_in_child();
        // 127 is what a shell returns for a command it cannot run, so a failed start shows up as
        // an exit code in wait_exit().
        if (chdir(work.c_str()) != 0)
            _exit(127);
        freopen("/dev/null", "r", stdin);
        freopen(log.c_str(), "w", stdout);
        // Errors join the output in show.log, where log() finds both.
        dup2(1, 2);
        plan.exec("wine");
    }
}

std::optional<int> wine_show::wait_exit(std::chrono::milliseconds timeout)
{
    const auto end = steady::now() + timeout;
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once collected, the id may be given to another process; forgetting it keeps the
            // destructor from killing that one.
            pid_ = -1;
            return test_support::exit_code_of(status);
        }
        std::this_thread::sleep_for(20ms);
    } while (steady::now() < end);
    return std::nullopt;
}

unsigned long wine_show::window_named(const std::string& part, std::chrono::milliseconds timeout)
{
    const auto end = steady::now() + timeout;
    do {
        const auto r = test_support::run({"xdotool", "search", "--onlyvisible", "--name", part},
                                         {.env = {{"DISPLAY", x.display()}}});
        // xdotool prints one window id to a line and stoul stops at the first line's end, so the
        // first of several matches is taken.
        if (r.exit_code == 0 && !r.out.empty())
            return std::stoul(r.out);
        std::this_thread::sleep_for(100ms);
    } while (steady::now() < end);
    return 0;
}

void wine_show::key(unsigned long window, const std::string& keysym)
{
    test_support::run({"xdotool", "key", "--window", std::to_string(window), keysym},
                      {.env = {{"DISPLAY", x.display()}}});
}

void wine_show::close(unsigned long window) { x.close_window(window); }

bool wine_show::to_show(const std::string& key_at_prompt)
{
    console = window_named("show.exe");
    if (!console)
        return false;
    // The screen is drawn once the sound system has looked at its cards.
    std::this_thread::sleep_for(3s);
    key(console, "Escape");
    // Nothing reports that the prompt is up, so a fixed pause keeps the second key from reaching
    // the screen before it.
    std::this_thread::sleep_for(1500ms);
    key(console, key_at_prompt);
    return true;
}

bool wine_show::temp_xm_left() const { return fs::exists(dir / "work" / "temp.xm"); }

std::string wine_show::log() const { return test_support::try_read_file(dir / "show.log").value_or(""); }

int wine_show::wine_shell(const std::string& command)
{
    test_support::run_options o;
    o.env = env;
    // Appending keeps the messages of earlier Wine commands in wine.log, which the constructor
    // quotes when wineboot fails.
    return test_support::run_shell(command + " </dev/null >>'" + (dir / "wine.log").string() + "' 2>&1", o)
        .exit_code;
}

}  // namespace windows_test
