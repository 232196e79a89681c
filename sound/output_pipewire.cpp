// PipeWire on its own library, where it runs without its server of the
// PulseAudio protocol: a playback stream (pw_stream) on the default sink,
// filled from the loop's thread when the graph asks for a buffer. Before
// each buffer the stream's time report tells how long until it is heard: the
// delay to the device, what the stream still has queued and what its
// converter holds.
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/parser.h>
#include <spa/param/audio/format-utils.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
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

// A client of the server: its loop's thread, context and connection.
struct client {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook core_listener{};
    spa_source* retry = nullptr;  // a server looked for again, while it is away
    bool retry_armed = false;
};

struct connection : client {
    pw_stream* stream = nullptr;
    spa_hook stream_listener{};
    out_format fmt;
    bool play = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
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
    decltype(&::pw_context_load_module) context_load_module = nullptr;
    decltype(&::pw_core_disconnect) core_disconnect = nullptr;
    decltype(&::pw_properties_new) properties_new = nullptr;
    decltype(&::pw_proxy_add_object_listener) proxy_add_object_listener = nullptr;
    decltype(&::pw_proxy_destroy) proxy_destroy = nullptr;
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
        ok = ok && look_up(handle, "pw_context_load_module", l.context_load_module);
        ok = ok && look_up(handle, "pw_core_disconnect", l.core_disconnect);
        ok = ok && look_up(handle, "pw_properties_new", l.properties_new);
        ok = ok && look_up(handle, "pw_proxy_add_object_listener", l.proxy_add_object_listener);
        ok = ok && look_up(handle, "pw_proxy_destroy", l.proxy_destroy);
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

void retry_later(client& c, void (*fire)(void*, uint64_t));
bool server_socket_there();

// On the loop's thread, when a retry is due: the old connection is let go
// (drop) and, when the server's socket is there again, a new one made
// (renew); otherwise, or if that fails, later again.
template <class C, void (*drop)(C&), bool (*renew)(C&)> void retry_now(void* user, uint64_t)
{
    C& c = *static_cast<C*>(static_cast<client*>(user));
    c.retry_armed = false;
    drop(c);
    if (!server_socket_there() || !renew(c)) {
        drop(c);
        retry_later(c, retry_now<C, drop, renew>);
    }
}

void drop_stream(connection& c);
bool new_stream(connection& c);
// A card's connection made again has a new stream, which asks for sound as
// the first did.
constexpr auto on_retry = retry_now<connection, drop_stream, new_stream>;

// The server went away (killed, or ended): the music goes on on the silent
// card, and the server is looked for again until it is back.
void server_lost(connection& c)
{
    c.state = PW_STREAM_STATE_ERROR;
    if (!c.play)
        return;
    mixer_device_lost("the sound server went away");
    retry_later(c, on_retry);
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

// A table of listeners for PipeWire's events: its version, and the ones set.
template <class E, class F> E events(uint32_t version, F set)
{
    E e{};
    e.version = version;
    set(e);
    return e;
}

const pw_stream_events stream_events = events<pw_stream_events>(PW_VERSION_STREAM_EVENTS, [](auto& e) {
    e.state_changed = on_stream_state;
    e.process = on_process;
});

const pw_core_events core_events =
    events<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& e) { e.error = on_core_error; });

// PipeWire's listener macros are written for C.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
void listen_to_core(connection& c) { pw_core_add_listener(c.core, &c.core_listener, &core_events, &c); }

// A server that went away is looked for again this often, from the loop's
// thread, until it is back or the client is closed: one that is started
// again is reconnected to (by `fire`, with the client), and the music taken
// up there where it is by then.
constexpr int64_t retry_ns = 200'000'000;

void retry_later(client& c, void (*fire)(void*, uint64_t))
{
    pw_loop* loop = lib.thread_loop_get_loop(c.loop);
    if (!c.retry)
        c.retry = pw_loop_add_timer(loop, fire, &c);
    if (!c.retry || c.retry_armed)
        return;
    timespec at{retry_ns / 1'000'000'000, retry_ns % 1'000'000'000};
    timespec once{0, 0};
    c.retry_armed = pw_loop_update_timer(loop, c.retry, &at, &once, false) >= 0;
}

void drop_timer(client& c)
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

// The client's context and loop let go, once the loop's thread is stopped
// and what it made on the connection is gone.
void client_end(client& c)
{
    if (c.context)
        lib.context_destroy(c.context);
    lib.thread_loop_destroy(c.loop);
    c.loop = nullptr;
    c.context = nullptr;
    c.core = nullptr;
}

// A client's loop thread started with a context on it, not yet connected;
// false, with nothing left over, when either cannot be had.
bool client_start(client& c, const char* name)
{
    c.loop = lib.thread_loop_new(name, nullptr);
    if (!c.loop)
        return false;
    c.context = lib.context_new(lib.thread_loop_get_loop(c.loop), nullptr, 0);
    if (c.context && lib.thread_loop_start(c.loop) >= 0)
        return true;
    client_end(c);
    return false;
}

// A started client stopped: its loop's thread first, then its retry timer
// and what it made on the connection (drop), then its context and loop;
// false when it was not started.
template <class C, void (*drop)(C&)> bool client_stop(C& c)
{
    if (!c.loop)
        return false;
    lib.thread_loop_stop(c.loop);
    drop_timer(c);
    drop(c);
    client_end(c);
    return true;
}

void shut(connection& c)
{
    if (client_stop<connection, drop_stream>(c))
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

// Connects to the session's PipeWire (never starting one) and opens a
// playback stream on its default sink; true once the stream plays. With
// play false it plays silence and is closed again: the card test.
bool connect(connection& c, const out_format& f, bool play)
{
    c.fmt = f;
    c.play = play;
    if (!client_start(c, "show-sound")) {
        c = connection{};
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

// ---- the graph's quantum, for the PulseAudio protocol's streams on PipeWire

// PipeWire's server of the PulseAudio protocol reports a stream's latency
// without the quantum that its next cycle reads from it, and the protocol
// tells nothing of the quantum: the card that plays through it asks the
// graph itself, through PipeWire's profiler, which tells each driver's
// quantum at every cycle.
struct graph_watch : client {
    pw_registry* registry = nullptr;
    pw_proxy* profiler = nullptr;
    spa_hook registry_listener{};
    spa_hook profiler_listener{};
    std::mutex lock;
    std::string driver;  // the last driver seen, and its quantum
    int64_t quantum_ns = 0;
    std::string wanted;  // the sink played on
    int64_t wanted_ns = 0;
    int drivers = 0;  // kinds of driver seen: 0, 1, or 2 for more
};

graph_watch watch;

// The quantum of one driver's cycle, from the profiler's record of it.
int64_t cycle_ns(const spa_pod_object* o, const char** driver)
{
    const spa_pod_prop* clock = spa_pod_object_find_prop(o, nullptr, SPA_PROFILER_clock);
    const spa_pod_prop* block = spa_pod_object_find_prop(o, nullptr, SPA_PROFILER_driverBlock);
    int32_t flags = 0, id = 0, driver_id = 0;
    const char* clock_name = nullptr;
    int64_t nsec = 0, position = 0, duration = 0;
    spa_fraction rate{};
    if (!clock || !block ||
        spa_pod_parse_struct(&clock->value, SPA_POD_Int(&flags), SPA_POD_Int(&id),
                             SPA_POD_String(&clock_name), SPA_POD_Long(&nsec), SPA_POD_Fraction(&rate),
                             SPA_POD_Long(&position), SPA_POD_Long(&duration)) < 0 ||
        spa_pod_parse_struct(&block->value, SPA_POD_Int(&driver_id), SPA_POD_String(driver)) < 0 ||
        rate.denom == 0 || !*driver)
        return 0;
    return duration * int64_t(rate.num) * 1'000'000'000 / int64_t(rate.denom);
}

// Runs on the watch's loop thread: a record per driver's cycle.
void on_profile(void* user, const spa_pod* pod)
{
    auto* w = static_cast<graph_watch*>(user);
    if (!spa_pod_is_struct(pod))
        return;
    const auto* body = static_cast<const uint8_t*>(SPA_POD_BODY_CONST(pod));
    const uint32_t size = SPA_POD_BODY_SIZE(pod);
    for (uint32_t at = 0; at + sizeof(spa_pod) <= size;) {
        const auto* o = reinterpret_cast<const spa_pod*>(body + at);
        if (at + SPA_POD_SIZE(o) > size)
            break;
        at += SPA_ROUND_UP_N(SPA_POD_SIZE(o), 8);
        if (!spa_pod_is_object_type(o, SPA_TYPE_OBJECT_Profiler))
            continue;
        const char* name = nullptr;
        const int64_t ns = cycle_ns(reinterpret_cast<const spa_pod_object*>(o), &name);
        if (ns <= 0)
            continue;
        std::lock_guard<std::mutex> l(w->lock);
        if (w->driver != name) {
            w->drivers = std::min(2, w->drivers + 1);
            w->driver = name;
        }
        w->quantum_ns = ns;
        if (w->wanted == name)
            w->wanted_ns = ns;
    }
}

const pw_profiler_events profiler_events =
    events<pw_profiler_events>(PW_VERSION_PROFILER_EVENTS, [](auto& e) { e.profile = on_profile; });

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
void on_global(void* user, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*)
{
    auto* w = static_cast<graph_watch*>(user);
    if (w->profiler || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0)
        return;
    w->profiler = static_cast<pw_proxy*>(pw_registry_bind(w->registry, id, type, PW_VERSION_PROFILER, 0));
    if (w->profiler)
        lib.proxy_add_object_listener(w->profiler, &w->profiler_listener, &profiler_events, w);
}

const pw_registry_events registry_events =
    events<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS, [](auto& e) { e.global = on_global; });

void on_watch_core_error(void* user, uint32_t id, int, int res, const char*);

const pw_core_events watch_core_events =
    events<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& e) { e.error = on_watch_core_error; });

// Connects to the server, on the watch's loop thread or under its lock, and
// looks for the profiler among the server's objects.
bool watch_connect(graph_watch& w)
{
    w.core = lib.context_connect(w.context, nullptr, 0);
    if (!w.core)
        return false;
    pw_core_add_listener(w.core, &w.core_listener, &watch_core_events, &w);
    w.registry = pw_core_get_registry(w.core, PW_VERSION_REGISTRY, 0);
    if (w.registry)
        pw_registry_add_listener(w.registry, &w.registry_listener, &registry_events, &w);
    return true;
}
#pragma GCC diagnostic pop

void forget_quantum(graph_watch& w)
{
    std::lock_guard<std::mutex> l(w.lock);
    w.driver.clear();
    w.quantum_ns = w.wanted_ns = 0;
    w.drivers = 0;
}

void watch_disconnect(graph_watch& w)
{
    if (w.profiler)
        lib.proxy_destroy(w.profiler);
    if (w.registry)
        lib.proxy_destroy(reinterpret_cast<pw_proxy*>(w.registry));
    if (w.core)
        lib.core_disconnect(w.core);
    w.profiler = nullptr;
    w.registry = nullptr;
    w.core = nullptr;
    w.core_listener = w.registry_listener = w.profiler_listener = spa_hook{};
}

// The watch connected again: a server started again may run its graph at
// another quantum, and the watch follows the new one.
constexpr auto on_watch_retry = retry_now<graph_watch, watch_disconnect, watch_connect>;

// The server went away: its graph's quantum is not known until the watch is
// connected to it again, and counts as none meanwhile.
void on_watch_core_error(void* user, uint32_t id, int, int res, const char*)
{
    auto* w = static_cast<graph_watch*>(user);
    if (id != PW_ID_CORE || res != -EPIPE)
        return;
    forget_quantum(*w);
    retry_later(*w, on_watch_retry);
}

}  // namespace

bool graph_watch_start()
{
    if (watch.loop || !server_socket_there() || !library_loaded())
        return watch.loop != nullptr;
    if (!client_start(watch, "show-graph"))
        return false;
    lib.thread_loop_lock(watch.loop);
    // The profiler's messages are known to a client only with its module.
    const bool ok = lib.context_load_module(watch.context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr) &&
        watch_connect(watch);
    lib.thread_loop_unlock(watch.loop);
    return ok;
}

int64_t graph_quantum_ns(const char* sink)
{
    std::lock_guard<std::mutex> l(watch.lock);
    if (sink && watch.wanted != sink) {
        watch.wanted = sink;
        watch.wanted_ns = 0;
    }
    if (watch.wanted_ns > 0)
        return watch.wanted_ns;
    // A sink that is not a driver itself: the graph's one driver, if it has one.
    return watch.drivers == 1 ? watch.quantum_ns : 0;
}

void graph_watch_stop()
{
    if (!client_stop<graph_watch, watch_disconnect>(watch))
        return;
    forget_quantum(watch);
    std::lock_guard<std::mutex> l(watch.lock);
    watch.wanted.clear();
}

namespace {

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
