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

static uint32_t table_size;
static uint32_t data_width;
static uint32_t initial_width;
static uint32_t clear_code;
static uint32_t end_code;

static uint32_t next_code;
static uint8_t code_width;

static FILE* packed_file;
static FILE* module_file;
static const char* packed_file_name;
static bool module_created;  // temp.xm is ours to remove on a failure

static int lookahead;
static uint32_t lookahead_pending;
static uint32_t in_bits;
static uint8_t in_count;
static uint32_t out_bits;
static uint8_t out_count;

// A string is gathered here back to front while its prefix chain is walked,
// so that a 3839-byte string costs no stack depth.
static uint8_t expand_buffer[4096];

// Large stdio buffers: the decoder reads and writes a byte at a time.
static char packed_buffer[1 << 16];
static char module_buffer[1 << 16];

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
    if (module_created)
        std::remove(temp_module_name);
    module_created = false;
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
    table_size = 4096;
    data_width = 8;
    initial_width = data_width + 1;
    clear_code = 1u << (initial_width - 1);
    end_code = clear_code + 1;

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
        if (i < 256)
            node->value = i;
        node->prefix = nullptr;
    }
    next_code = end_code + 1;
    code_width = static_cast<uint8_t>(initial_width);
}

static uint32_t read_code()
{
    while (in_count < code_width) {
        uint32_t byte;
        if (lookahead_pending) {
            byte = static_cast<uint32_t>(lookahead) & 0xFF;
            lookahead_pending = 0;
        } else {
            // Past the end of the file EOF reads as 0xFF.
            byte = static_cast<uint32_t>(getc_unlocked(packed_file)) & 0xFF;
        }
        in_bits = (in_bits << 8) | byte;
        in_count = static_cast<uint8_t>(in_count + 8);
    }
    in_count = static_cast<uint8_t>(in_count - code_width);
    uint32_t code = in_bits >> in_count;
    in_bits &= (1u << in_count) - 1;
    return code;
}

static void put_bits(uint32_t symbol)
{
    out_bits = (out_bits << data_width) | symbol;
    out_count = static_cast<uint8_t>(out_count + data_width);
    while (out_count > 7) {
        out_count = static_cast<uint8_t>(out_count - 8);
        putc_unlocked(static_cast<int>((out_bits >> out_count) & 0xFF), module_file);
        out_bits &= (1u << out_count) - 1;
    }
}

static void flush_bits()
{
    if (out_count != 0)
        putc_unlocked(static_cast<int>((out_bits << (8 - out_count)) & 0xFF), module_file);
    out_bits = 0;
    out_count = 0;
}

// Writes the string of `node`, first byte first, and gives that first byte.
static uint32_t expand_string(const lzw_node* node)
{
    uint32_t at = sizeof expand_buffer;
    for (; node; node = node->prefix)
        expand_buffer[--at] = static_cast<uint8_t>(node->value);
    for (uint32_t i = at; i < sizeof expand_buffer; i++)
        put_bits(expand_buffer[i]);
    return expand_buffer[at];
}

static uint32_t emit_code(uint32_t prev_code, uint32_t code, uint32_t first_byte)
{
    if (code < next_code)
        return expand_string(lzw_table[code]);
    // The code names the entry that it is about to define: the previous
    // string followed by its own first byte.
    uint32_t first = expand_string(lzw_table[prev_code]);
    put_bits(first_byte);
    return first;
}

static void add_entry(uint32_t prev_code, uint32_t first_byte)
{
    lzw_table[next_code]->value = first_byte;
    lzw_table[next_code]->prefix = lzw_table[prev_code];
    next_code++;
    // Entries are defined one code late; the + 1 keeps the widths in step
    // with the code positions.
    if (next_code + 1 == (1u << code_width))
        code_width++;
}

static void lzw_reset_table()
{
    // Nodes from next_code up were never defined in this block and hold no
    // prefix already, so only the block's own entries are dropped: a stream
    // of many short blocks then costs no sweep of the whole table per clear.
    for (uint32_t i = clear_code; i < next_code; i++)
        lzw_table[i]->prefix = nullptr;
    next_code = end_code + 1;
    code_width = static_cast<uint8_t>(initial_width);
}

static void lzw_decode()
{
    in_bits = 0;
    in_count = 0;
    out_bits = 0;
    out_count = 0;
    lookahead_pending = 0;

    lookahead = std::fgetc(packed_file);
    if (lookahead == EOF) {
        // An empty file gives an empty module; a file that cannot be read
        // (a folder, an I/O error) is no empty file.
        if (std::ferror(packed_file))
            file_failure(exit_packed_unreadable, "read", packed_file_name, std::strerror(errno));
        return;
    }
    lookahead_pending = 1;

    lzw_init_table();

    if (read_code() != clear_code)
        lzw_abort_load(exit_bad_code);

    uint32_t prev_code = 0;
    uint32_t first_byte = 0;
    // Whether the block has had a data code yet: right after a clear code
    // there is no previous string to build entry 258 from.
    bool have_prev = false;

    uint32_t code = read_code();
    if (code < clear_code) {
        first_byte = emit_code(prev_code, code, first_byte);
        prev_code = code;
        have_prev = true;
        code = read_code();
    }
    for (;;) {
        if (code == end_code) {
            lzw_free_table();
            flush_bits();
            return;
        }
        if (code == clear_code) {
            lzw_reset_table();
            have_prev = false;
            code = read_code();
            if (code < clear_code) {
                first_byte = emit_code(prev_code, code, first_byte);
                prev_code = code;
                have_prev = true;
                code = read_code();
            }
            continue;
        }
        if (code > next_code || (code == next_code && !have_prev))
            lzw_abort_load(exit_bad_code);
        if (next_code == table_size)
            lzw_abort_load(exit_code_past_table);
        first_byte = emit_code(prev_code, code, first_byte);
        add_entry(prev_code, first_byte);
        prev_code = code;
        code = read_code();
    }
}

#ifdef LZW_TEST_HOOKS
void lzw_decode_streams(FILE* packed, FILE* module)
{
    packed_file = packed;
    module_file = module;
    packed_file_name = "the packed stream";
    module_created = false;
    lzw_decode();
    packed_file = nullptr;
    module_file = nullptr;
}
#endif

static FILE* create_module_file()
{
    const char* failure = nullptr;
    FILE* f = temp_module_create(&failure);
    if (!f)
        file_failure(exit_module_unwritable, "create", temp_module_name, failure);
    module_created = true;
    return f;
}

void unpack_music(const char* packed_name)
{
    packed_file_name = packed_name;
    packed_file = std::fopen(packed_name, "rb");
    if (!packed_file)
        file_failure(exit_packed_unreadable, "open", packed_name, std::strerror(errno));
    std::setvbuf(packed_file, packed_buffer, _IOFBF, sizeof packed_buffer);

    module_file = create_module_file();
    std::setvbuf(module_file, module_buffer, _IOFBF, sizeof module_buffer);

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
    module_created = false;
}
