/*
 * Decodes a recording in one pass into values a test can compare. The container is opened, one
 * picture and one sound stream are picked, and each of their packets goes to that stream's
 * decoder. drain then hands the frames that come out to video_sink, which boils a picture down to
 * a hash, a coarse grid and a brightness, or to a lambda that appends 16-bit stereo samples. Both
 * paths add to the same decoded_video, and both converters are set up from the first frame they
 * meet.
 */
#include "video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// The FFmpeg calls that take a pointer's address null only the local copy here, which is enough
// because unique_ptr calls its deleter once.
struct closer {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(SwsContext* s) const { sws_freeContext(s); }
    void operator()(SwrContext* s) const { swr_free(&s); }
};
template <class T> using owned = std::unique_ptr<T, closer>;

owned<AVCodecContext> open_decoder(AVFormatContext* fmt, int stream)
{
    const AVCodecParameters* par = fmt->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        throw std::runtime_error("no decoder");
    owned<AVCodecContext> c(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(c.get(), par);
    c->pkt_timebase = fmt->streams[stream]->time_base;
    // Has to be set before avcodec_open2, which starts the threads.
    c->thread_count = 0;  // as many as the machine has
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        throw std::runtime_error("decoder does not open");
    return c;
}

struct video_sink {
    decoded_video& out;
    int keep;
    owned<SwsContext> sws;
    std::vector<uint8_t> rgb;
    std::vector<int> cell_of_column;

    void take(const AVFrame* f)
    {
        // Made once and reused, so later frames must keep the first one's size and pixel format.
        if (!sws) {
            sws.reset(sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
            rgb.resize(size_t(f->width) * size_t(f->height) * 3);
        }
        uint8_t* dst[1] = {rgb.data()};
        // Rows are packed without padding, so the hash below covers picture bytes alone.
        const int pitch[1] = {f->width * 3};
        sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, pitch);
        decoded_frame d;
        const int gw = 16, gh = 12;
        if (cell_of_column.size() != size_t(f->width)) {
            cell_of_column.resize(size_t(f->width));
            // Multiplying before dividing spreads the columns evenly: at width 640, x = 39 gives
            // 39 * 16 / 640 = 0 and x = 40 gives 1.
            for (int x = 0; x < f->width; ++x)
                cell_of_column[size_t(x)] = x * gw / f->width;
        }
        std::vector<uint64_t> cells(size_t(gw * gh * 3), 0);
        uint64_t h = 1469598103934665603ull;
        uint64_t sum = 0;
        for (int y = 0; y < f->height; ++y) {
            const uint8_t* line = rgb.data() + size_t(y) * size_t(f->width) * 3;
            uint64_t* row_cells = cells.data() + size_t((y * gh / f->height) * gw * 3);
            for (int x = 0; x < f->width; ++x) {
                uint64_t* c = row_cells + cell_of_column[size_t(x)] * 3;
                c[0] += line[3 * x];
                c[1] += line[3 * x + 1];
                c[2] += line[3 * x + 2];
            }
            // Eight bytes at a time: the hash only has to tell frames apart.
            const size_t n = size_t(f->width) * 3;
            size_t i = 0;
            for (; i + 8 <= n; i += 8) {
                uint64_t w;
                std::memcpy(&w, line + i, 8);
                h = (h ^ w) * 1099511628211ull;
            }
            // Bytes left over when a row is no multiple of 8: width 642 has 1926 bytes, 240 words
            // and 6 single bytes.
            for (; i < n; ++i)
                h = (h ^ line[i]) * 1099511628211ull;
        }
        // Each colour byte went into exactly one cell, so the cells add up to the whole picture.
        for (uint64_t v : cells)
            sum += v;
        // Pixels in a cell, 40 * 40 = 1600 at 640x480; exact when the width divides by 16 and the
        // height by 12.
        const double per_cell = double(f->width / gw) * double(f->height / gh);
        for (uint64_t v : cells)
            d.coarse.push_back(float(double(v) / per_cell));
        d.hash = h;
        d.brightness = double(sum) / (double(f->width) * f->height * 3);
        // Tested before the push, so the size is this frame's number, counted from 0; a keep of -1
        // never matches.
        if (int(out.frames.size()) == keep)
            out.kept_rgb = rgb;
        out.frames.push_back(std::move(d));
    }
};

// One packet may yield no frame or several, so this reads until the decoder wants more input, has
// ended or fails. The frame is emptied after each call, so take must copy what it needs.
void drain(AVCodecContext* c, AVFrame* f, const std::function<void(AVFrame*)>& take)
{
    while (avcodec_receive_frame(c, f) == 0) {
        take(f);
        av_frame_unref(f);
    }
}

}  // namespace

decoded_video decode_video(const std::string& path, int keep_frame)
{
    decoded_video out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    // Ownership starts only here: a failed open has already freed the context.
    owned<AVFormatContext> fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
        throw std::runtime_error("no stream info in " + path);
    // The demuxer's name can be a comma-separated list, so look for a part of it rather than the
    // whole.
    out.container = fmt->iformat->name;
    const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi < 0 || ai < 0)
        throw std::runtime_error("a picture and a sound stream are wanted in " + path);
    owned<AVCodecContext> vdec = open_decoder(fmt.get(), vi);
    owned<AVCodecContext> adec = open_decoder(fmt.get(), ai);
    out.video_codec = vdec->codec->name;
    out.sound_codec = adec->codec->name;
    out.width = vdec->width;
    out.height = vdec->height;
    out.fps = av_q2d(fmt->streams[vi]->avg_frame_rate);
    out.sample_rate = adec->sample_rate;
    out.channels = adec->ch_layout.nb_channels;

    video_sink vs{out, keep_frame, nullptr, {}, {}};
    owned<SwrContext> swr;
    auto take_sound = [&](AVFrame* f) {
        if (!swr) {
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, 2);
            SwrContext* s = nullptr;
            // The rate is the same on both sides, so only the sample format and channel layout
            // change and no sample moves in time.
            swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
            swr_init(s);
            swr.reset(s);
        }
        const size_t at = out.sound.size();
        // Room for the whole frame first, then cut to what was converted: 1024 samples take 2048
        // values, and an error, a negative n, adds none.
        out.sound.resize(at + size_t(f->nb_samples) * 2);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.sound.data() + at)};
        const int n = swr_convert(swr.get(), dst, f->nb_samples,
                                  const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        out.sound.resize(at + size_t(std::max(n, 0)) * 2);
    };
    auto take_picture = [&](AVFrame* f) { vs.take(f); };

    owned<AVPacket> pkt(av_packet_alloc());
    owned<AVFrame> frame(av_frame_alloc());
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == vi) {
            avcodec_send_packet(vdec.get(), pkt.get());
            drain(vdec.get(), frame.get(), take_picture);
        } else if (pkt->stream_index == ai) {
            avcodec_send_packet(adec.get(), pkt.get());
            drain(adec.get(), frame.get(), take_sound);
        }
        av_packet_unref(pkt.get());
    }
    // A null packet tells the decoder that input is over, so it releases the frames it held back
    // for reordering or threading; without it the end of the recording would be missing.
    avcodec_send_packet(vdec.get(), nullptr);
    drain(vdec.get(), frame.get(), take_picture);
    avcodec_send_packet(adec.get(), nullptr);
    drain(adec.get(), frame.get(), take_sound);
    return out;
}

double frame_distance(const decoded_frame& a, const decoded_frame& b)
{
    double d = 0;
    // Each entry is one channel of one cell, so a change confined to a single cell counts in full:
    // 10 against 42 gives 32 even if all else is equal. An empty grid gives 0.
    for (size_t i = 0; i < a.coarse.size() && i < b.coarse.size(); ++i)
        d = std::max(d, double(std::fabs(a.coarse[i] - b.coarse[i])));
    return d;
}
