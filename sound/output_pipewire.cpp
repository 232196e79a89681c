// PipeWire on its own library, where it runs without its server of the
// PulseAudio protocol: a playback stream (pw_stream) on the default sink,
// filled from the loop's thread when the graph asks for a buffer. Before
// each buffer the stream's time report tells how long until it is heard: the
// delay to the device, what the stream still has queued and what its
// converter holds.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
    spa_source* retry = nullptr;  // a server looked for again, while it is away
    bool retry_armed = false;
};

connection open_one;  // the card in use

// The library is opened only when a PipeWire server's socket is there: the
// show needs it on no other machine, and its mappings cost address space
// that a show under a tight limit needs for the screen.
struct library {
    decltype(&::pw_init) init = nullptr;
    decltype(&::pw_context_connect) context_connect = nullptr;
    decltype(&::pw_context_destroy) context_destroy = nullptr;
    decltype(&::pw_context_new) context_new = nullptr;
    decltype(&::pw_core_disconnect) core_disconnect = nullptr;
    decltype(&::pw_properties_new) properties_new = nullptr;
    decltype(&::pw_stream_add_listener) stream_add_listener = nullptr;
    decltype(&::pw_stream_connect) stream_connect = nullptr;
    decltype(&::pw_stream_dequeue_buffer) stream_dequeue_buffer = nullptr;
    decltype(&::pw_stream_destroy) stream_destroy = nullptr;
    decltype(&::pw_stream_get_time_n) stream_get_time_n = nullptr;
    decltype(&::pw_stream_new) stream_new = nullptr;
    decltype(&::pw_stream_queue_buffer) stream_queue_buffer = nullptr;
    decltype(&::pw_thread_loop_destroy) thread_loop_destroy = nullptr;
    decltype(&::pw_thread_loop_get_loop) thread_loop_get_loop = nullptr;
    decltype(&::pw_thread_loop_lock) thread_loop_lock = nullptr;
    decltype(&::pw_thread_loop_new) thread_loop_new = nullptr;
    decltype(&::pw_thread_loop_start) thread_loop_start = nullptr;
    decltype(&::pw_thread_loop_stop) thread_loop_stop = nullptr;
    decltype(&::pw_thread_loop_unlock) thread_loop_unlock = nullptr;
};
library lib;

template <class F> bool look_up(void* handle, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(handle, name));
    return f != nullptr;
}

bool library_loaded()
{
    static const bool loaded = [] {
        void* handle = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        library l;
        bool ok = true;
        ok = ok && look_up(handle, "pw_init", l.init);
        ok = ok && look_up(handle, "pw_context_connect", l.context_connect);
        ok = ok && look_up(handle, "pw_context_destroy", l.context_destroy);
        ok = ok && look_up(handle, "pw_context_new", l.context_new);
        ok = ok && look_up(handle, "pw_core_disconnect", l.core_disconnect);
        ok = ok && look_up(handle, "pw_properties_new", l.properties_new);
        ok = ok && look_up(handle, "pw_stream_add_listener", l.stream_add_listener);
        ok = ok && look_up(handle, "pw_stream_connect", l.stream_connect);
        ok = ok && look_up(handle, "pw_stream_dequeue_buffer", l.stream_dequeue_buffer);
        ok = ok && look_up(handle, "pw_stream_destroy", l.stream_destroy);
        ok = ok && look_up(handle, "pw_stream_get_time_n", l.stream_get_time_n);
        ok = ok && look_up(handle, "pw_stream_new", l.stream_new);
        ok = ok && look_up(handle, "pw_stream_queue_buffer", l.stream_queue_buffer);
        ok = ok && look_up(handle, "pw_thread_loop_destroy", l.thread_loop_destroy);
        ok = ok && look_up(handle, "pw_thread_loop_get_loop", l.thread_loop_get_loop);
        ok = ok && look_up(handle, "pw_thread_loop_lock", l.thread_loop_lock);
        ok = ok && look_up(handle, "pw_thread_loop_new", l.thread_loop_new);
        ok = ok && look_up(handle, "pw_thread_loop_start", l.thread_loop_start);
        ok = ok && look_up(handle, "pw_thread_loop_stop", l.thread_loop_stop);
        ok = ok && look_up(handle, "pw_thread_loop_unlock", l.thread_loop_unlock);
        if (!ok) {
            dlclose(handle);
            return false;
        }
        lib = l;
        lib.init(nullptr, nullptr);
        return true;
    }();
    return loaded;
}

// Frames until the first sample of a buffer queued now is heard. The stream
// is filled from the loop's thread, not in the graph's cycle: a buffer queued
// now is taken by the graph at its next cycle, one quantum (what the graph
// asks of the stream per cycle, `requested`) after the cycle that asked for
// it (t.now), behind what is queued already; from there the delay to the
// device and what the converter holds. The time report counts neither that
// quantum nor the time since its cycle, which put the sound heard a quantum
// (5.3 ms of the default 256 frames at 48 kHz, 21 ms at 1024) behind what the
// status named.
int64_t latency_frames(const connection& c, int64_t requested)
{
    pw_time t{};
    if (lib.stream_get_time_n(c.stream, &t, sizeof t) < 0 || t.rate.denom == 0)
        return 0;
    const int64_t rate = c.fmt.rate;
    const int64_t delay = t.delay * int64_t(t.rate.num) * rate / int64_t(t.rate.denom);
    const int64_t since_cycle = t.now > 0 ? (clock_now_ns() - t.now) * rate / 1'000'000'000 : 0;
    const int64_t queued = int64_t(t.queued);  // frames: each buffer's size is set in frames
    return std::max<int64_t>(0, requested - since_cycle + delay + queued + int64_t(t.buffered));
}

void on_process(void* user)
{
    auto* c = static_cast<connection*>(user);
    pw_buffer* b = lib.stream_dequeue_buffer(c->stream);
    if (!b)
        return;
    spa_data& d = b->buffer->datas[0];
    if (!d.data) {
        lib.stream_queue_buffer(c->stream, b);
        return;
    }
    const int frame = c->fmt.frame_bytes();
    int frames = int(d.maxsize / uint32_t(frame));
    if (b->requested > 0)
        frames = std::min(frames, int(b->requested));
    if (!c->play)
        std::memset(d.data, c->fmt.bits == 8 ? 0x80 : 0, size_t(frames) * size_t(frame));
    else
        mixer_fill(static_cast<uint8_t*>(d.data), frames, int(latency_frames(*c, int64_t(b->requested))));
    d.chunk->offset = 0;
    d.chunk->stride = frame;
    d.chunk->size = uint32_t(frames * frame);
    b->size = uint64_t(frames);
    lib.stream_queue_buffer(c->stream, b);
}

void retry_later(connection& c);

// The server went away (killed, or ended): the music goes on on the silent
// card, and the server is looked for again until it is back.
void server_lost(connection& c)
{
    c.state = PW_STREAM_STATE_ERROR;
    if (!c.play)
        return;
    mixer_device_lost("the sound server went away");
    retry_later(c);
}

void on_stream_state(void* user, pw_stream_state, pw_stream_state state, const char*)
{
    auto* c = static_cast<connection*>(user);
    if (state == PW_STREAM_STATE_ERROR)
        server_lost(*c);
    else
        c->state = state;
}

void on_core_error(void* user, uint32_t id, int, int res, const char*)
{
    auto* c = static_cast<connection*>(user);
    if (id == PW_ID_CORE && res == -EPIPE)
        server_lost(*c);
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

void on_retry(void* user, uint64_t);

// A server that went away is looked for again this often, from the loop's
// thread, until it is back or the card is closed: one that is started again
// is reconnected to, and the music taken up there where it is by then.
constexpr int64_t retry_ns = 200'000'000;

void retry_later(connection& c)
{
    pw_loop* loop = lib.thread_loop_get_loop(c.loop);
    if (!c.retry)
        c.retry = pw_loop_add_timer(loop, on_retry, &c);
    if (!c.retry || c.retry_armed)
        return;
    timespec at{retry_ns / 1'000'000'000, retry_ns % 1'000'000'000};
    timespec once{0, 0};
    c.retry_armed = pw_loop_update_timer(loop, c.retry, &at, &once, false) >= 0;
}

void drop_timer(connection& c)
{
    if (c.retry)
        pw_loop_destroy_source(lib.thread_loop_get_loop(c.loop), c.retry);
    c.retry = nullptr;
}
#pragma GCC diagnostic pop

void drop_stream(connection& c)
{
    if (c.stream)
        lib.stream_destroy(c.stream);
    if (c.core)
        lib.core_disconnect(c.core);
    c.stream = nullptr;
    c.core = nullptr;
    c.stream_listener = spa_hook{};
    c.core_listener = spa_hook{};
    c.state = PW_STREAM_STATE_UNCONNECTED;
}

void shut(connection& c)
{
    if (!c.loop)
        return;
    lib.thread_loop_stop(c.loop);
    drop_timer(c);
    drop_stream(c);
    if (c.context)
        lib.context_destroy(c.context);
    lib.thread_loop_destroy(c.loop);
    c = connection{};
}

// Connects to the server (never starting one) and opens a playback stream on
// its default sink, not waiting for it to play; the loop's lock held.
bool new_stream(connection& c)
{
    c.core = lib.context_connect(c.context, nullptr, 0);
    bool ok = c.core != nullptr;
    if (ok) {
        listen_to_core(c);
        char latency[32];
        std::snprintf(latency, sizeof latency, "%d/%d", c.fmt.rate * buffer_ms / 1000, c.fmt.rate);
        c.stream = lib.stream_new(c.core, "music",
                                  lib.properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                     "Playback", PW_KEY_MEDIA_ROLE, "Music",
                                                     PW_KEY_NODE_LATENCY, latency, nullptr));
        ok = c.stream != nullptr;
    }
    if (ok) {
        lib.stream_add_listener(c.stream, &c.stream_listener, &stream_events, &c);
        uint8_t pod[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, pod, sizeof pod);
        spa_audio_info_raw info{};
        info.format = c.fmt.bits == 8 ? SPA_AUDIO_FORMAT_U8 : SPA_AUDIO_FORMAT_S16;
        info.rate = uint32_t(c.fmt.rate);
        info.channels = uint32_t(c.fmt.channels);
        if (c.fmt.channels == 2) {
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
        } else {
            info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        }
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        ok = lib.stream_connect(c.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) >= 0;
    }
    return ok;
}

bool server_socket_there();

// On the loop's thread: the old connection is let go and, when the server's
// socket is there again, a new one made with a new stream, which asks for
// sound as the first did; otherwise, or if that fails, later again.
void on_retry(void* user, uint64_t)
{
    auto* c = static_cast<connection*>(user);
    c->retry_armed = false;
    drop_stream(*c);
    if (!server_socket_there() || !new_stream(*c)) {
        drop_stream(*c);
        retry_later(*c);
    }
}

// Connects to the session's PipeWire (never starting one) and opens a
// playback stream on its default sink; true once the stream plays. With
// play false it plays silence and is closed again: the card test.
bool connect(connection& c, const out_format& f, bool play)
{
    c.fmt = f;
    c.play = play;
    c.loop = lib.thread_loop_new("show-sound", nullptr);
    if (!c.loop)
        return false;
    c.context = lib.context_new(lib.thread_loop_get_loop(c.loop), nullptr, 0);
    if (!c.context || lib.thread_loop_start(c.loop) < 0) {
        shut(c);
        return false;
    }
    lib.thread_loop_lock(c.loop);
    bool ok = new_stream(c);
    const int64_t deadline = clock_now_ns() + connect_ns;
    while (ok && c.state != PW_STREAM_STATE_STREAMING) {
        if (c.state == PW_STREAM_STATE_ERROR || clock_now_ns() > deadline) {
            ok = false;
            break;
        }
        lib.thread_loop_unlock(c.loop);
        clock_sleep_ns(poll_ns);
        lib.thread_loop_lock(c.loop);
    }
    lib.thread_loop_unlock(c.loop);
    if (!ok || !play)
        shut(c);
    return ok;
}

// The server's socket, where a client of the session would find it. Looked
// for before the library is set up at all: setting it up loads its plug-ins
// and configuration, which stay for the rest of the process.
bool server_socket_there()
{
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string path = remote && *remote ? remote : "pipewire-0";
    if (path[0] != '/') {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir || !*dir)
            dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir)
            return false;
        path = std::string(dir) + "/" + path;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool probe(const char*)
{
    if (!server_socket_there() || !library_loaded())
        return false;
    connection probe;
    return connect(probe, out_format{}, false);
}

bool open(const char*, const out_format& f)
{
    if (open_one.loop || !server_socket_there() || !library_loaded())
        return false;
    return connect(open_one, f, true);
}

void close() { shut(open_one); }

}  // namespace

const output pipewire_output{"pipewire", "PipeWire", "libpipewire", 2, always_present, probe, open, close};

}  // namespace snd
