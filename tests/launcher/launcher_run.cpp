/*
 * Installs the build, starts the launcher in a controlled environment and reads back what it left
 * in its folders and on its terminal. A launcher_run makes its folders on construction, and
 * launch() must come before final_screen(), which reads the process's output.
 */
#include "launcher_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_test {

installed_tree::installed_tree()
{
    auto r = test_support::run({"cmake", "--install", SHOW_BINARY_DIR, "--prefix", prefix.string()},
                               {.merge_stderr = true});
    if (r.exit_code != 0)
        error = r.out;
}

// LOCK_EX waits until another holder lets go. Close-on-exec keeps programs the test starts from
// inheriting the descriptor and holding the lock after the destructor closes it.
file_lock::file_lock(const fs::path& file) : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
    if (fd_ >= 0)
        flock(fd_, LOCK_EX);
}

file_lock::~file_lock()
{
    if (fd_ >= 0)
        close(fd_);
}

std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    return names;
}

launcher_run::launcher_run()
{
    fs::create_directory(cwd);
    fs::create_directory(runtime);
    // The XDG convention wants a runtime folder open to its owner alone, whatever the umask.
    chmod(runtime.c_str(), 0700);
}

void launcher_run::launch(const fs::path& tasters, std::map<std::string, std::string> env,
                          std::vector<std::string> unset)
{
    harness::run_options o;
    o.cwd = cwd;
    o.env = {{"LC_ALL", "C.UTF-8"}, {"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", runtime.string()}};
    for (auto& [k, v] : env)
        o.env[k] = v;
    o.unset_env = std::move(unset);
    // Without this, a developer's own Wayland session would leak into a run meant for X.
    if (!o.env.count("WAYLAND_DISPLAY"))
        o.unset_env.push_back("WAYLAND_DISPLAY");
    o.separate_stderr = true;
    p = std::make_unique<pty_process>(std::vector<std::string>{tasters.string()}, o);
}

std::vector<std::string> launcher_run::private_folders() const
{
    std::vector<std::string> ours;
    for (const std::string& name : entries(runtime))
        if (name.rfind("tasters.", 0) == 0)
            ours.push_back(name);
    return ours;
}

fs::path launcher_run::private_folder() const
{
    auto ours = private_folders();
    // Two or more matches also give an empty path.
    return ours.size() == 1 ? runtime / ours[0] : fs::path();
}

std::vector<std::string> launcher_run::final_screen() const
{
    screen_model s;
    s.feed(p->output());
    return s.lines();
}

}  // namespace launcher_test
