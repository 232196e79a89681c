// The music unpacker: a one-pass LZW decoder from the packed music file to
// temp.xm, with a fixed table of 4096 nodes made before decoding starts.
//
// The packed stream has no header. Codes are 9 to 13 bits, most significant
// bit first; a code's width follows from its position in its block, which the
// decoder tracks through next_code. 256 clears the table, 257 ends the stream.

#include "unpack.h"
#include "lzw_hooks.h"
#include "exit_codes.h"
#include "unpack_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct lzw_node {
    uint32_t value;    // last byte of the entry's string
    lzw_node* prefix;  // the string without its last byte; null for a root
};

static lzw_node* lzw_table[4096];
// Beside the table, for each entry: its string's length, so that the string
// can be written in place from its last byte, and where in the module (an
// offset modulo 2^32) the string was first written, for copying it from
// there while that place is still in the module block. A block of codes
// spans far less than 2^32 bytes of module, so the offsets never wrap
// between an entry's definition and its use.
struct lzw_string {
    uint32_t where;
    uint32_t length;
};
static lzw_string lzw_strings[4096];

// Fixed at build time, so that the decoding loop compares with constants.
constexpr uint32_t table_size = 4096;
constexpr uint32_t data_width = 8;  // one symbol is one byte of the module
constexpr uint32_t initial_width = data_width + 1;
constexpr uint32_t clear_code = 1u << (initial_width - 1);
constexpr uint32_t end_code = clear_code + 1;
constexpr uint32_t first_free_code = end_code + 1;

static FILE* packed_file;
static FILE* module_file;
static const char* packed_file_name;

void (*unpack_stop_check)();

// The packed file is read in blocks of 64 KiB; past the file's end (or after
// a read error in mid-stream) every byte reads as 0xFF.
static uint8_t packed_block[1 << 16];
static std::size_t packed_size;    // bytes held in the block
static uint32_t packed_safe_bits;  // a code that starts below this bit is in the block whole
static bool packed_ended;

// The module is gathered here and written a block at a time. A string is
// copied in moves of 16 bytes, which may reach up to 15 bytes past its end:
// the slack behind the block takes them.
constexpr std::size_t copy_step = 16;
constexpr std::size_t module_block_size = 1 << 20;
static uint8_t module_block[module_block_size + copy_step];
static uint64_t module_written;  // the module's bytes written before the block

#ifdef LZW_TEST_HOOKS
static void* default_alloc(std::size_t size) { return std::malloc(size); }
static void default_free(void* node) { std::free(node); }
static void default_exit(int code) { std::exit(code); }

void* (*lzw_alloc_hook)(std::size_t) = default_alloc;
void (*lzw_free_hook)(void*) = default_free;
void (*lzw_exit_hook)(int) = default_exit;

static lzw_node* alloc_node() { return static_cast<lzw_node*>(lzw_alloc_hook(sizeof(lzw_node))); }
static void free_node(lzw_node* node) { lzw_free_hook(node); }
[[noreturn]] static void end_process(int code)
{
    lzw_exit_hook(code);
    std::abort();
}
#else
static lzw_node* alloc_node() { return static_cast<lzw_node*>(std::malloc(sizeof(lzw_node))); }
static void free_node(lzw_node* node) { std::free(node); }
[[noreturn]] static void end_process(int code) { std::exit(code); }
#endif

static void lzw_free_table()
{
    for (uint32_t i = 0; i < 4096; i++) {
        if (lzw_table[i]) {
            free_node(lzw_table[i]);
            lzw_table[i] = nullptr;
        }
    }
}

// Every failure ends here: files closed first, then temp.xm removed, so that
// no failed run leaves a module behind.
[[noreturn]] static void close_and_exit(int code)
{
    if (packed_file)
        std::fclose(packed_file);
    if (module_file)
        std::fclose(module_file);
    packed_file = nullptr;
    module_file = nullptr;
    temp_module_remove();
    end_process(code);
}

[[noreturn]] static void lzw_abort_load(int code)
{
    std::fprintf(stderr, "--[ Error !! Loading aborted...\n");
    lzw_free_table();
    close_and_exit(code);
}

[[noreturn]] static void file_failure(int code, const char* action, const char* name, const char* reason)
{
    std::fprintf(stderr, "--[ Cannot %s %s: %s\n", action, name, reason);
    lzw_free_table();
    close_and_exit(code);
}

static void lzw_init_table()
{
    for (uint32_t i = 0; i < table_size; i++) {
        lzw_node* node = alloc_node();
        if (!node) {
            // Out of memory is silent, and gives back what it took, newest first.
            while (i > 0) {
                i--;
                free_node(lzw_table[i]);
                lzw_table[i] = nullptr;
            }
            close_and_exit(exit_no_memory);
        }
        lzw_table[i] = node;
        if (i < 256) {
            node->value = i;
            lzw_strings[i].length = 1;
        }
        node->prefix = nullptr;
    }
}

// Makes sure that the four bytes from bit `at` of the block are in it, and
// gives where that bit is then: what is left moves to the block's front and
// the rest is read behind it. Past the end of the file (or after a read
// error in mid-stream) the block fills with 0xFF.
static uint32_t read_packed_block(uint32_t at)
{
    const std::size_t from = at >> 3;
    const std::size_t left = packed_size - from;
    std::memmove(packed_block, packed_block + from, left);
    std::size_t n = 0;
    if (!packed_ended) {
        n = std::fread(packed_block + left, 1, sizeof packed_block - left, packed_file);
        packed_ended = n == 0;
    }
    if (n == 0) {
        std::memset(packed_block + left, 0xFF, sizeof packed_block - left);
        n = sizeof packed_block - left;
    }
    packed_size = left + n;
    packed_safe_bits = packed_size > 3 ? static_cast<uint32_t>(packed_size - 3) * 8 : 0;
    return at & 7;
}

// Every block of the module is written here, and only here: the bytes from
// the block's start up to `end`. Gives the block's start again. Here too the
// show's stop check runs, once per block, and the module's bound holds.
static uint8_t* write_module_block(const uint8_t* end)
{
    if (unpack_stop_check)
        unpack_stop_check();
    const std::size_t size = static_cast<std::size_t>(end - module_block);
    if (module_written + size > module_size_bound) {
        std::fprintf(stderr,
                     "--[ Cannot write temp.xm: it would grow past %llu MiB, more than any module: "
                     "variv.dat is not the show's music.\n",
                     module_size_bound >> 20);
        lzw_free_table();
        close_and_exit(exit_module_too_large);
    }
    if (size != 0 && std::fwrite(module_block, 1, size, module_file) != size)
        file_failure(exit_module_unwritable, "write", temp_module_name, std::strerror(errno));
    module_written += size;
    return module_block;
}

// The decoding loop. The read and write positions, `next` (the entry that
// the next data code defines) and the code width live in locals, so that the
// compiler can hold them in registers. The codes widen when next + 1 becomes
// a power of two, at 511, 1023, 2047 and 4095: entries are defined one code
// late, and the + 1 keeps the widths in step with the code positions.
//
// A clear code drops the block's entries by setting `next` back alone: a
// dropped node is defined anew before any code can name it, and a string is
// walked for its known length, never up to a null prefix, so the old links
// are never followed. (Sweeping them to null cost a third of the time on
// data that does not compress, where every block fills the table.)
//
// A string goes straight into the module block. Each entry's string has been
// written once already, where the string it extends was written (followed by
// the next string's first byte): while that place is still in the block the
// string is copied from there; otherwise the entry's chain is walked from its
// last byte into its place.
static void lzw_decode()
{
    packed_size = 0;
    packed_ended = false;
    uint32_t in_bit = read_packed_block(0);  // the next code's first bit in the block
    if (packed_ended) {
        // An empty file gives an empty module; a file that cannot be read
        // (a folder, an I/O error) is no empty file.
        if (std::ferror(packed_file))
            file_failure(exit_packed_unreadable, "read", packed_file_name, std::strerror(errno));
        return;
    }

    lzw_init_table();

    uint32_t next = first_free_code;
    uint32_t width = initial_width;
    module_written = 0;
    uint8_t* out = module_block;
    uint8_t* const out_end = module_block + module_block_size;

    // The next code: the four bytes from its first one hold it whole, since
    // it starts less than 8 bits in and is at most 13 bits wide.
    auto read_code = [&]() -> uint32_t {
        if (in_bit >= packed_safe_bits) [[unlikely]]
            in_bit = read_packed_block(in_bit);
        const uint8_t* in = packed_block + (in_bit >> 3);
        const uint32_t window = uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
        const uint32_t code = (window << (in_bit & 7)) >> (32 - width);
        in_bit += width;
        return code;
    };
    uint32_t pos = 0;  // the module offset of `out`, modulo 2^32
    // Room for `length` more bytes in the block.
    auto make_room = [&](uint32_t length) {
        if (static_cast<std::size_t>(out_end - out) < length) [[unlikely]]
            out = write_module_block(out);
    };
    // Writes the string of `code` at module offset `start`, `length` bytes
    // that were written before at `seen`, and gives its first byte.
    auto put_string = [&](uint32_t code, uint32_t length, uint32_t start, uint32_t seen) -> uint32_t {
        uint8_t* const first = out;
        out += length;
        const uint32_t back = start - seen;
        if (back <= static_cast<uint32_t>(first - module_block)) {
            // The earlier string ends at or before `first`, so each move
            // reads string bytes that no move before it has written; the
            // bytes that a move writes past `length` are written over later.
            const uint8_t* from = first - back;
            for (uint32_t i = 0; i < length; i += copy_step)
                std::memmove(first + i, from + i, copy_step);
        } else {
            uint8_t* at = out;
            const lzw_node* node = lzw_table[code];
            do {
                *--at = static_cast<uint8_t>(node->value);
                node = node->prefix;
            } while (at != first);
        }
        return *first;
    };

    if (read_code() != clear_code)
        lzw_abort_load(exit_bad_code);

    uint32_t code = read_code();
    for (;;) {
        // The first code of a block.
        if (code == end_code) {
            lzw_free_table();
            write_module_block(out);
            return;
        }
        if (code == clear_code) {
            next = first_free_code;
            width = initial_width;
            code = read_code();
            continue;
        }
        // A block's first data code is a literal and defines nothing: 258
        // would name an entry with no string before it to extend.
        if (code > clear_code)
            lzw_abort_load(exit_bad_code);
        make_room(1);
        *out++ = static_cast<uint8_t>(code);
        pos++;

        // The previous data code and its string's length: the next entry
        // extends that string, which ends where this code's begins.
        uint32_t prev_code = code;
        uint32_t prev_length = 1;

        // The block's further data codes, each defining the entry `next`.
        for (;;) {
            code = read_code();
            if (code == clear_code || code == end_code)
                break;
            if (code > next)
                lzw_abort_load(exit_bad_code);
            if (next == table_size)
                lzw_abort_load(exit_code_past_table);

            uint32_t length;
            uint32_t first;
            const uint32_t start = pos;
            if (code < clear_code) {
                // A root's string is its own code.
                length = 1;
                make_room(1);
                *out++ = static_cast<uint8_t>(code);
                first = code;
            } else if (code < next) {
                const lzw_string string = lzw_strings[code];
                length = string.length;
                make_room(length);
                first = put_string(code, length, start, string.where);
            } else {
                // The code names the entry that it is about to define: the
                // previous string followed by its own first byte.
                length = prev_length + 1;
                make_room(length);
                first = put_string(prev_code, prev_length, start, start - prev_length);
                *out++ = static_cast<uint8_t>(first);
            }
            pos += length;

            lzw_node* entry = lzw_table[next];
            entry->value = first;
            entry->prefix = lzw_table[prev_code];
            lzw_strings[next] = {start - prev_length, prev_length + 1};
            next++;
            if (((next + 1) & next) == 0)
                width++;

            prev_code = code;
            prev_length = length;
        }
    }
}

#ifdef LZW_TEST_HOOKS
void lzw_decode_streams(FILE* packed, FILE* module)
{
    packed_file = packed;
    module_file = module;
    packed_file_name = "the packed stream";
    lzw_decode();
    packed_file = nullptr;
    module_file = nullptr;
}
#endif

void unpack_music(const char* packed_name)
{
    packed_file_name = packed_name;
    const char* action = nullptr;
    const char* failure = nullptr;
    packed_file = packed_file_open(packed_name, &action, &failure);
    if (!packed_file)
        file_failure(exit_packed_unreadable, action, packed_name, failure);
    // The decoder's own blocks are the buffers: stdio adds no copy.
    std::setvbuf(packed_file, nullptr, _IONBF, 0);

    // Before temp.xm is touched: it may be the music of a show that runs.
    if (!working_folder_take(packed_file)) {
        std::fprintf(stderr,
                     "--[ Another show is running in this folder: this one stops and leaves its "
                     "temp.xm alone.\n");
        close_and_exit(exit_folder_busy);
    }

    module_file = temp_module_create(&failure);
    if (!module_file)
        file_failure(exit_module_unwritable, "create", temp_module_name, failure);
    std::setvbuf(module_file, nullptr, _IONBF, 0);

    lzw_decode();

    // A module cut short by a full disk must not pass for a whole one.
    bool write_failed = std::ferror(module_file) != 0;
    int write_error = errno;
    std::fclose(packed_file);
    packed_file = nullptr;
    if (std::fclose(module_file) != 0) {
        if (!write_failed)
            write_error = errno;
        write_failed = true;
    }
    module_file = nullptr;
    if (write_failed)
        file_failure(exit_module_unwritable, "write", temp_module_name, std::strerror(write_error));
}
