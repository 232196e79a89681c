// One run of the show as a person runs it: its own working folder with the
// show and variv.dat, its own X server, a terminal of 80 x 25.
#pragma once

#include <memory>

#include "harness.h"
#include "sound_config.h"

namespace harness {

inline const std::string prompt_line = "    All done - hit anykey (or press ESC)!\r\n";
inline const std::string closing_line_utf8 =
    "Piru kun maistiaiset p\xc3\xa4\xc3\xa4siv\xc3\xa4t loppumaan...";

// The X server's screen for a run; the default is the show's own 640 x 480.
struct screen_size {
    int width = 640, height = 480;
    int depth = 24;  // bits per pixel of the server's one visual
};

struct show_run {
    xserver x;
    scratch_dir dir;
    std::unique_ptr<pty_process> p;

    // The show started at once on a screen of the given size.
    explicit show_run(screen_size size, std::map<std::string, std::string> env = {}, bool start_now = true)
        : x(size.width, size.height, size.depth)
    {
        stage_show(dir);
        if (start_now)
            launch({(dir / "show").string()}, std::move(env));
    }

    explicit show_run(std::map<std::string, std::string> env = {}, bool with_display = true,
                      std::vector<std::string> args = {}, bool start_now = true)
    {
        stage_show(dir);
        if (!start_now)
            return;
        std::vector<std::string> argv{(dir / "show").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        launch(argv, std::move(env), with_display);
    }

    // Runs argv (the staged show, or a command that runs it) in the staged
    // folder, on this run's X server unless env names another DISPLAY.
    void launch(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
                bool with_display = true)
    {
        env.emplace("LC_ALL", "C.UTF-8");
        run_options o;
        if (with_display)
            env.emplace("DISPLAY", x.display());
        else
            o.unset_env.push_back("DISPLAY");
        o.cwd = dir.path();
        o.env = env;
        o.separate_stderr = true;
        p = std::make_unique<pty_process>(argv, o);
    }

    std::string show_path() const { return (dir / "show").string(); }

    // Through the configuration screen to the prompt.
    bool to_prompt(const std::string& card = "No Sound")
    {
        return answer_config(*p, card) && p->expect(prompt_line, 20s);
    }

    // From the prompt into the show: a key, then the window.
    bool start(const std::string& key = " ")
    {
        p->send(key);
        return x.wait_for_window(20s) != 0;
    }

    bool temp_xm_exists() const
    {
        return std::filesystem::exists(std::filesystem::symlink_status(dir / "temp.xm"));
    }

    std::vector<std::string> final_screen() const
    {
        screen_model s;
        s.feed(p->output());
        return s.lines();
    }
};

}  // namespace harness
