// `make run` on a built tree, in a terminal: how many lines come before the
// configuration screen (the goal is at most 15), and that it is the show
// that then runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "exit_codes.h"
#include "launcher_run.h"

using namespace launcher_test;

TEST(make_run, shows_the_configuration_screen_after_a_few_lines)
{
    xserver x;
    run_options o;
    o.cwd = SHOW_SOURCE_DIR;
    o.env = {{"LC_ALL", "C.UTF-8"}, {"DISPLAY", x.display()}};
    // Not as a part of an outer make's jobs: this make is a command of its own.
    o.unset_env = {"MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES"};
    o.separate_stderr = true;
    file_lock one_make(SHOW_BINARY_DIR "/.make-test.lock");
    pty_process p({"make", "run", "BUILD=" SHOW_BINARY_DIR}, o);
    ASSERT_TRUE(p.expect("Sound setup", 300s)) << p.output() << p.err_output();
    const std::string before = p.output().substr(0, p.output().find("Sound setup"));
    const auto lines = std::count(before.begin(), before.end(), '\n');
    std::cout << "make run: " << lines << " lines before the configuration screen\n" << before << "\n";
    EXPECT_LE(lines, 15) << before;
    EXPECT_EQ(p.err_output(), "");
    // Esc on the configuration screen, Esc at the prompt: the show's orderly end.
    p.send("\033");
    ASSERT_TRUE(p.expect(prompt_line, 20s)) << p.output();
    p.send("\033");
    auto code = p.wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly) << p.err_output();
}

// `make install` and `make uninstall` with a PREFIX of their own: the files a
// package would hold, and nothing of them left afterwards.
TEST(make_install, installs_under_prefix_and_uninstall_takes_it_all_away)
{
    scratch_dir prefix{"tasters-make-install"};
    file_lock one_make(SHOW_BINARY_DIR "/.make-test.lock");
    auto make = [&](const char* target) {
        return test_support::run(
            {"make", "-C", SHOW_SOURCE_DIR, target, "BUILD=" SHOW_BINARY_DIR,
             "PREFIX=" + prefix.path().string()},
            {.unset_env = {"MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES"}, .merge_stderr = true});
    };
    auto in = make("install");
    ASSERT_EQ(in.exit_code, 0) << in.out;
    for (const char* f :
         {"bin/tasters", "lib/tasters/show", "lib/tasters/variv.dat", "share/man/man6/tasters.6.gz",
          "share/applications/tasters.desktop", "share/icons/hicolor/256x256/apps/tasters.png"})
        EXPECT_TRUE(fs::exists(prefix / f)) << f;
    auto version = test_support::run({(prefix / "bin/tasters").string(), "--version"});
    EXPECT_EQ(version.out, "tasters " TASTERS_VERSION "\n");

    auto out = make("uninstall");
    ASSERT_EQ(out.exit_code, 0) << out.out;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(prefix.path()))
        if (!e.is_directory())
            left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(prefix / "lib/tasters"));
}

// The quiet build that `make run` uses, on a project of its own with a
// compile error: the error comes out whole, the progress lines do not.
TEST(quiet_build, a_failing_build_shows_its_errors_in_full)
{
    scratch_dir project{"tasters-quiet-build"};
    test_support::write_file(project / "CMakeLists.txt",
                             "cmake_minimum_required(VERSION 3.25)\nproject(broken CXX)\n"
                             "add_executable(good good.cpp)\nadd_executable(bad bad.cpp)\n");
    test_support::write_file(project / "good.cpp", "int main() { return 0; }\n");
    test_support::write_file(project / "bad.cpp", "int main() { return undeclared_name_here; }\n");
    auto r = test_support::run({"bash", SHOW_SOURCE_DIR "/scripts/cmake-build.sh", "-q", "build", ""},
                               {.cwd = project.path(), .merge_stderr = true});
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("bad.cpp:1:"), std::string::npos) << "the compiler's message is missing:\n" << r.out;
    EXPECT_NE(r.out.find("undeclared_name_here"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--[ The build failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("%] "), std::string::npos) << "progress lines shown:\n" << r.out;
    EXPECT_EQ(r.out.find("Built target"), std::string::npos) << r.out;

    // Mended, it builds with its one line and nothing else.
    test_support::write_file(project / "bad.cpp", "int main() { return 0; }\n");
    r = test_support::run({"bash", SHOW_SOURCE_DIR "/scripts/cmake-build.sh", "-q", "build", ""},
                          {.cwd = project.path(), .merge_stderr = true});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "    Building the show... done\n");
}
