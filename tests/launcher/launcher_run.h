// The launcher as a person runs it: installed under a prefix (a scratch one,
// or the package's /usr), started in a terminal of its own from an empty
// folder, on an X server of its own, with a runtime folder of its own where
// its private folder goes.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "sound_config.h"

namespace launcher_test {

using namespace harness;
namespace fs = std::filesystem;

inline const std::string prompt_line = "    All done - hit anykey (or press ESC)!\r\n";
inline const std::string closing_line_utf8 =
    "Piru kun maistiaiset p\xc3\xa4\xc3\xa4siv\xc3\xa4t loppumaan...";

// What the build installs, under a scratch prefix, as `make install` puts it.
struct installed_tree {
    scratch_dir root{"tasters-prefix"};
    fs::path prefix = root / "usr";
    std::string error;  // what cmake --install said when it failed

    installed_tree();
    fs::path tasters() const { return prefix / "bin/tasters"; }
    fs::path show_dir() const { return prefix / "lib/tasters"; }
    bool ok() const { return error.empty(); }
};

// A lock held on a file for the object's life (flock), for tests that must
// not run side by side: two makes in one build tree, two installs of the one
// package on one machine.
class file_lock {
public:
    explicit file_lock(const fs::path& file);
    ~file_lock();
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

private:
    int fd_ = -1;
};

// Every name in a folder (empty when it holds nothing, or is gone).
std::vector<std::string> entries(const fs::path& dir);

struct launcher_run {
    xserver x;
    scratch_dir place{"tasters-run"};
    fs::path cwd = place / "cwd";          // where the launcher is started: empty
    fs::path runtime = place / "runtime";  // XDG_RUNTIME_DIR: the private folder goes in here
    std::unique_ptr<pty_process> p;

    launcher_run();
    // Starts the launcher with the run's display, runtime folder and cwd;
    // env is laid over them, unset taken out.
    void launch(const fs::path& tasters, std::map<std::string, std::string> env = {},
                std::vector<std::string> unset = {});
    bool to_prompt() { return answer_config(*p, "No Sound") && p->expect(prompt_line, 20s); }
    // The private folders in the runtime folder ("tasters.XXXXXX"; the show's
    // libraries put folders of their own there too, such as pulse/).
    std::vector<std::string> private_folders() const;
    // The one private folder while the show runs (empty path when there is none).
    fs::path private_folder() const;
    std::vector<std::string> final_screen() const;
};

}  // namespace launcher_test
