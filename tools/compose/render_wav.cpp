// render_wav IN.xm OUT.wav: plays a module once through with libxmp, as fast
// as it renders, into a 16-bit stereo WAV file for listening.
#include <xmp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr int rate = 44100;

void put32(std::ofstream& f, uint32_t v)
{
    // Lowest byte first, as WAV wants, whatever the host's byte order: 44100 goes out as 44 AC 00
    // 00.
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    f.write(b, 4);
}
void put16(std::ofstream& f, uint16_t v)
{
    const char b[2] = {char(v), char(v >> 8)};
    f.write(b, 2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_wav IN.xm OUT.wav\n");
        return 2;
    }
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module(ctx, argv[1]) != 0 || xmp_start_player(ctx, rate, 0) != 0) {
        std::fprintf(stderr, "render_wav: cannot play %s\n", argv[1]);
        xmp_free_context(ctx);
        return 1;
    }
    // The sound is collected in full before writing, because the header states its size ahead of
    // the data.
    std::vector<char> pcm;
    xmp_frame_info fi;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        // Tested before the append, so the first frame of a repeat is dropped and a module that
        // loops still ends.
        if (fi.loop_count > 0)
            break;
        const char* b = static_cast<const char*>(fi.buffer);
        pcm.insert(pcm.end(), b, b + fi.buffer_size);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);

    std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36.
    put32(f, uint32_t(36 + pcm.size()));
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);  // PCM
    put16(f, 2);
    put32(f, rate);
    // Bytes per second: two channels of two bytes make 4 a frame, so 176400.
    put32(f, rate * 4);
    put16(f, 4);
    put16(f, 16);
    f.write("data", 4);
    put32(f, uint32_t(pcm.size()));
    f.write(pcm.data(), std::streamsize(pcm.size()));
    return f ? 0 : 1;
}
