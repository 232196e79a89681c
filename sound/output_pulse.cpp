// The PulseAudio protocol on libpulse: PulseAudio itself, and PipeWire
// through the server of that protocol that it runs. Unlike SDL, libpulse
// tells how long the sound written now will wait before it is heard (what
// the stream holds plus the sink's own latency), and that is what the mixer
// is told with every buffer, so the play status follows the server's latency
// as it changes. libpulse answers from the server's last timing report, which
// it asks for by itself less and less often (the gap doubling to more than a
// second) and carries on from in between at the nominal rate; PipeWire's
// server takes a stream's sound at a rate that wanders, so a report that old
// put the status up to 20 ms off the sound heard. A fresh report is asked
// for with every buffer there, and on PulseAudio's own server, whose sink
// keeps the nominal rate, once the last is 100 ms old (each report is a round
// trip that wakes the loop's thread once more); the first buffer waits for
// the first report, without which there is no latency to tell.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>

#include "sound_output.h"

namespace snd {
namespace {

// How long a connection or a stream may take to come up before the card
// counts as not there.
constexpr pa_usec_t connect_us = 2'000'000;

// How the stream is buffered: a request for sound every request_ms, and
// target_ms in all between the stream and the sink. The server splits the
// target (PA_STREAM_ADJUST_LATENCY): two requests for the stream, and half of
// what is beyond them for the sink, so that each target below leaves the sink
// a latency of its own (PulseAudio settles on 2.5 ms for either). With
// nothing beyond two requests it runs its sink at its least latency, 0.5 ms,
// and wakes that often; its null sink, whose clock counts each block of 0.5 ms
// a fraction of a microsecond short, then took the sound 0.2 % faster than
// the wall clock, and the show, following it, ended 290 ms early.
struct buffering {
    int request_ms;
    int target_ms;
};
// On PulseAudio's own server, 46 ms a request: each request wakes the loop's
// thread, and at 23 ms that was 43 wakes a second.
constexpr buffering on_pulseaudio{46, 104};
// PipeWire's server runs the whole graph at the quantum a client's request
// asks for (at 46 ms the latency it reports grew from 31 to 95 ms), and after
// a stop or a restart the status was then 30 ms early: 23 ms there, close to
// what SDL asks for.
constexpr buffering on_pipewire{23, 58};

struct connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    out_format fmt;
    bool server_is_pipewire = false;
    bool server_known = false;
    bool stream_wanted = false;  // connected again: a stream once the server is known
    // The loop's thread: a timing report on its way, and a request for sound
    // that waits for it.
    bool timing_asked = false;
    bool waiting = false;
    pa_time_event* retry = nullptr;  // a connection to be tried again
};

connection open_one;  // the card in use; main thread, and the loop's thread under its lock

// The opening thread waits on the loop's condition for each step of the
// connection; every callback that may end a step wakes it.
void wake_opener(connection* c) { pa_threaded_mainloop_signal(c->loop, 0); }
void on_opening_context(pa_context*, void* user) { wake_opener(static_cast<connection*>(user)); }
void on_opening_stream(pa_stream*, void* user) { wake_opener(static_cast<connection*>(user)); }

void make_stream_again(connection* c);

void on_server_info(pa_context*, const pa_server_info* info, void* user)
{
    auto* c = static_cast<connection*>(user);
    if (info && info->server_name)
        c->server_is_pipewire = std::strstr(info->server_name, "PipeWire") != nullptr;
    c->server_known = true;
#if SHOW_SOUND_PIPEWIRE
    // The card in use on PipeWire follows the graph's quantum (latency_frames).
    if (c == &open_one && c->server_is_pipewire)
        graph_watch_start();
#endif
    wake_opener(c);
    if (c->stream_wanted)
        make_stream_again(c);
}

void on_timing(pa_stream* s, int success, void* user);

bool ask_server(connection* c)
{
    c->server_known = false;
    pa_operation* op = pa_context_get_server_info(c->context, on_server_info, c);
    if (op)
        pa_operation_unref(op);
    return op != nullptr;
}

// How old a timing report may be on a server that keeps the nominal rate.
constexpr pa_usec_t report_age_us = 100'000;

bool report_wanted(pa_stream* s, const connection* c, bool reported)
{
    if (!reported || !c->server_known || c->server_is_pipewire)
        return true;
    const pa_timing_info* t = pa_stream_get_timing_info(s);
    return !t || pa_timeval_age(&t->timestamp) > report_age_us;
}

// Asks the server for a timing report unless one is on its way.
void ask_timing(pa_stream* s, connection* c)
{
    if (c->timing_asked)
        return;
    if (pa_operation* op = pa_stream_update_timing_info(s, on_timing, c)) {
        c->timing_asked = true;
        pa_operation_unref(op);
    }
}

// Before a buffer is written: how long until it is heard, in frames, from
// the server's last report carried on to now. Not libpulse's own figure:
// that is smoothed, and a server let go after a stop renders the seconds it
// missed at once, a jump of its read index that the smoothing follows only
// over seconds, the latency told meanwhile up to 0.8 s too long.
int64_t latency_frames(pa_stream* s, const out_format& f, bool pipewire)
{
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (!ti || ti->write_index_corrupt || ti->read_index_corrupt)
        return 0;
    // What the stream holds beyond what the sink has taken, and what the
    // sink holds, as the report says; less what has played since.
    int64_t usec = int64_t(ti->sink_usec) +
        (ti->write_index - ti->read_index) * 1'000'000 / (int64_t(f.rate) * f.frame_bytes());
    if (ti->playing)
        usec -= int64_t(pa_timeval_age(&ti->timestamp));
#if SHOW_SOUND_PIPEWIRE
    // PipeWire's server reports the read index of its last cycle: what is
    // written now is read a quantum later at the soonest.
    if (pipewire)
        usec += graph_quantum_ns(pa_stream_get_device_name(s)) / 1000;
#else
    (void)pipewire;
#endif
    return usec > 0 ? usec * f.rate / 1'000'000 : 0;
}

// Runs on the loop's thread with its lock held.
void on_write(pa_stream* s, size_t nbytes, void* user)
{
    auto* c = static_cast<connection*>(user);
    const size_t frame = size_t(c->fmt.frame_bytes());
    const bool reported = pa_stream_get_timing_info(s) != nullptr;
    if (report_wanted(s, c, reported))
        ask_timing(s, c);
    // No report yet (the first request comes with the stream itself): the
    // sound waits for the first report, which writes it (on_timing). Only
    // when no report can be asked for is it written as if the server held
    // nothing.
    c->waiting = !reported && c->timing_asked;
    if (c->waiting)
        return;
    while (nbytes >= frame) {
        void* data = nullptr;
        size_t n = nbytes;
        if (pa_stream_begin_write(s, &data, &n) < 0 || !data)
            return;
        n -= n % frame;
        if (n == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        mixer_fill(static_cast<uint8_t*>(data), int(n / frame),
                   int(latency_frames(s, c->fmt, c->server_is_pipewire)));
        if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        nbytes -= n;
    }
}

void on_timing(pa_stream* s, int success, void* user)
{
    auto* c = static_cast<connection*>(user);
    c->timing_asked = false;
    if (!c->waiting || pa_stream_get_state(s) != PA_STREAM_READY)
        return;
    if (!success) {
        ask_timing(s, c);
        if (c->timing_asked)
            return;
    }
    c->waiting = false;
    const size_t writable = pa_stream_writable_size(s);
    if (writable != size_t(-1) && writable > 0)
        on_write(s, writable, c);
}

// A server that went away is looked for again this often, from the loop's
// thread, until it is back or the card is closed: one that is started again
// is reconnected to, and the music taken up there where it is by then.
constexpr pa_usec_t retry_us = 200'000;

void on_retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user);

void retry_later(connection* c)
{
    if (c->retry)
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(c->loop);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), retry_us);
    c->retry = api->time_new(api, &at, on_retry, c);
}

void drop_stream(connection* c)
{
    if (!c->stream)
        return;
    pa_stream_set_write_callback(c->stream, nullptr, nullptr);
    pa_stream_set_state_callback(c->stream, nullptr, nullptr);
    pa_stream_disconnect(c->stream);
    pa_stream_unref(c->stream);
    c->stream = nullptr;
}

void drop_context(connection* c)
{
    if (!c->context)
        return;
    pa_context_set_state_callback(c->context, nullptr, nullptr);
    pa_context_disconnect(c->context);
    pa_context_unref(c->context);
    c->context = nullptr;
}

bool new_stream(connection& c, bool play);

// The card's context sends its sound on the socket itself, not in blocks of
// shared memory: the server hands each block back once it is done with it,
// a message of its own that woke the loop a second time for every request
// (3-5 ms after it). What is copied instead is one request's sound, a few
// kilobytes.
pa_context* new_context(pa_mainloop_api* api)
{
    pa_proplist* props = pa_proplist_new();
    if (!props)
        return nullptr;
#ifdef PA_PROP_CONTEXT_FORCE_DISABLE_SHM
    pa_proplist_sets(props, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
#endif
    pa_context* ctx = pa_context_new_with_proplist(api, "show", props);
    pa_proplist_free(props);
    return ctx;
}

void on_state(pa_stream* s, void* user)
{
    wake_opener(static_cast<connection*>(user));
    if (pa_stream_get_state(s) != PA_STREAM_FAILED)
        return;
    mixer_device_lost("the sound server went away");
    retry_later(static_cast<connection*>(user));
}

void on_context_state(pa_context* ctx, void* user)
{
    auto* c = static_cast<connection*>(user);
    const pa_context_state_t st = pa_context_get_state(ctx);
    if (st == PA_CONTEXT_READY && !c->stream) {
        // Connected again, maybe to another server: a new stream, buffered
        // for that server once it has said whose it is, which asks for sound
        // as the first did.
        c->stream_wanted = true;
        if (!ask_server(c))
            make_stream_again(c);
    } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        mixer_device_lost("the sound server went away");
        retry_later(c);
    }
}

void make_stream_again(connection* c)
{
    c->stream_wanted = false;
    if (!new_stream(*c, true))
        retry_later(c);
}

void on_retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user)
{
    auto* c = static_cast<connection*>(user);
    api->time_free(e);
    c->retry = nullptr;
    drop_stream(c);
    drop_context(c);
    c->timing_asked = c->waiting = c->stream_wanted = false;
    c->context = new_context(api);
    if (!c->context) {
        retry_later(c);
        return;
    }
    pa_context_set_state_callback(c->context, on_context_state, c);
    if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        retry_later(c);
}

void shut(connection& c)
{
    if (!c.loop)
        return;
    pa_threaded_mainloop_stop(c.loop);
    if (c.retry) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(c.loop);
        api->time_free(c.retry);
    }
    drop_stream(&c);
    drop_context(&c);
    pa_threaded_mainloop_free(c.loop);
    c = connection{};
}

struct deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user)
{
    auto* d = static_cast<deadline*>(user);
    d->passed = true;
    pa_threaded_mainloop_signal(d->loop, 0);
}

// Waits, the loop's lock held, until done() or the deadline; the loop's
// thread runs meanwhile and wakes the wait as each answer comes.
template <class F> bool wait_for(connection& c, F done)
{
    deadline d{c.loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(c.loop);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), connect_us);
    pa_time_event* timer = api->time_new(api, &at, on_deadline, &d);
    while (!done() && !d.passed)
        pa_threaded_mainloop_wait(c.loop);
    if (timer)
        api->time_free(timer);
    return done();
}

// Connects to the server of the session (never starting one) and opens a
// playback stream on its default sink; for the PipeWire card only when the
// server is PipeWire's. With play false the stream is only opened and closed
// again: the card test.
bool connect(connection& c, bool pipewire, const out_format& f, bool play)
{
    c.fmt = f;
    c.loop = pa_threaded_mainloop_new();
    if (!c.loop)
        return false;
    c.context = new_context(pa_threaded_mainloop_get_api(c.loop));
    if (!c.context || pa_threaded_mainloop_start(c.loop) < 0) {
        shut(c);
        return false;
    }
    pa_threaded_mainloop_lock(c.loop);
    pa_context_set_state_callback(c.context, on_opening_context, &c);
    bool ok = pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        wait_for(c,
                 [&] {
                     const pa_context_state_t st = pa_context_get_state(c.context);
                     return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
                 }) &&
        pa_context_get_state(c.context) == PA_CONTEXT_READY;
    // Whose server it is: the PipeWire card plays only on PipeWire's, and the
    // stream is buffered for the server it plays on.
    if (ok && (pipewire || play))
        ok = ask_server(&c) && wait_for(c, [&] { return c.server_known; }) &&
            (!pipewire || c.server_is_pipewire);
    if (ok) {
        ok = new_stream(c, play) &&
            wait_for(c,
                     [&] {
                         const pa_stream_state_t st = pa_stream_get_state(c.stream);
                         return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
                     }) &&
            pa_stream_get_state(c.stream) == PA_STREAM_READY;
    }
    pa_context_set_state_callback(c.context, ok && play ? on_context_state : nullptr, &c);
    pa_threaded_mainloop_unlock(c.loop);
    if (!ok || !play)
        shut(c);
    return ok;
}

bool new_stream(connection& c, bool play)
{
    const out_format& f = c.fmt;
    pa_sample_spec spec{};
    spec.format = f.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16NE;
    spec.rate = uint32_t(f.rate);
    spec.channels = uint8_t(f.channels);
    c.stream = pa_stream_new(c.context, "music", &spec, nullptr);
    if (!c.stream)
        return false;
    const buffering& b = c.server_is_pipewire ? on_pipewire : on_pulseaudio;
    const uint32_t bytes_per_ms = uint32_t(f.rate * f.frame_bytes() / 1000);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes_per_ms * uint32_t(b.target_ms);
    // Playing starts with the first buffer: the server may settle on a
    // smaller request than the start threshold it would pick itself, and
    // then waits for sound that it never asks for.
    attr.prebuf = 0;
    attr.minreq = bytes_per_ms * uint32_t(b.request_ms);
    attr.fragsize = uint32_t(-1);
    if (play)
        pa_stream_set_write_callback(c.stream, on_write, &c);
    pa_stream_set_state_callback(c.stream, play ? on_state : on_opening_stream, &c);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY | (play ? 0 : PA_STREAM_START_CORKED));
    return pa_stream_connect_playback(c.stream, nullptr, &attr, flags, nullptr, nullptr) >= 0;
}

bool is_pipewire(const char* name) { return std::strcmp(name, "pipewire") == 0; }

bool probe(const char* name)
{
    connection probe;
    return connect(probe, is_pipewire(name), out_format{}, false);
}

bool open(const char* name, const out_format& f)
{
    if (open_one.loop)
        return false;
    return connect(open_one, is_pipewire(name), f, true);
}

void close()
{
    shut(open_one);
#if SHOW_SOUND_PIPEWIRE
    graph_watch_stop();
#endif
}

}  // namespace

const output pulse_output{"pulseaudio", "PulseAudio", "libpulse", 1, always_present, probe, open, close};
const output pipewire_pulse_output{"pipewire", "PipeWire", "libpulse", 2, always_present, probe, open, close};

}  // namespace snd
