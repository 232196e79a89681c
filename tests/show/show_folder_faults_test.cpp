// Faults of the working folder: what stands at variv.dat and temp.xm, and other
// shows in the same folder. Each stops the show in order, with its exit code,
// one "--[ " line where the end has one, no temp.xm of its own left behind,
// another show's temp.xm untouched, and the terminal as it was found.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "exit_codes.h"
#include "lzw_fixtures.h"
#include "show_run.h"
#include "stop_line.h"
#include "test_support.h"
#include "unpack.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

const std::string loading_line = "    Loading music & graphics.";

using lzw_test::repeated_blocks;
const unsigned blocks_past_bound = unsigned(module_size_bound / lzw_test::repeated_block_bytes) + 1;
const unsigned blocks_below_bound = blocks_past_bound - 1;

struct file_id {
    dev_t dev;
    ino_t ino;
    bool operator==(const file_id&) const = default;
};

std::optional<file_id> id_of(const fs::path& p)
{
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

struct folder_case {
    const char* name;
    std::function<void(const fs::path& dir)> set_up = {};
    // Once the configuration screen is answered; empty: nothing more.
    std::function<void(show_run&)> strike = {};
    int code = exit_orderly;
    std::string err = "";  // the standard error holds this; empty: nothing at all
    std::optional<std::string> temp_xm_after = std::nullopt;  // an old temp.xm that must stay as it was
    bool closing_line = false;
};

void PrintTo(const folder_case& c, std::ostream* os) { *os << c.name; }

class show_folder_faults : public ::testing::TestWithParam<folder_case> {};

TEST_P(show_folder_faults, stop_in_order)
{
    const folder_case& c = GetParam();
    show_run r({}, true, {}, false);
    c.set_up(r.dir.path());
    const std::optional<file_id> old_id = id_of(r.dir / "temp.xm");
    r.launch({r.show_path()});
    pty_process& p = *r.p;
    ASSERT_TRUE(answer_config(p)) << p.output();
    if (c.strike)
        c.strike(r);
    auto code = p.wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "the show hung: " << p.output();
    EXPECT_EQ(*code, c.code) << p.err_output();
    expect_stop_line(p.err_output(), c.err);
    if (c.temp_xm_after) {
        EXPECT_EQ(id_of(r.dir / "temp.xm"), old_id) << "the old temp.xm was replaced";
        EXPECT_EQ(read_file(r.dir / "temp.xm"), *c.temp_xm_after);
    } else {
        EXPECT_FALSE(r.temp_xm_exists()) << "temp.xm left behind";
    }
    EXPECT_TRUE(p.terminal_is_canonical_with_echo());
    EXPECT_EQ(p.output().find(prompt_line), std::string::npos) << "the prompt came although start-up failed";
    EXPECT_EQ(p.output().find(closing_line_utf8) != std::string::npos, c.closing_line) << p.output();
}

INSTANTIATE_TEST_SUITE_P(
    matrix, show_folder_faults,
    ::testing::Values(
        // Opened without waiting for a writer, then refused: not a plain file.
        folder_case{.name = "variv_dat_a_fifo",
                    .set_up =
                        [](const fs::path& d) {
                            fs::remove(d / "variv.dat");
                            ASSERT_EQ(mkfifo((d / "variv.dat").c_str(), 0644), 0);
                        },
                    .code = exit_packed_unreadable,
                    .err = "FIFO",
                    .closing_line = false},
        // A temp.xm left by an earlier run is not known to be this show's:
        // it stays as it was.
        folder_case{.name = "variv_dat_missing_with_an_old_temp_xm",
                    .set_up =
                        [](const fs::path& d) {
                            fs::remove(d / "variv.dat");
                            write_file(d / "temp.xm", "an earlier run's music");
                        },
                    .code = exit_packed_unreadable,
                    .err = "variv.dat",
                    .temp_xm_after = "an earlier run's music",
                    .closing_line = false},
        folder_case{
            .name = "module_past_its_bound",
            .set_up =
                [](const fs::path& d) { write_file(d / "variv.dat", repeated_blocks(blocks_past_bound)); },
            .code = exit_module_too_large,
            .err = "256 MiB",
            .closing_line = false},
        // Ctrl-C while a long unpacking runs: the show's own stop, there and
        // then, before the module is loaded.
        folder_case{
            .name = "stop_signal_during_a_long_unpack",
            .set_up =
                [](const fs::path& d) { write_file(d / "variv.dat", repeated_blocks(blocks_below_bound)); },
            .strike =
                [](show_run& r) {
                    ASSERT_TRUE(r.p->expect(loading_line, 20s)) << r.p->output();
                    r.p->signal(SIGINT);
                    r.p->wait_exit(30s);
                    const std::string out = r.p->output();
                    EXPECT_EQ(out.find(loading_line + "."), std::string::npos)
                        << "the unpacking had ended before the stop: " << out;
                },
            .code = exit_signal_base + SIGINT,
            .err = "",
            .closing_line = true}),
    [](const ::testing::TestParamInfo<folder_case>& i) { return std::string(i.param.name); });

// Shows started in a folder where one already runs stop before they touch
// temp.xm; the running show goes on with its own and removes it at its end.
struct crowd_case {
    const char* name;
    int others;
    bool together;  // all started at once, rather than after the first is at its prompt
};

void PrintTo(const crowd_case& c, std::ostream* os) { *os << c.name; }

class show_folder_crowd : public ::testing::TestWithParam<crowd_case> {};

TEST_P(show_folder_crowd, one_show_runs_the_others_stop)
{
    const crowd_case& c = GetParam();
    show_run first({}, true, {}, false);
    auto launch_other = [&] {
        run_options o;
        o.cwd = first.dir.path();
        o.env = {{"LC_ALL", "C.UTF-8"}, {"DISPLAY", first.x.display()}};
        o.separate_stderr = true;
        return std::make_unique<pty_process>(std::vector<std::string>{first.show_path()}, o);
    };
    std::vector<std::unique_ptr<pty_process>> shows;
    if (c.together) {
        for (int i = 0; i <= c.others; i++)
            shows.push_back(launch_other());
        for (auto& s : shows)
            ASSERT_TRUE(answer_config(*s)) << s->output();
    } else {
        first.launch({first.show_path()});
        ASSERT_TRUE(first.to_prompt()) << first.p->output();
        for (int i = 0; i < c.others; i++) {
            shows.push_back(launch_other());
            ASSERT_TRUE(answer_config(*shows.back())) << shows.back()->output();
        }
    }

    // Every show but one ends at once with the folder's own code.
    pty_process* running = c.together ? nullptr : first.p.get();
    std::vector<pty_process*> waiting;
    for (auto& s : shows)
        waiting.push_back(s.get());
    int busy = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         busy < c.others && std::chrono::steady_clock::now() < deadline;) {
        std::erase_if(waiting, [&](pty_process* s) {
            auto code = s->wait_exit(20ms);
            if (!code)
                return false;
            EXPECT_EQ(*code, exit_folder_busy) << s->err_output();
            expect_stop_line(s->err_output(), "Another show");
            EXPECT_TRUE(s->terminal_is_canonical_with_echo());
            busy++;
            return true;
        });
    }
    if (c.together) {
        ASSERT_EQ(waiting.size(), 1u) << "not one show runs";
        running = waiting.front();
    }
    EXPECT_EQ(busy, c.others);
    ASSERT_NE(running, nullptr) << "no show runs";

    // The running show's temp.xm is whole and its own; it ends as usual.
    ASSERT_TRUE(running->expect(prompt_line, 20s)) << running->output();
    EXPECT_TRUE(read_file(first.dir / "temp.xm") == read_file(SHOW_BINARY_DIR "/music/show.xm"))
        << "another show spoilt temp.xm";
    running->send("\033");
    auto code = running->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly) << running->err_output();
    EXPECT_FALSE(first.temp_xm_exists());
    EXPECT_TRUE(running->terminal_is_canonical_with_echo());
}

INSTANTIATE_TEST_SUITE_P(matrix, show_folder_crowd,
                         ::testing::Values(crowd_case{"a_second_show_at_the_first_ones_prompt", 1, false},
                                           crowd_case{"twenty_shows_started_at_once", 19, true}),
                         [](const ::testing::TestParamInfo<crowd_case>& i) {
                             return std::string(i.param.name);
                         });

// A second user account for the run of one test, made with useradd and
// removed again; ok() is false where no account can be made.
class made_account {
public:
    made_account() : name_("shw" + std::to_string(getpid()))
    {
        ok_ = test_support::run(
                  {"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", name_})
                  .exit_code == 0;
        if (ok_) {
            const passwd* pw = getpwnam(name_.c_str());
            ok_ = pw != nullptr;
            if (pw) {
                uid_ = pw->pw_uid;
                gid_ = pw->pw_gid;
            }
        }
    }
    ~made_account()
    {
        if (ok_)
            test_support::run({"userdel", name_});
    }
    made_account(const made_account&) = delete;
    made_account& operator=(const made_account&) = delete;
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    bool ok_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

const uid_t nobody_uid = 65534;
const gid_t nogroup_gid = 65534;
const std::string others_bytes = "another user's data, to be kept";

// What stands at temp.xm before the start, and who runs the program. The
// show and lzwunpack make temp.xm the same way: a file of their own, made
// under a fresh name and renamed into place.
enum class runner {
    root,
    nobody,
    made_user
};
enum class program {
    show,
    lzwunpack
};

struct owner_case {
    const char* name;
    program prog = program::show;
    runner by = runner::root;
    mode_t folder_mode = 0755;        // 01777: shared, as /tmp; 0555: not writable
    bool hard_link = false;           // temp.xm a second name of the file "other"; else a file of its own
    bool owned_by_made_user = false;  // else by nobody
    int code = exit_orderly;
    std::string err = "";
};

void PrintTo(const owner_case& c, std::ostream* os) { *os << c.name; }

class show_temp_xm_owner : public ::testing::TestWithParam<owner_case> {};

TEST_P(show_temp_xm_owner, never_writes_into_a_file_that_is_not_its_own)
{
    const owner_case& c = GetParam();
    std::unique_ptr<made_account> account;
    if (c.by == runner::made_user || c.owned_by_made_user) {
        account = std::make_unique<made_account>();
        if (!account->ok())
            GTEST_SKIP() << "no second user account could be made with useradd (not root?)";
    }
    show_run r({}, true, {}, false);
    const fs::path dir = r.dir.path();
    // Someone else's file, writable by anyone, as a careless user leaves it.
    const fs::path other = dir / (c.hard_link ? "other" : "temp.xm");
    write_file(other, others_bytes);
    const uid_t owner = c.owned_by_made_user ? account->uid() : nobody_uid;
    const gid_t group = c.owned_by_made_user ? account->gid() : nogroup_gid;
    ASSERT_EQ(chown(other.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(other.c_str(), 0666), 0);
    if (c.hard_link)
        fs::create_hard_link(other, dir / "temp.xm");
    const std::optional<file_id> other_id = id_of(other);
    ASSERT_EQ(chmod(dir.c_str(), c.folder_mode), 0);

    std::vector<std::string> argv;
    if (c.by == runner::nobody)
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    else if (c.by == runner::made_user)
        argv = {"setpriv", "--reuid=" + account->name(), "--regid=" + account->name(), "--clear-groups",
                "--"};

    if (c.prog == program::lzwunpack) {
        argv.insert(argv.end(), {(fs::path(SHOW_TOOLS_DIR) / "lzwunpack").string(), "variv.dat"});
        const test_support::run_result u = test_support::run(argv, {.cwd = dir});
        EXPECT_EQ(u.exit_code, c.code) << u.err;
        expect_stop_line(u.err, c.err);
        if (c.code == exit_orderly) {
            EXPECT_NE(id_of(dir / "temp.xm"), other_id) << "written into the other file";
            EXPECT_TRUE(read_file(dir / "temp.xm") == read_file(SHOW_BINARY_DIR "/music/show.xm"));
        }
    } else {
        argv.push_back(r.show_path());
        r.launch(argv);
        pty_process& p = *r.p;
        ASSERT_TRUE(answer_config(p)) << p.output();
        if (c.code == exit_orderly) {
            ASSERT_TRUE(p.expect(prompt_line, 20s)) << p.output();
            EXPECT_NE(id_of(dir / "temp.xm"), other_id) << "the show's temp.xm is the other file";
            struct stat st {};
            EXPECT_EQ(lstat((dir / "temp.xm").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0077, 0u) << "temp.xm is not private to its user";
            p.send("\033");
        }
        auto code = p.wait_exit(30s);
        ASSERT_TRUE(code.has_value()) << "the show hung: " << p.output();
        EXPECT_EQ(*code, c.code) << p.err_output();
        expect_stop_line(p.err_output(), c.err);
        EXPECT_TRUE(p.terminal_is_canonical_with_echo());
        if (c.hard_link) {
            EXPECT_FALSE(r.temp_xm_exists()) << "the show's temp.xm left behind";
        }
    }
    // The other file: its bytes, its identity and its owner as they were.
    EXPECT_EQ(read_file(other), others_bytes);
    EXPECT_EQ(id_of(other), other_id);
    struct stat st {};
    EXPECT_EQ(lstat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    chmod(dir.c_str(), 0755);  // the scratch folder's clean-up
}

INSTANTIATE_TEST_SUITE_P(
    matrix, show_temp_xm_owner,
    ::testing::Values(owner_case{.name = "a_hard_link_to_another_file", .hard_link = true},
                      owner_case{.name = "a_hard_link_to_another_file_by_lzwunpack",
                                 .prog = program::lzwunpack,
                                 .hard_link = true},
                      // The sticky bit keeps a shared folder's files their owners'.
                      owner_case{.name = "another_users_file_in_a_shared_folder_run_by_root",
                                 .folder_mode = 01777,
                                 .code = exit_module_unwritable,
                                 .err = "another user's file"},
                      owner_case{.name = "another_users_file_in_a_shared_folder_run_by_a_user",
                                 .by = runner::nobody,
                                 .folder_mode = 01777,
                                 .owned_by_made_user = true,
                                 .code = exit_module_unwritable,
                                 .err = "another user's file"},
                      owner_case{.name = "another_users_file_in_a_shared_folder_by_lzwunpack",
                                 .prog = program::lzwunpack,
                                 .by = runner::made_user,
                                 .folder_mode = 01777,
                                 .code = exit_module_unwritable,
                                 .err = "another user's file"},
                      // A folder the user cannot write: the old file is not the show's.
                      owner_case{.name = "a_writable_temp_xm_in_a_folder_it_cannot_write",
                                 .by = runner::nobody,
                                 .folder_mode = 0555,
                                 .code = exit_module_unwritable,
                                 .err = "temp.xm"},
                      owner_case{.name = "a_writable_temp_xm_in_a_folder_it_cannot_write_by_lzwunpack",
                                 .prog = program::lzwunpack,
                                 .by = runner::nobody,
                                 .folder_mode = 0555,
                                 .code = exit_module_unwritable,
                                 .err = "temp.xm"}),
    [](const ::testing::TestParamInfo<owner_case>& i) { return std::string(i.param.name); });

// A temp.xm that something else put in the show's one's place (renamed over
// it while the show waits at its prompt) is not the show's to remove.
TEST(show_folder_detail, a_temp_xm_put_in_its_place_is_left_alone)
{
    show_run r;
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    write_file(r.dir / "other.xm", "someone else's module");
    fs::rename(r.dir / "other.xm", r.dir / "temp.xm");
    r.p->send("\033");
    auto code = r.p->wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, exit_orderly) << r.p->err_output();
    EXPECT_EQ(read_file(r.dir / "temp.xm"), "someone else's module");
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
}

}  // namespace
