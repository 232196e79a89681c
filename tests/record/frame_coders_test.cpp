// The lossless coders side by side: whatever their number, the packets come
// out in the frames' order and the same byte for byte as from one coder, and
// a repeat is the packet of the frame before.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame_coders.h"

namespace {

constexpr int width = 320, height = 240;

AVCodecContext* open_ffv1()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->time_base = {1, 60};
    c->pix_fmt = AV_PIX_FMT_0RGB32;
    frame_coders::stand_alone(c);
    c->level = 3;
    av_opt_set_int(c->priv_data, "slices", 4, 0);
    if (avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

struct packet {
    int64_t pts;
    std::string bytes;
    bool operator==(const packet&) const = default;
};

// Frame n: a pattern of its own, except where `repeats` says it is the one before.
std::vector<packet> code(int coders, const std::vector<bool>& repeats)
{
    frame_coders fc(
        [] {
            AVCodecContext* c = open_ffv1();
            if (!c)
                throw std::runtime_error("no FFV1 encoder");
            return c;
        },
        coders);
    std::vector<packet> out;
    auto write = [&](AVPacket* p) {
        out.push_back({p->pts, std::string(reinterpret_cast<const char*>(p->data), size_t(p->size))});
    };
    for (size_t n = 0; n < repeats.size(); ++n) {
        if (repeats[n]) {
            fc.add(nullptr, int64_t(n), write);
            continue;
        }
        AVFrame* f = fc.take_frame([] {
            AVFrame* g = av_frame_alloc();
            g->format = AV_PIX_FMT_0RGB32;
            g->width = width;
            g->height = height;
            if (av_frame_get_buffer(g, 0) < 0)
                throw std::runtime_error("no frame");
            return g;
        });
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(f->data[0] + y * f->linesize[0]);
            for (int x = 0; x < width; ++x)
                line[x] =
                    uint32_t((x * 7 + y * 3 + int(n) * 29) & 0xff) * 0x010101u ^ uint32_t(n * 0x1234567u);
        }
        fc.add(f, int64_t(n), write);
    }
    fc.finish(write);
    return out;
}

TEST(frame_coders, give_the_same_packets_in_order_whatever_their_number)
{
    // Runs of new frames (which the coders share out) between repeats.
    std::vector<bool> repeats;
    for (int n = 0; n < 60; ++n)
        repeats.push_back(n % 9 == 4 || n % 9 == 5 || (n >= 40 && n < 50));
    const std::vector<packet> one = code(1, repeats);
    ASSERT_EQ(one.size(), repeats.size());
    for (size_t n = 0; n < one.size(); ++n) {
        EXPECT_EQ(one[n].pts, int64_t(n));
        if (repeats[n]) {
            EXPECT_EQ(one[n].bytes, one[n - 1].bytes) << "frame " << n << " is not the packet before";
        } else if (n > 0) {
            EXPECT_NE(one[n].bytes, one[n - 1].bytes) << "frame " << n;
        }
    }
    for (int coders : {2, 4, 7})
        EXPECT_TRUE(code(coders, repeats) == one) << coders << " coders";
}

}  // namespace
