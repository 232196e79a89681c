// The Debian package: built from this build, checked by lintian, installed
// with dpkg, run from an empty folder as a user would, removed and purged.
// Installing needs root; where the test has none it says so and skips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "exit_codes.h"
#include "launcher_run.h"

using namespace launcher_test;

namespace {

// dpkg refuses at once while another dpkg or apt holds its lock (the machine
// may be installing something else): try again for a while.
test_support::run_result dpkg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"dpkg"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::run_result r;
    for (int attempt = 0; attempt < 120; ++attempt) {
        r = test_support::run(argv, {.env = {{"DEBIAN_FRONTEND", "noninteractive"}}, .merge_stderr = true});
        if (r.exit_code == 0 || r.out.find("lock") == std::string::npos)
            break;
        std::this_thread::sleep_for(1s);
    }
    return r;
}

bool installed(const std::string& package)
{
    auto r = test_support::run({"dpkg-query", "-W", "-f=${db:Status-Abbrev}", package});
    return r.exit_code == 0 && r.out.rfind("ii", 0) == 0;
}

// Whatever the test's end, the package it installed goes again.
struct purge_at_end {
    ~purge_at_end()
    {
        if (installed("tasters"))
            dpkg({"--purge", "tasters"});
    }
};

TEST(package, builds_installs_runs_from_any_folder_and_removes_cleanly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIP: installing a package needs root, and this test runs as uid " << geteuid();
    scratch_dir out{"tasters-deb"};
    auto made =
        test_support::run({"bash", SHOW_SOURCE_DIR "/scripts/make-deb.sh", SHOW_BINARY_DIR, TASTERS_VERSION,
                           SHOW_SOURCE_DIR "/launcher/debian/control.in", out.path().string()},
                          {.merge_stderr = true});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    const std::string deb = made.out.substr(0, made.out.find('\n'));
    ASSERT_TRUE(fs::exists(deb)) << made.out;

    auto fields = test_support::run({"dpkg-deb", "-f", deb, "Package", "Version", "Depends"});
    EXPECT_NE(fields.out.find("Package: tasters\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " TASTERS_VERSION "\n"), std::string::npos) << fields.out;
    // From dpkg-shlibdeps: the libraries the show links, by their packages.
    for (const char* lib : {"liballegro4.4", "libxmp4", "libsdl2-2.0-0", "libc6"})
        EXPECT_NE(fields.out.find(lib), std::string::npos) << lib << " missing in " << fields.out;

    // lintian: no error and no warning (its notes, printed, may remain).
    auto lint = test_support::run({"lintian", "--pedantic", "--display-info", deb}, {.merge_stderr = true});
    std::cout << "lintian:\n" << lint.out;
    EXPECT_NE(lint.exit_code, 127) << "lintian is not installed";
    for (const char* level : {"\nE: ", "\nW: "})
        EXPECT_EQ(("\n" + lint.out).find(level), std::string::npos) << lint.out;

    // Two builds' tests on one machine must not install and remove the one
    // package under each other. An installed tasters is replaced, and purged
    // at the end.
    file_lock lock("/var/lock/tasters-package-test.lock");
    purge_at_end purge;
    auto in = dpkg({"-i", deb});
    ASSERT_EQ(in.exit_code, 0) << in.out;
    for (const char* f : {"/usr/bin/tasters", "/usr/lib/tasters/show", "/usr/lib/tasters/variv.dat",
                          "/usr/share/man/man6/tasters.6.gz", "/usr/share/applications/tasters.desktop",
                          "/usr/share/icons/hicolor/256x256/apps/tasters.png",
                          "/usr/share/metainfo/org.lakesidepixels.tasters.metainfo.xml"})
        EXPECT_TRUE(fs::exists(f)) << f << " not installed";
    auto desktop = test_support::run({"desktop-file-validate", "/usr/share/applications/tasters.desktop"},
                                     {.merge_stderr = true});
    EXPECT_EQ(desktop.exit_code, 0) << desktop.out;
    EXPECT_NE(test_support::read_file("/usr/share/applications/tasters.desktop").find("\nTerminal=true\n"),
              std::string::npos);
    auto meta = test_support::run({"appstreamcli", "validate", "--no-net",
                                   "/usr/share/metainfo/org.lakesidepixels.tasters.metainfo.xml"},
                                  {.merge_stderr = true});
    EXPECT_EQ(meta.exit_code, 0) << meta.out;
    // The manual names the keys and the exit codes.
    auto manual = test_support::run({"sh", "-c", "zcat /usr/share/man/man6/tasters.6.gz"});
    for (const char* part : {".SH KEYS", ".SH \"EXIT STATUS\"", "Esc", "Alt+Enter", ".B 21", ".B 128 + n"})
        EXPECT_NE(manual.out.find(part), std::string::npos) << part;

    {
        launcher_run r;
        r.launch("/usr/bin/tasters");
        ASSERT_TRUE(r.to_prompt()) << r.p->output() << r.p->err_output();
        EXPECT_FALSE(r.private_folder().empty()) << "no private folder";
        r.p->send("\r");
        ASSERT_NE(r.x.wait_for_window(20s), 0ul) << "no window";
        EXPECT_FALSE(r.p->wait_exit(3s).has_value()) << "the show ended by itself";
        r.p->send("q");
        auto code = r.p->wait_exit(20s);
        ASSERT_TRUE(code.has_value()) << "the show did not end";
        EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
        EXPECT_EQ(entries(r.cwd), std::vector<std::string>{}) << "the starting folder is not empty";
        EXPECT_EQ(r.private_folders(), std::vector<std::string>{}) << "the private folder is left";
    }
    auto version = test_support::run({"/usr/bin/tasters", "--version"});
    EXPECT_EQ(version.out, "tasters " TASTERS_VERSION "\n");

    auto removed = dpkg({"-r", "tasters"});
    ASSERT_EQ(removed.exit_code, 0) << removed.out;
    EXPECT_FALSE(fs::exists("/usr/bin/tasters"));
    EXPECT_FALSE(fs::exists("/usr/lib/tasters")) << "the show's folder is left after removal";
    auto purged = dpkg({"--purge", "tasters"});
    EXPECT_EQ(purged.exit_code, 0) << purged.out;
    EXPECT_FALSE(installed("tasters"));
}

}  // namespace
