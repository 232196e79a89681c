// The unpacker built with its test seams: failed node allocations, the order
// in which nodes are given back, and a deep string on a small thread stack.

#include "lzw_fixtures.h"
#include "lzw_hooks.h"
#include "lzw_pack.h"
#include "unpack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

using namespace lzw_test;

namespace {

// Allocation number `fail_at` (counting from 0) fails; every allocation and
// release is recorded.
int fail_at = -1;
int alloc_count = 0;
std::vector<void*> allocated;
std::vector<void*> freed;

void* failing_alloc(std::size_t size)
{
    if (alloc_count++ == fail_at)
        return nullptr;
    void* p = std::malloc(size);
    allocated.push_back(p);
    return p;
}

void recording_free(void* p)
{
    freed.push_back(p);
    std::free(p);
}

std::jmp_buf exit_jump;
int exit_code = -1;

void jumping_exit(int code)
{
    exit_code = code;
    std::longjmp(exit_jump, 1);
}

// unpack_music with the exit hook jumping back here; the setjmp sits in a
// frame of its own, with nothing in it that a longjmp could clobber.
void unpack_catching_exit(const char* packed_name)
{
    lzw_exit_hook = jumping_exit;
    if (setjmp(exit_jump) == 0)
        unpack_music(packed_name);
}

struct hooks_reset {
    hooks_reset()
    {
        saved_alloc = lzw_alloc_hook;
        saved_free = lzw_free_hook;
        saved_exit = lzw_exit_hook;
        fail_at = -1;
        alloc_count = 0;
        allocated.clear();
        freed.clear();
        exit_code = -1;
    }
    ~hooks_reset()
    {
        lzw_alloc_hook = saved_alloc;
        lzw_free_hook = saved_free;
        lzw_exit_hook = saved_exit;
    }
    void* (*saved_alloc)(std::size_t);
    void (*saved_free)(void*);
    void (*saved_exit)(int);
};

const std::string worked_example = bytes({0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04});

// The real exit, in a child of its own: exit_no_memory, nothing on stderr, no
// temp.xm, wherever among the 4096 allocations the failure comes.
TEST(unpack_out_of_memory, ends_with_no_memory_silently_and_without_a_module)
{
    for (int k : {0, 1, 255, 256, 257, 258, 4095}) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        scratch_dir dir;
        write_file(dir / "variv.dat", worked_example);
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            hooks_reset keep;
            fail_at = k;
            lzw_alloc_hook = failing_alloc;
            std::FILE* err = std::freopen((dir / "stderr").c_str(), "w", stderr);
            if (!err || chdir(dir.path().c_str()) != 0)
                _exit(126);
            unpack_music("variv.dat");
            _exit(0);
        }
        test_support::child_guard child(pid);
        EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), std::optional<int>(exit_no_memory));
        EXPECT_EQ(read_file(dir / "stderr"), "");
        EXPECT_FALSE(fs::exists(dir / "temp.xm"));
        EXPECT_EQ(read_file(dir / "variv.dat"), worked_example);
    }
}

TEST(unpack_out_of_memory, nodes_given_back_newest_first)
{
    for (int k : {0, 1, 300, 4095}) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        hooks_reset keep;
        scratch_dir dir;
        write_file(dir / "variv.dat", worked_example);
        fail_at = k;
        lzw_alloc_hook = failing_alloc;
        lzw_free_hook = recording_free;
        fs::path here = fs::current_path();
        fs::current_path(dir.path());
        unpack_catching_exit("variv.dat");
        fs::current_path(here);

        EXPECT_EQ(exit_code, exit_no_memory);
        ASSERT_EQ(allocated.size(), size_t(k));
        EXPECT_EQ(freed, std::vector<void*>(allocated.rbegin(), allocated.rend()));
        EXPECT_FALSE(fs::exists(dir / "temp.xm"));
    }
}

// A successful run and every failure give back all 4096 nodes.
TEST(unpack_nodes, all_released_on_every_end)
{
    struct end_case {
        std::string packed;
        int exit_code;  // -1: returns normally
    };
    const std::vector<end_case> ends = {
        {worked_example, -1},
        {bytes({0x00}), exit_bad_code},
        {stream_builder().clear().raw(300, 9).end().bytes(), exit_bad_code},
        {stream_builder().clear().literals(std::string(3839, 'x')).raw(4096, 13).bytes(),
         exit_code_past_table},
        {"", -1},
    };
    for (const end_case& e : ends) {
        hooks_reset keep;
        scratch_dir dir;
        write_file(dir / "variv.dat", e.packed);
        lzw_alloc_hook = failing_alloc;
        lzw_free_hook = recording_free;
        fs::path here = fs::current_path();
        fs::current_path(dir.path());
        // The failures' message is not looked at here.
        std::fflush(stderr);
        int saved_err = dup(2);
        int sink = open("/dev/null", O_WRONLY);
        dup2(sink, 2);
        unpack_catching_exit("variv.dat");
        std::fflush(stderr);
        dup2(saved_err, 2);
        close(saved_err);
        close(sink);
        fs::current_path(here);

        EXPECT_EQ(exit_code, e.exit_code);
        const size_t nodes = e.packed.empty() ? 0 : 4096;
        EXPECT_EQ(allocated.size(), nodes);
        std::vector<void*> a = allocated, f = freed;
        std::sort(a.begin(), a.end());
        std::sort(f.begin(), f.end());
        EXPECT_EQ(a, f) << "every node is given back once";
        EXPECT_EQ(fs::exists(dir / "temp.xm"), e.exit_code == -1);
    }
}

// The longest string, 3839 bytes, expanded on a thread whose stack is far
// smaller than any default: the expansion walks its chain, it does not recurse.
struct deep_run {
    std::string packed;
    std::string module;
    bool ok = false;
};

void* decode_on_thread(void* arg)
{
    auto* run = static_cast<deep_run*>(arg);
    std::FILE* in = fmemopen(run->packed.data(), run->packed.size(), "rb");
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    if (in && out) {
        lzw_decode_streams(in, out);
        std::fclose(in);
        std::fclose(out);
        run->module.assign(buf, len);
        run->ok = true;
    }
    std::free(buf);
    return nullptr;
}

// Decodes on a thread of its own with a 32 KiB stack; false when the thread
// could not be made.
bool decode_on_small_stack(deep_run& run)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool made = pthread_attr_setstacksize(&attr, 32 * 1024) == 0;
    pthread_t thread;
    made = made && pthread_create(&thread, &attr, decode_on_thread, &run) == 0;
    if (made)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return made;
}

TEST(unpack_deep_string, longest_string_on_a_32_kib_stack)
{
    deep_run run;
    stream_builder s;
    s.clear().repeated_block('d', 3839).clear().literals("AB").end();
    run.packed = s.bytes();

    ASSERT_TRUE(decode_on_small_stack(run));

    ASSERT_TRUE(run.ok);
    const std::string expect = std::string(size_t{3839} * 3840 / 2, 'd') + "AB";
    EXPECT_EQ(run.module.size(), expect.size());
    EXPECT_TRUE(run.module == expect);
}

// Long strings of distinct bytes, as input with a period of 251 makes them,
// on the same small stack: their bytes come out first byte first.
TEST(unpack_deep_string, long_strings_keep_their_order)
{
    std::vector<uint8_t> data(3 << 20);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i % 251);
    std::vector<uint8_t> packed = lzw::pack(data);
    deep_run run;
    run.packed.assign(packed.begin(), packed.end());

    ASSERT_TRUE(decode_on_small_stack(run));

    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.module.size(), data.size());
    EXPECT_TRUE(run.module == std::string(data.begin(), data.end()));
}

}  // namespace
