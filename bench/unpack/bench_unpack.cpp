// Throughput of the packer and of the show's unpacker on 64 MiB of mixed data
// (text-like, random and repetitive stretches), and the unpacker's peak
// memory, beside libtiff's LZW decoder on the same data in the same run. All
// run as whole processes (lzwpack, lzwunpack and the bench's own tiff_lzw) in
// a temporary folder; the figures come from wall time and the child's rusage.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct run_result {
    int status = -1;
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child
    long max_rss_kib = 0;
};

// Started with posix_spawn, so that the child's peak memory is its own and
// not the high-water mark of a forked copy of this process.
run_result run(const std::vector<std::string>& argv, const fs::path& cwd)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    run_result r;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        struct rusage ru {};
        if (wait4(pid, &status, 0, &ru) == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.max_rss_kib = ru.ru_maxrss;
            r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

constexpr uint64_t fnv_basis = 0xcbf29ce484222325ull;
uint64_t fnv1a(uint64_t h, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A fixed xorshift generator: the same data on every run.
struct rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Writes `size` bytes of mixed data in 64 KiB stretches and gives their
// FNV-1a hash; the data never sits in memory as a whole, so that this
// process stays small beside the children that it measures.
uint64_t write_mixed_data(const fs::path& p, size_t size)
{
    static const char* const words[] = {"the",     "music",  "row",      "position",   "pattern",
                                        "sample",  "volume", "envelope", "instrument", "order",
                                        "channel", "note",   "effect",   "tempo",      "speed",
                                        "loop",    "fade",   "picture",  "palette",    "screen"};
    std::ofstream o(p, std::ios::binary);
    rng r;
    std::vector<uint8_t> out;
    uint64_t hash = fnv_basis;
    for (size_t done = 0; done < size; done += out.size()) {
        size_t chunk = std::min<size_t>(size - done, 64 * 1024);
        out.clear();
        switch (r.next() % 3) {
        case 0:  // text-like
            while (out.size() < chunk) {
                for (const char* w = words[r.next() % std::size(words)]; *w && out.size() < chunk; w++)
                    out.push_back(static_cast<uint8_t>(*w));
                if (out.size() < chunk)
                    out.push_back(r.next() % 11 == 0 ? '\n' : ' ');
            }
            break;
        case 1:  // random
            while (out.size() < chunk)
                out.push_back(static_cast<uint8_t>(r.next() >> 24));
            break;
        default: {  // repetitive: short patterns and runs, like sample data and empty pattern rows
            uint8_t pattern[16];
            size_t len = 1 + r.next() % 16;
            for (size_t i = 0; i < len; i++)
                pattern[i] = static_cast<uint8_t>(r.next());
            for (size_t i = 0; out.size() < chunk; i++)
                out.push_back(pattern[i % len]);
        }
        }
        hash = fnv1a(hash, out.data(), out.size());
        o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    return hash;
}

uint64_t hash_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buf(1 << 16);
    uint64_t hash = fnv_basis;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        hash = fnv1a(hash, reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(in.gcount()));
    }
    return hash;
}

double median(std::vector<run_result> runs, double run_result::*figure)
{
    std::sort(runs.begin(), runs.end(),
              [figure](const run_result& a, const run_result& b) { return a.*figure < b.*figure; });
    return runs[runs.size() / 2].*figure;
}

long peak_kib(const std::vector<run_result>& runs)
{
    long peak = 0;
    for (const run_result& r : runs)
        peak = std::max(peak, r.max_rss_kib);
    return peak;
}

}  // namespace

int main()
{
    const fs::path tools = SHOW_TOOLS_DIR;
    const std::string lzwpack = (tools / "lzwpack").string();
    const std::string lzwunpack = (tools / "lzwunpack").string();

    std::string tmpl = (fs::temp_directory_path() / "bench_unpack.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;

    const size_t size = size_t{64} << 20;
    const uint64_t data_hash = write_mixed_data(dir / "module.bin", size);
    std::ofstream(dir / "tiny.bin", std::ios::binary) << std::string(100, 'x');

    int rc = 0;
    run_result pack = run({lzwpack, "module.bin", "variv.dat"}, dir);
    run({lzwpack, "tiny.bin", "tiny.dat"}, dir);
    const double packed_size = static_cast<double>(fs::file_size(dir / "variv.dat"));
    std::printf("input: %.1f MB of mixed data, packed to %.1f MB (%.1f%%)\n", size / 1e6, packed_size / 1e6,
                100.0 * packed_size / static_cast<double>(size));
    std::printf("lzwpack:   %8.1f MB/s of input   (%.3f s)\n", size / 1e6 / pack.seconds, pack.seconds);

    run_result tiff_pack = run({TIFF_LZW, "pack", "module.bin", "module.tif"}, dir);
    if (pack.status != 0 || tiff_pack.status != 0) {
        std::fprintf(stderr, "packing failed: lzwpack %d, tiff_lzw %d\n", pack.status, tiff_pack.status);
        rc = 1;
    }

    // The two decoders take turns, so that a change in the machine's load
    // falls on both alike.
    constexpr int runs = 5;
    std::vector<run_result> ours, theirs;
    for (int i = 0; rc == 0 && i < runs; i++) {
        ours.push_back(run({lzwunpack, "variv.dat"}, dir));
        theirs.push_back(run({TIFF_LZW, "unpack", "module.tif", "tiff.out"}, dir));
        if (ours.back().status != 0 || theirs.back().status != 0) {
            std::fprintf(stderr, "decoding failed: lzwunpack %d, tiff_lzw %d\n", ours.back().status,
                         theirs.back().status);
            rc = 1;
        }
    }
    if (rc == 0 && hash_file(dir / "temp.xm") != data_hash) {
        std::fprintf(stderr, "lzwunpack did not reproduce the input\n");
        rc = 1;
    }
    if (rc == 0 && hash_file(dir / "tiff.out") != data_hash) {
        std::fprintf(stderr, "tiff_lzw did not reproduce the input\n");
        rc = 1;
    }
    if (rc == 0) {
        const double ours_s = median(ours, &run_result::seconds);
        const double theirs_s = median(theirs, &run_result::seconds);
        run_result tiny = run({lzwunpack, "tiny.dat"}, dir);
        std::printf("lzwunpack: %8.1f MB/s of output  (%.3f s, median of %d), %.1f MB/s of packed input\n",
                    size / 1e6 / ours_s, ours_s, runs, packed_size / 1e6 / ours_s);
        std::printf(
            "libtiff:   %8.1f MB/s of output  (%.3f s, median of %d), its own LZW strips of %.1f MB\n",
            size / 1e6 / theirs_s, theirs_s, runs,
            static_cast<double>(fs::file_size(dir / "module.tif")) / 1e6);
        std::printf("ratio lzwunpack/libtiff: %.2f (time, whole processes, goal at most 1.0);"
                    " %.2f in CPU time, which a busy machine sways less\n",
                    ours_s / theirs_s,
                    median(ours, &run_result::cpu_seconds) / median(theirs, &run_result::cpu_seconds));
        std::printf("peak memory (ru_maxrss): lzwunpack %ld KiB for the 64 MiB module, %ld KiB for a"
                    " 100-byte one; libtiff %ld KiB\n",
                    peak_kib(ours), tiny.max_rss_kib, peak_kib(theirs));
    }

    // The show's own music, when the run folder has it.
    const fs::path show_music = fs::path(SHOW_RUN_DIR) / "variv.dat";
    if (rc == 0 && fs::exists(show_music)) {
        run_result show_best;
        for (int i = 0; i < 5; i++) {
            run_result u = run({lzwunpack, show_music.string()}, dir);
            if (i == 0 || u.seconds < show_best.seconds)
                show_best = u;
        }
        if (show_best.status == 0)
            std::printf("the show's variv.dat: %ju bytes unpacked to %ju bytes in %.1f ms"
                        " (best of 5, process start included)\n",
                        static_cast<uintmax_t>(fs::file_size(show_music)),
                        static_cast<uintmax_t>(fs::file_size(dir / "temp.xm")), show_best.seconds * 1e3);
    }

    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
