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
#include <thread>
#include <vector>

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

// The pixel format the lossless coder takes that holds RGB exactly.
AVPixelFormat lossless_format(const AVCodec* c)
{
    for (const AVPixelFormat* p = c->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == AV_PIX_FMT_0RGB32)
            return *p;
    return AV_PIX_FMT_GBRP;
}

}  // namespace

struct encoder::state {
    encoder_settings set;
    scale_rect rect{};
    scale_axis cols, rows;                // the window's sharp scaling
    std::vector<uint32_t> lut, line_buf;  // the palette as pixels; two widened lines
    AVFormatContext* fmt = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    SwsContext* to_yuv = nullptr;  // for the H.264 coder
    AVFrame* rgb = nullptr;        // the whole frame, black bars and picture, 0RGB
    AVFrame* out = nullptr;        // the frame handed to the coder (rgb itself when lossless)
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* pkt = nullptr;
    AVPacket* last_picture = nullptr;  // the lossless coder's packet of the last frame
    std::vector<uint8_t> last_pixels, last_palette;
    bool have_last = false;
    bool file_open = false;
    bool finished = false;
    int64_t frames = 0, sound_in = 0, sound_pts = 0;

    ~state()
    {
        if (file_open && fmt && fmt->pb)
            avio_closep(&fmt->pb);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        avformat_free_context(fmt);
        sws_freeContext(to_yuv);
        if (out != rgb)
            av_frame_free(&out);
        av_frame_free(&rgb);
        av_frame_free(&sound);
        swr_free(&swr);
        if (fifo)
            av_audio_fifo_free(fifo);
        av_packet_free(&pkt);
        av_packet_free(&last_picture);
    }

    void write_packet(AVCodecContext* c, AVStream* st)
    {
        av_packet_rescale_ts(pkt, c->time_base, st->time_base);
        pkt->stream_index = st->index;
        check(av_interleaved_write_frame(fmt, pkt), "the video file could not be written");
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
            if (c == venc && set.lossless) {
                av_packet_unref(last_picture);
                check(av_packet_ref(last_picture, pkt), "out of memory for a packet");
            }
            write_packet(c, st);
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
        venc = avcodec_alloc_context3(codec);
        venc->width = set.width;
        venc->height = set.height;
        venc->time_base = {1, set.fps};
        venc->framerate = {set.fps, 1};
        venc->sample_aspect_ratio = {1, 1};
        if (set.lossless) {
            venc->pix_fmt = lossless_format(codec);
            // Every frame stands alone, so that a frame like the one before
            // can be written as a copy of its packet; a fixed slice count
            // makes the file the same whatever the number of cores.
            venc->gop_size = 1;
            venc->level = 3;
            venc->thread_count = coder_threads();
            venc->flags |= AV_CODEC_FLAG_BITEXACT;
            av_opt_set_int(venc->priv_data, "slices", 16, 0);
            av_opt_set_int(venc->priv_data, "slicecrc", 1, 0);
        } else {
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
        }
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
            venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(venc, codec, nullptr), "the video encoder could not be opened");
        vst = avformat_new_stream(fmt, nullptr);
        if (!vst)
            throw encoder_error("out of memory for the video stream");
        vst->time_base = venc->time_base;
        vst->avg_frame_rate = venc->framerate;
        vst->sample_aspect_ratio = venc->sample_aspect_ratio;
        check(avcodec_parameters_from_context(vst->codecpar, venc), "the video stream could not be set up");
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
        rgb = new_frame();
        alloc_picture(rgb, AV_PIX_FMT_0RGB32, set.width, set.height);
        for (int y = 0; y < set.height; ++y)
            std::memset(rgb->data[0] + ptrdiff_t(y) * rgb->linesize[0], 0, size_t(set.width) * 4);
        if (venc->pix_fmt == AV_PIX_FMT_0RGB32) {
            out = rgb;
            return;
        }
        out = new_frame();
        alloc_picture(out, venc->pix_fmt, set.width, set.height);
        to_yuv = sws_getContext(set.width, set.height, AV_PIX_FMT_0RGB32, set.width, set.height,
                                venc->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        if (!to_yuv)
            throw encoder_error("the colour converter could not be set up");
        const int* to709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(to_yuv, to709, 1, to709, 0, 0, 1 << 16, 1 << 16);
    }

    // The screen under its palette into the picture's rectangle of the frame.
    void convert(const uint8_t* pixels, const uint8_t* palette)
    {
        for (int i = 0; i < 256; ++i)
            lut[size_t(i)] =
                uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
        // The coder may still hold the last frame; it gets a copy of its own.
        check(av_frame_make_writable(rgb), "out of memory for a frame");
        auto* corner =
            reinterpret_cast<uint32_t*>(rgb->data[0] + ptrdiff_t(rect.y) * rgb->linesize[0]) + rect.x;
        scale_lines(pixels, screen_width, screen_height, lut.data(), cols, rows, 0, rect.h, corner,
                    rgb->linesize[0], line_buf);
        if (out != rgb) {
            check(av_frame_make_writable(out), "out of memory for a frame");
            sws_scale(to_yuv, rgb->data, rgb->linesize, 0, set.height, out->data, out->linesize);
        }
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
    s->last_picture = av_packet_alloc();
    if (!s->pkt || !s->last_picture)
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
    if (same && st.set.lossless && st.last_picture->size > 0) {
        // A frame like the one before: its packet again, at the new time.
        av_packet_unref(st.pkt);
        check(av_packet_ref(st.pkt, st.last_picture), "out of memory for a packet");
        st.pkt->pts = st.pkt->dts = st.frames;
        st.pkt->duration = 1;
        st.write_packet(st.venc, st.vst);
    } else {
        if (!same) {
            st.convert(pixels, palette);
            st.last_pixels.assign(pixels, pixels + screen_bytes);
            st.last_palette.assign(palette, palette + 768);
            st.have_last = true;
        }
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
    st.encode(st.venc, st.vst, nullptr);
    check(av_write_trailer(st.fmt), "the video file could not be completed");
    st.file_open = false;
    check(avio_closep(&st.fmt->pb), "the video file could not be closed");
}

int64_t encoder::frames() const { return s->frames; }

int64_t encoder::sound_frames() const { return s->sound_in; }
