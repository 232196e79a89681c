// libFuzzer target for the unpacker's decoder, built with its test seams.
// Each input is decoded as a packed stream, which must end in success or in
// one of the decoder's own failures (4 or 5); and it is packed and decoded
// again, which must give it back unchanged.

#include "lzw_hooks.h"
#include "lzw_pack.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::jmp_buf exit_jump;
int exit_code;

void jumping_exit(int code)
{
    exit_code = code;
    std::longjmp(exit_jump, 1);
}

// Kept outside the frame that calls setjmp: the decoder's failure path closes
// the streams, which updates these behind the compiler's back.
char* module_buf;
size_t module_len;
char sink_buffer[1 << 20];

std::FILE* open_input(const uint8_t* data, size_t size)
{
    std::FILE* in =
        size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (!in)
        std::abort();
    return in;
}

// Decodes into `out`; the exit code the decoder chose, or -1 when it returned
// (and the streams are still open).
int run_decoder(std::FILE* in, std::FILE* out)
{
    exit_code = -1;
    lzw_exit_hook = jumping_exit;
    if (setjmp(exit_jump) == 0) {
        lzw_decode_streams(in, out);
        std::fclose(in);
        std::fclose(out);
    }
    return exit_code;
}

// Any stream: its output can be many megabytes and is not looked at.
int decode_to_sink(const uint8_t* data, size_t size)
{
    std::FILE* out = std::fopen("/dev/null", "wb");
    if (!out)
        std::abort();
    std::setvbuf(out, sink_buffer, _IOFBF, sizeof sink_buffer);
    return run_decoder(open_input(data, size), out);
}

int decode(const uint8_t* data, size_t size, std::string& module)
{
    module_buf = nullptr;
    module_len = 0;
    std::FILE* out = open_memstream(&module_buf, &module_len);
    if (!out)
        std::abort();
    int code = run_decoder(open_input(data, size), out);
    module.assign(module_buf, module_len);
    std::free(module_buf);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int code = decode_to_sink(data, size);
    if (code != -1 && code != 4 && code != 5) {
        std::fprintf(stderr, "decoder ended with exit code %d\n", code);
        std::abort();
    }

    unsigned block = lzw::max_block_codes;
    if (size >= 2)
        block = 1 + ((unsigned{data[0]} << 8) | data[1]) % lzw::max_block_codes;
    std::vector<uint8_t> packed = lzw::pack({data, size}, block);
    std::string module;
    code = decode(packed.data(), packed.size(), module);
    if (code != -1 || module.size() != size || (size > 0 && std::memcmp(module.data(), data, size) != 0)) {
        std::fprintf(stderr, "round trip with blocks of %u failed (exit code %d)\n", block, code);
        std::abort();
    }
    return 0;
}
