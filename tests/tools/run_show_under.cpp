// Runs the show of the build's run folder the way a person does (its own
// working folder, a terminal, an X server) behind a wrapper command such as
// valgrind, and walks one path through it:
//
//   run_show_under esc   [--] WRAPPER...   configuration screen answered, Esc at the prompt
//   run_show_under short [--] WRAPPER...   a key at the prompt, a few seconds of show, a key
//
// The exit code is the show's (as the wrapper passes it on: valgrind gives
// its --error-exitcode when it found a fault); 0 only for an orderly end
// along the whole path, 2 for a wrong command line, 1 when the path could
// not be walked (no configuration screen, no prompt, no window, no end).
#include <csignal>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "harness.h"
#include "sound_config.h"

using namespace harness;

namespace {

const std::string prompt_line = "    All done - hit anykey (or press ESC)!\r\n";

// Under valgrind every step is tens of times slower than usual.
constexpr ms slow = 180s;

int usage()
{
    std::fprintf(stderr, "usage: run_show_under esc|short [--] WRAPPER...\n");
    return 2;
}

int fail(pty_process& p, const char* what)
{
    std::fprintf(stderr, "run_show_under: %s\n", what);
    const std::string err = p.err_output();
    if (!err.empty())
        std::fprintf(stderr, "standard error of the show:\n%s\n", err.c_str());
    p.signal(SIGKILL);
    p.wait_exit(10s);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    if (mode != "esc" && mode != "short")
        return usage();
    int first = 2;
    if (first < argc && std::string(argv[first]) == "--")
        first++;

    xserver x;
    if (!x.ok()) {
        std::fprintf(stderr, "run_show_under: no X server\n");
        return 1;
    }
    scratch_dir dir;
    stage_show(dir);

    std::vector<std::string> cmd(argv + first, argv + argc);
    cmd.push_back((dir / "show").string());
    run_options o;
    o.cwd = dir.path();
    o.env = {{"LC_ALL", "C.UTF-8"}, {"DISPLAY", x.display()}};
    o.separate_stderr = true;
    pty_process p(cmd, o);

    // The short show plays through SDL's silent driver, so that its audio
    // thread and the mixer run too; the Esc path opens no card at all.
    if (!answer_config(p, mode == "short" ? "Dummy (silent)" : "No Sound", slow))
        return fail(p, "the configuration screen did not come or did not take the card");
    if (!p.expect(prompt_line, slow))
        return fail(p, "no prompt");

    if (mode == "esc") {
        p.send("\033");
    } else {
        p.send(" ");
        if (x.wait_for_window(slow) == 0)
            return fail(p, "no window after the key");
        // A few seconds of the show: fades, the timer, the music moving on.
        p.drain(4s);
        x.send_key("space");
    }
    const auto code = p.wait_exit(slow);
    if (!code)
        return fail(p, "the show did not end");
    if (*code != exit_orderly) {
        const std::string err = p.err_output();
        std::fprintf(stderr, "run_show_under: the show ended with %d\n%s", *code, err.c_str());
        return *code;
    }
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / "temp.xm"))) {
        std::fprintf(stderr, "run_show_under: temp.xm left behind\n");
        return 1;
    }
    return 0;
}
