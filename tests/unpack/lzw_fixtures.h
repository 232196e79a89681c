// Helpers for the unpacker's tests: packed streams written code by code, a
// scratch folder, and a tool run in it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lzw_test {

namespace fs = std::filesystem;

// Writes codes most significant bit first. Data codes take the width of their
// position in the block, as a conforming packer writes them; raw() writes any
// value at any width, for streams that break the rules.
class stream_builder {
public:
    // The clear code at the current position; it opens a new block.
    stream_builder& clear()
    {
        put(256, leading_ ? 9 : width_at(pos_));
        leading_ = false;
        pos_ = 0;
        return *this;
    }
    stream_builder& data(uint32_t code)
    {
        put(code, width_at(pos_));
        pos_++;
        return *this;
    }
    stream_builder& end()
    {
        put(257, leading_ ? 9 : width_at(pos_));
        return *this;
    }
    stream_builder& raw(uint32_t code, unsigned width)
    {
        put(code, width);
        return *this;
    }
    // Data codes at the position's width, with no regard for their meaning.
    stream_builder& literals(const std::string& bytes)
    {
        for (unsigned char c : bytes)
            data(c);
        return *this;
    }
    // A block of `n` data codes of the byte `c` repeated: the literal, then at
    // every further position the entry that the code itself defines, whose
    // strings grow by one byte each. Gives n (n + 1) / 2 bytes.
    stream_builder& repeated_block(unsigned char c, unsigned n)
    {
        data(c);
        for (unsigned j = 1; j < n; j++)
            data(257 + j);
        return *this;
    }
    unsigned position() const { return pos_; }
    // The bytes, the last one filled up with zero bits (or one bits).
    std::string bytes(bool fill_with_ones = false) const
    {
        std::string out = out_;
        if (count_ > 0) {
            uint32_t fill = fill_with_ones ? (1u << (8 - count_)) - 1 : 0;
            out.push_back(static_cast<char>(((acc_ << (8 - count_)) | fill) & 0xFF));
        }
        return out;
    }

    static unsigned width_at(unsigned pos)
    {
        unsigned w = 9;
        while ((258u + pos) >> w)
            w++;
        return w;
    }

private:
    void put(uint32_t code, unsigned width)
    {
        if (width < 32 && (code >> width) != 0)
            throw std::logic_error("code does not fit its width");
        acc_ = (acc_ << width) | code;
        count_ += width;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<char>((acc_ >> count_) & 0xFF));
        }
        acc_ &= (uint64_t{1} << count_) - 1;
    }
    std::string out_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
    unsigned pos_ = 0;
    bool leading_ = true;
};

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// A folder of its own, removed with its contents at the end.
class scratch_dir {
public:
    scratch_dir()
    {
        std::string tmpl = (fs::temp_directory_path() / "unpack_test.XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~scratch_dir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& data)
{
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!o)
        throw std::runtime_error("cannot write " + p.string());
}

inline std::optional<std::string> read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct run_result {
    int exit_code = -1;  // 128 + n when ended by signal n
    std::string err;     // everything written to stderr
};

struct run_options {
    // Largest file the program may write (RLIMIT_FSIZE), with SIGXFSZ ignored
    // so that a write beyond it fails with EFBIG instead of killing it.
    std::optional<rlim_t> file_size_limit;
};

// Runs a program in `cwd` with stdout discarded and stderr collected.
inline run_result run(const std::vector<std::string>& argv, const fs::path& cwd, run_options opts = {})
{
    fs::path err_path = cwd.parent_path() / (cwd.filename().string() + ".stderr");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_WRONLY);
        if (err_fd < 0 || null_fd < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        if (opts.file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {*opts.file_size_limit, *opts.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run_result r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_file(err_path).value_or("");
    std::error_code ec;
    fs::remove(err_path, ec);
    return r;
}

inline std::string tool(const char* name) { return (fs::path(SHOW_TOOLS_DIR) / name).string(); }

inline const std::string loading_aborted = "--[ Error !! Loading aborted...\n";

}  // namespace lzw_test
