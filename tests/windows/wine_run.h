// show.exe under Wine as a person runs it there: in Wine's console window
// (wineconsole) on an X server of its own, its music through WASAPI to a
// PulseAudio server of its own, in a Wine prefix made for the run. For the
// Windows build's end-to-end test and benchmark.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "audio_server.h"
#include "harness.h"

namespace windows_test {

class wine_show {
public:
    // The X screen's size.
    wine_show(int width, int height);
    ~wine_show();
    wine_show(const wine_show&) = delete;
    wine_show& operator=(const wine_show&) = delete;

    // Starts `wine wineconsole show.exe` in the working folder.
    void start();
    // The exit code, or nothing when it still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // The top-level window whose name holds `part`, or 0 after the timeout.
    unsigned long window_named(const std::string& part,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A key sent to the window (an X keysym name, with modifiers: "ctrl+c").
    void key(unsigned long window, const std::string& keysym);
    // What the close button of a window manager sends.
    void close(unsigned long window);
    // The configuration screen left with Esc (the default card: WASAPI, the
    // first of Windows' own that opens), then `key_at_prompt`.
    bool to_show(const std::string& key_at_prompt = "space");

    bool temp_xm_left() const;
    std::string log() const;

    harness::scratch_dir dir{"wine-show"};
    harness::xserver x;
    audio::sound_server sound;
    std::map<std::string, std::string> env;
    std::string why;  // why it cannot run; empty when it can
    unsigned long console = 0;

private:
    pid_t pid_ = -1;
    int wine_shell(const std::string& command);
};

}  // namespace windows_test
