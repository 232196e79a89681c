#include "encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "frame_coders.h"
#include "scale.h"

namespace {

std::string av_message(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

[[noreturn]] void fail(const std::string& what, int err)
{
    throw encoder_error(what + " (" + av_message(err) + ")");
}

void check(int err, const char* what)
{
    if (err < 0)
        fail(what, err);
}

AVFrame* new_frame()
{
    AVFrame* f = av_frame_alloc();
    if (!f)
        throw encoder_error("out of memory for a frame");
    return f;
}

void alloc_picture(AVFrame* f, AVPixelFormat format, int w, int h)
{
    f->format = format;
    f->width = w;
    f->height = h;
    check(av_frame_get_buffer(f, 0), "a picture buffer could not be allocated");
}

// More threads than this cost more in waking them than they save: most
// frames repeat the one before.
int coder_threads() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

// The lossless coder codes each frame on one thread, and as many frames at
// once as there are coders: far faster than one frame cut into slices on
// all threads, as every frame must then wait for its slowest slice. Each
// coder holds about 250 MB at 1440x1080, so half the cores, at most four.
// Runs `f`, the lossless coders' own failures (std::runtime_error) told as
// the encoder's.
template <class F> void as_encoder_error(F f)
{
    try {
        f();
    } catch (const encoder_error&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw encoder_error(e.what());
    }
}

int lossless_coders() { return int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)); }

// The lossless coder takes the frames as they are drawn, 0RGB.
bool takes_0rgb(const AVCodec* c)
{
    for (const AVPixelFormat* p = c->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == AV_PIX_FMT_0RGB32)
            return true;
    return false;
}

}  // namespace

struct encoder::state {
    encoder_settings set;
    scale_rect rect{};
    scale_axis cols, rows;                // the window's sharp scaling
    std::vector<uint32_t> lut, line_buf;  // the palette as pixels; two widened lines
    AVFormatContext* fmt = nullptr;
    AVCodecContext* venc = nullptr;          // the H.264 coder
    std::unique_ptr<frame_coders> lossless;  // or the lossless ones
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    SwsContext* to_yuv = nullptr;  // for the H.264 coder
    AVFrame* rgb = nullptr;        // the whole frame, black bars and picture, 0RGB (H.264)
    AVFrame* out = nullptr;        // the frame handed to the H.264 coder
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* pkt = nullptr;
    std::deque<AVPacket*> sound_held;  // with the lossless coders: see video_writer
    std::vector<uint8_t> last_pixels, last_palette;
    bool have_last = false;
    bool file_open = false;
    bool finished = false;
    int64_t frames = 0, sound_in = 0, sound_pts = 0;

    AVRational video_time_base() const { return {1, set.fps}; }

    ~state()
    {
        lossless.reset();
        if (file_open && fmt && fmt->pb)
            avio_closep(&fmt->pb);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        avformat_free_context(fmt);
        sws_freeContext(to_yuv);
        av_frame_free(&out);
        av_frame_free(&rgb);
        av_frame_free(&sound);
        swr_free(&swr);
        if (fifo)
            av_audio_fifo_free(fifo);
        av_packet_free(&pkt);
        for (AVPacket*& p : sound_held)
            av_packet_free(&p);
    }

    void write_packet(AVPacket* p, AVRational time_base, AVStream* st)
    {
        av_packet_rescale_ts(p, time_base, st->time_base);
        p->stream_index = st->index;
        check(av_interleaved_write_frame(fmt, p), "the video file could not be written");
    }

    // Where the lossless coders' packets go, in the frames' order. They come
    // whenever a coder is done, so the sound's packets wait for the picture
    // of their time: the file's packets are then handed over in the same
    // order on every run, and the file comes out the same byte for byte.
    frame_coders::writer video_writer()
    {
        return [this](AVPacket* p) {
            write_sound_until(av_rescale_q(p->pts, video_time_base(), aenc->time_base));
            write_packet(p, video_time_base(), vst);
        };
    }

    // The sound's packets held back that begin before `until` (sound frames).
    void write_sound_until(int64_t until)
    {
        while (!sound_held.empty() && sound_held.front()->pts < until) {
            AVPacket* p = sound_held.front();
            sound_held.pop_front();
            try {
                write_packet(p, aenc->time_base, ast);
            } catch (...) {
                av_packet_free(&p);
                throw;
            }
            av_packet_free(&p);
        }
    }

    // Sends a frame (nullptr: the end) and writes every packet that comes out.
    void encode(AVCodecContext* c, AVStream* st, AVFrame* f)
    {
        check(avcodec_send_frame(c, f), "a frame could not be encoded");
        for (;;) {
            const int r = avcodec_receive_packet(c, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            check(r, "a frame could not be encoded");
            if (c == aenc && lossless) {
                AVPacket* held = av_packet_clone(pkt);
                if (!held)
                    throw encoder_error("out of memory for a packet");
                sound_held.push_back(held);
                av_packet_unref(pkt);
            } else
                write_packet(pkt, c->time_base, st);
        }
    }

    void open_video()
    {
        const AVCodec* codec =
            set.lossless ? avcodec_find_encoder(AV_CODEC_ID_FFV1) : avcodec_find_encoder_by_name("libx264");
        if (!codec)
            codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec)
            throw encoder_error(set.lossless ? "FFmpeg has no FFV1 encoder" : "FFmpeg has no H.264 encoder");
        const bool global_header = fmt->oformat->flags & AVFMT_GLOBALHEADER;
        auto common = [&](AVCodecContext* c) {
            c->width = set.width;
            c->height = set.height;
            c->time_base = video_time_base();
            c->framerate = {set.fps, 1};
            c->sample_aspect_ratio = {1, 1};
            if (global_header)
                c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        };
        if (set.lossless) {
            if (!takes_0rgb(codec))
                throw encoder_error("FFmpeg's FFV1 encoder takes no 0RGB pictures");
            auto open_one = [&, codec]() {
                AVCodecContext* c = avcodec_alloc_context3(codec);
                if (!c)
                    throw encoder_error("out of memory for the video encoder");
                common(c);
                c->pix_fmt = AV_PIX_FMT_0RGB32;
                // A frame like the one before is written as a copy of its
                // packet; a fixed slice count (FFV1's level 3) makes the
                // file the same whatever the number of cores.
                frame_coders::stand_alone(c);
                c->level = 3;
                av_opt_set_int(c->priv_data, "slices", 16, 0);
                av_opt_set_int(c->priv_data, "slicecrc", 1, 0);
                const int r = avcodec_open2(c, codec, nullptr);
                if (r < 0) {
                    avcodec_free_context(&c);
                    fail("the video encoder could not be opened", r);
                }
                return c;
            };
            lossless = std::make_unique<frame_coders>(open_one, lossless_coders());
            add_video_stream(lossless->first());
            return;
        }
        venc = avcodec_alloc_context3(codec);
        if (!venc)
            throw encoder_error("out of memory for the video encoder");
        common(venc);
        venc->pix_fmt = AV_PIX_FMT_YUV420P;
        venc->gop_size = set.fps * 2;
        venc->thread_count = coder_threads();
        venc->color_range = AVCOL_RANGE_MPEG;
        venc->colorspace = AVCOL_SPC_BT709;
        venc->color_primaries = AVCOL_PRI_BT709;
        venc->color_trc = AVCOL_TRC_BT709;
        av_opt_set(venc->priv_data, "preset", "veryfast", 0);
        av_opt_set(venc->priv_data, "tune", "animation", 0);
        av_opt_set(venc->priv_data, "crf", "18", 0);
        check(avcodec_open2(venc, codec, nullptr), "the video encoder could not be opened");
        add_video_stream(venc);
    }

    // The video stream, described by the opened coder `c`.
    void add_video_stream(const AVCodecContext* c)
    {
        vst = avformat_new_stream(fmt, nullptr);
        if (!vst)
            throw encoder_error("out of memory for the video stream");
        vst->time_base = c->time_base;
        vst->avg_frame_rate = c->framerate;
        vst->sample_aspect_ratio = c->sample_aspect_ratio;
        check(avcodec_parameters_from_context(vst->codecpar, c), "the video stream could not be set up");
    }

    void open_sound()
    {
        const AVCodec* codec = avcodec_find_encoder(set.lossless ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
        if (!codec)
            throw encoder_error(set.lossless ? "FFmpeg has no FLAC encoder" : "FFmpeg has no AAC encoder");
        aenc = avcodec_alloc_context3(codec);
        aenc->sample_rate = set.sample_rate;
        av_channel_layout_default(&aenc->ch_layout, 2);
        aenc->sample_fmt = set.lossless ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        aenc->time_base = {1, set.sample_rate};
        if (set.lossless)
            aenc->flags |= AV_CODEC_FLAG_BITEXACT;
        else
            aenc->bit_rate = 192000;
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
            aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(aenc, codec, nullptr), "the sound encoder could not be opened");
        ast = avformat_new_stream(fmt, nullptr);
        if (!ast)
            throw encoder_error("out of memory for the sound stream");
        ast->time_base = aenc->time_base;
        check(avcodec_parameters_from_context(ast->codecpar, aenc), "the sound stream could not be set up");

        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        check(swr_alloc_set_opts2(&swr, &aenc->ch_layout, aenc->sample_fmt, set.sample_rate, &stereo,
                                  AV_SAMPLE_FMT_S16, set.sample_rate, 0, nullptr),
              "the sound converter could not be set up");
        check(swr_init(swr), "the sound converter could not be set up");
        fifo = av_audio_fifo_alloc(aenc->sample_fmt, 2, std::max(aenc->frame_size, 4096));
        if (!fifo)
            throw encoder_error("out of memory for the sound");
        sound = new_frame();
    }

    void open_scalers()
    {
        // The picture scaled as the show's window scales it: whole pixels
        // repeated, only the seams between two blended, 4:3 with black bars.
        rect = scale_fit(set.width, set.height, screen_width, screen_height);
        cols = scale_axis_map(rect.w, screen_width);
        rows = scale_axis_map(rect.h, screen_height);
        lut.assign(256, 0);
        if (lossless)
            return;
        rgb = black_frame();
        out = new_frame();
        alloc_picture(out, venc->pix_fmt, set.width, set.height);
        to_yuv = sws_getContext(set.width, set.height, AV_PIX_FMT_0RGB32, set.width, set.height,
                                venc->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        if (!to_yuv)
            throw encoder_error("the colour converter could not be set up");
        const int* to709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(to_yuv, to709, 1, to709, 0, 0, 1 << 16, 1 << 16);
    }

    // A whole frame of black, 0RGB: the bars stay so, the picture goes over it.
    AVFrame* black_frame()
    {
        AVFrame* f = new_frame();
        try {
            alloc_picture(f, AV_PIX_FMT_0RGB32, set.width, set.height);
        } catch (...) {
            av_frame_free(&f);
            throw;
        }
        for (int y = 0; y < set.height; ++y)
            std::memset(f->data[0] + ptrdiff_t(y) * f->linesize[0], 0, size_t(set.width) * 4);
        return f;
    }

    // The screen under its palette into the picture's rectangle of `f`, 0RGB.
    void convert(const uint8_t* pixels, const uint8_t* palette, AVFrame* f)
    {
        for (int i = 0; i < 256; ++i)
            lut[size_t(i)] =
                uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
        auto* corner = reinterpret_cast<uint32_t*>(f->data[0] + ptrdiff_t(rect.y) * f->linesize[0]) + rect.x;
        scale_lines(pixels, screen_width, screen_height, lut.data(), cols, rows, 0, rect.h, corner,
                    f->linesize[0], line_buf);
    }

    // The same, through the colour converter, into the H.264 coder's frame.
    void convert_for_h264(const uint8_t* pixels, const uint8_t* palette)
    {
        // The coder may still hold the last frame; it gets a copy of its own.
        check(av_frame_make_writable(rgb), "out of memory for a frame");
        convert(pixels, palette, rgb);
        check(av_frame_make_writable(out), "out of memory for a frame");
        sws_scale(to_yuv, rgb->data, rgb->linesize, 0, set.height, out->data, out->linesize);
    }

    void send_sound(int count)
    {
        av_frame_unref(sound);
        sound->nb_samples = count;
        sound->format = aenc->sample_fmt;
        sound->sample_rate = set.sample_rate;
        check(av_channel_layout_copy(&sound->ch_layout, &aenc->ch_layout), "out of memory for the sound");
        check(av_frame_get_buffer(sound, 0), "out of memory for the sound");
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count) != count)
            throw encoder_error("the sound could not be buffered");
        sound->pts = sound_pts;
        sound_pts += count;
        encode(aenc, ast, sound);
    }
};

encoder::encoder(const encoder_settings& settings) : s(std::make_unique<state>())
{
    s->set = settings;
    // The encoders' own reports would break up the progress bar.
    av_log_set_level(AV_LOG_QUIET);
    const char* muxer = settings.lossless ? "matroska" : "mp4";
    check(avformat_alloc_output_context2(&s->fmt, nullptr, muxer, settings.path.c_str()),
          "the video file could not be set up");
    if (settings.lossless)
        s->fmt->flags |= AVFMT_FLAG_BITEXACT;
    s->pkt = av_packet_alloc();
    if (!s->pkt)
        throw encoder_error("out of memory for a packet");
    s->open_video();
    s->open_sound();
    s->open_scalers();
    const int r = avio_open(&s->fmt->pb, settings.path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0)
        fail("cannot write " + settings.path, r);
    s->file_open = true;
    AVDictionary* opts = nullptr;
    // The index at the front, so that a player can start before the whole file has arrived.
    if (!settings.lossless)
        av_dict_set(&opts, "movflags", "+faststart", 0);
    else
        // A checksum over every cluster costs a pass over the whole file;
        // FFV1 keeps one per slice.
        av_dict_set(&opts, "write_crc32", "0", 0);
    const int h = avformat_write_header(s->fmt, &opts);
    av_dict_free(&opts);
    check(h, "the video file's header could not be written");
}

encoder::~encoder() = default;

void encoder::add_frame(const uint8_t* pixels, const uint8_t* palette)
{
    state& st = *s;
    const size_t screen_bytes = size_t(screen_width) * screen_height;
    const bool same = st.have_last && std::memcmp(st.last_pixels.data(), pixels, screen_bytes) == 0 &&
        std::memcmp(st.last_palette.data(), palette, 768) == 0;
    if (!same) {
        st.last_pixels.assign(pixels, pixels + screen_bytes);
        st.last_palette.assign(palette, palette + 768);
        st.have_last = true;
    }
    if (st.lossless) {
        // A frame like the one before: its packet again, at the new time.
        as_encoder_error([&] {
            AVFrame* f = nullptr;
            if (!same) {
                f = st.lossless->take_frame([&] { return st.black_frame(); });
                st.convert(pixels, palette, f);
            }
            st.lossless->add(f, st.frames, st.video_writer());
        });
    } else {
        if (!same)
            st.convert_for_h264(pixels, palette);
        st.out->pts = st.frames;
        st.encode(st.venc, st.vst, st.out);
    }
    st.frames++;
}

void encoder::add_sound(const int16_t* samples, int count)
{
    state& st = *s;
    if (count <= 0)
        return;
    check(av_audio_fifo_realloc(st.fifo, av_audio_fifo_size(st.fifo) + count), "out of memory for the sound");
    std::vector<uint8_t> converted;
    uint8_t* planes[2] = {};
    const int planar = av_sample_fmt_is_planar(st.aenc->sample_fmt);
    const int bytes = av_get_bytes_per_sample(st.aenc->sample_fmt);
    converted.resize(size_t(count) * 2 * size_t(bytes));
    planes[0] = converted.data();
    planes[1] = planar ? converted.data() + size_t(count) * size_t(bytes) : nullptr;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    const int n = swr_convert(st.swr, planes, count, in, count);
    check(n, "the sound could not be converted");
    if (av_audio_fifo_write(st.fifo, reinterpret_cast<void**>(planes), n) != n)
        throw encoder_error("the sound could not be buffered");
    st.sound_in += count;
    const int size = st.aenc->frame_size > 0 ? st.aenc->frame_size : 4096;
    while (av_audio_fifo_size(st.fifo) >= size)
        st.send_sound(size);
}

void encoder::finish()
{
    state& st = *s;
    if (st.finished)
        return;
    st.finished = true;
    if (const int rest = av_audio_fifo_size(st.fifo); rest > 0)
        st.send_sound(rest);
    st.encode(st.aenc, st.ast, nullptr);
    if (st.lossless) {
        as_encoder_error([&] { st.lossless->finish(st.video_writer()); });
        st.write_sound_until(INT64_MAX);
    } else
        st.encode(st.venc, st.vst, nullptr);
    check(av_write_trailer(st.fmt), "the video file could not be completed");
    st.file_open = false;
    check(avio_closep(&st.fmt->pb), "the video file could not be closed");
}

int64_t encoder::frames() const { return s->frames; }

int64_t encoder::sound_frames() const { return s->sound_in; }
