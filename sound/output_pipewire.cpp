// PipeWire on its own library, where it runs without its server of the
// PulseAudio protocol: a playback stream (pw_stream) on the default sink,
// filled from the loop's thread when the graph asks for a buffer. Before
// each buffer the stream's time report tells how long until it is heard: the
// delay to the device, what the stream still has queued and what its
// converter holds.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cstring>

#include "sound_output.h"

namespace snd {
namespace {

// How long the stream may take to start playing before the card counts as
// not there.
constexpr int64_t connect_ns = 2'000'000'000;
constexpr int64_t poll_ns = 2'000'000;
// About 23 ms a buffer, as the other cards take.
constexpr int buffer_ms = 23;

struct connection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook stream_listener{};
    spa_hook core_listener{};
    out_format fmt;
    bool play = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
};

connection open_one;  // the card in use

// Frames until the first sample of a buffer queued now is heard.
int64_t latency_frames(const connection& c)
{
    pw_time t{};
    if (pw_stream_get_time_n(c.stream, &t, sizeof t) < 0 || t.rate.denom == 0)
        return 0;
    const int64_t delay = t.delay * int64_t(t.rate.num) * c.fmt.rate / int64_t(t.rate.denom);
    const int64_t queued = int64_t(t.queued) / c.fmt.frame_bytes();
    return std::max<int64_t>(0, delay + queued + int64_t(t.buffered));
}

void on_process(void* user)
{
    auto* c = static_cast<connection*>(user);
    pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
    if (!b)
        return;
    spa_data& d = b->buffer->datas[0];
    if (!d.data) {
        pw_stream_queue_buffer(c->stream, b);
        return;
    }
    const int frame = c->fmt.frame_bytes();
    int frames = int(d.maxsize / uint32_t(frame));
    if (b->requested > 0)
        frames = std::min(frames, int(b->requested));
    if (!c->play)
        std::memset(d.data, c->fmt.bits == 8 ? 0x80 : 0, size_t(frames) * size_t(frame));
    else
        mixer_fill(static_cast<uint8_t*>(d.data), frames, int(latency_frames(*c)));
    d.chunk->offset = 0;
    d.chunk->stride = frame;
    d.chunk->size = uint32_t(frames * frame);
    pw_stream_queue_buffer(c->stream, b);
}

void on_stream_state(void* user, pw_stream_state, pw_stream_state state, const char*)
{
    auto* c = static_cast<connection*>(user);
    c->state = state;
    if (state == PW_STREAM_STATE_ERROR && c->play)
        mixer_device_lost("the sound server went away");
}

void on_core_error(void* user, uint32_t id, int, int res, const char*)
{
    auto* c = static_cast<connection*>(user);
    if (id == PW_ID_CORE && res == -EPIPE) {
        c->state = PW_STREAM_STATE_ERROR;
        if (c->play)
            mixer_device_lost("the sound server went away");
    }
}

const pw_stream_events stream_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_stream_state;
    e.process = on_process;
    return e;
}();

const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = on_core_error;
    return e;
}();

// PipeWire's listener macros are written for C.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
void listen_to_core(connection& c) { pw_core_add_listener(c.core, &c.core_listener, &core_events, &c); }
#pragma GCC diagnostic pop

void shut(connection& c)
{
    if (!c.loop)
        return;
    pw_thread_loop_stop(c.loop);
    if (c.stream)
        pw_stream_destroy(c.stream);
    if (c.core)
        pw_core_disconnect(c.core);
    if (c.context)
        pw_context_destroy(c.context);
    pw_thread_loop_destroy(c.loop);
    c = connection{};
}

// Connects to the session's PipeWire (never starting one) and opens a
// playback stream on its default sink; true once the stream plays. With
// play false it plays silence and is closed again: the card test.
bool connect(connection& c, const out_format& f, bool play)
{
    static const bool initialised = (pw_init(nullptr, nullptr), true);
    (void)initialised;
    c.fmt = f;
    c.play = play;
    c.loop = pw_thread_loop_new("show-sound", nullptr);
    if (!c.loop)
        return false;
    c.context = pw_context_new(pw_thread_loop_get_loop(c.loop), nullptr, 0);
    if (!c.context || pw_thread_loop_start(c.loop) < 0) {
        shut(c);
        return false;
    }
    pw_thread_loop_lock(c.loop);
    c.core = pw_context_connect(c.context, nullptr, 0);
    bool ok = c.core != nullptr;
    if (ok) {
        listen_to_core(c);
        char latency[32];
        std::snprintf(latency, sizeof latency, "%d/%d", f.rate * buffer_ms / 1000, f.rate);
        c.stream = pw_stream_new(c.core, "music",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                   "Playback", PW_KEY_MEDIA_ROLE, "Music",
                                                   PW_KEY_NODE_LATENCY, latency, nullptr));
        ok = c.stream != nullptr;
    }
    if (ok) {
        pw_stream_add_listener(c.stream, &c.stream_listener, &stream_events, &c);
        uint8_t pod[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, pod, sizeof pod);
        spa_audio_info_raw info{};
        info.format = f.bits == 8 ? SPA_AUDIO_FORMAT_U8 : SPA_AUDIO_FORMAT_S16;
        info.rate = uint32_t(f.rate);
        info.channels = uint32_t(f.channels);
        if (f.channels == 2) {
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
        } else {
            info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        }
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        ok = pw_stream_connect(c.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) >= 0;
    }
    const int64_t deadline = clock_now_ns() + connect_ns;
    while (ok && c.state != PW_STREAM_STATE_STREAMING) {
        if (c.state == PW_STREAM_STATE_ERROR || clock_now_ns() > deadline) {
            ok = false;
            break;
        }
        pw_thread_loop_unlock(c.loop);
        clock_sleep_ns(poll_ns);
        pw_thread_loop_lock(c.loop);
    }
    pw_thread_loop_unlock(c.loop);
    if (!ok || !play)
        shut(c);
    return ok;
}

bool probe(const char*)
{
    connection probe;
    return connect(probe, out_format{}, false);
}

bool open(const char*, const out_format& f)
{
    if (open_one.loop)
        return false;
    return connect(open_one, f, true);
}

void close() { shut(open_one); }

}  // namespace

const output pipewire_output{"pipewire", "PipeWire", "libpipewire", 2, always_present, probe, open, close};

}  // namespace snd
