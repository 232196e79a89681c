#include "audio_server.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace audio {

double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

const char* name_of(server_kind k)
{
    return k == server_kind::pulseaudio    ? "PulseAudio"
        : k == server_kind::pipewire_pulse ? "PipeWire"
                                           : "PipeWire alone";
}

namespace {

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= all.size()) {
        const size_t to = std::min(all.find(':', from), all.size());
        if (::access((fs::path(all.substr(from, to - from)) / program).c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

// A child that runs argv in env, with its output in log (appended to, or
// started afresh) and no input; a group of its own, so that it is killed
// with whatever it starts.
pid_t start_child(const std::map<std::string, std::string>& env, const std::vector<std::string>& argv,
                  const fs::path& log, bool append)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setpgid(0, 0);
    for (const auto& [k, v] : env)
        ::setenv(k.c_str(), v.c_str(), 1);
    ::unsetenv("DISPLAY");
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0)
        ::dup2(null_in, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// A command of the server's own tools, in its environment; true on exit 0.
bool run_tool(const std::map<std::string, std::string>& env, const std::vector<std::string>& argv,
              const fs::path& log)
{
    const pid_t pid = start_child(env, argv, log, true);
    if (pid < 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

sound_server::sound_server(server_kind k) : kind_(k)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = ((tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp")) / "show-sound-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        why_ = "cannot make a folder for the server";
        return;
    }
    dir_ = pattern;
    home_ = dir_ / "home";
    runtime_ = dir_ / "run";
    fs::create_directories(home_);
    fs::create_directories(runtime_);
    ::chmod(home_.c_str(), 0700);
    ::chmod(runtime_.c_str(), 0700);
    ::chmod(dir_.c_str(), 0700);
    env_ = {{"HOME", home_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_STATE_HOME", (home_ / ".state").string()},
            {"PULSE_SERVER", "unix:" + (runtime_ / "pulse" / "native").string()},
            {"PIPEWIRE_RUNTIME_DIR", runtime_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_ / "bus").string()}};

    pulse_server_ = env_["PULSE_SERVER"];
    if (k == server_kind::pipewire_native)
        env_["PULSE_SERVER"] = "unix:" + (dir_ / "no-pulse-server").string();
    why_ = launch();
}

// Every process of the server started, in this folder; "" once it answers,
// else why not.
std::string sound_server::launch()
{
    const server_kind k = kind_;
    if (k == server_kind::pulseaudio) {
        if (!on_path("pulseaudio")) {
            return "pulseaudio is not installed (scripts/install-deps.sh installs it)";
        }
        const fs::path conf = dir_ / "server.pa";
        std::ofstream(conf) << "load-module module-native-protocol-unix auth-anonymous=1\n"
                               "load-module module-null-sink sink_name=nullsink rate=44100 channels=2\n"
                               "set-default-sink nullsink\n";
        spawn({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=no",
               "--disable-shm=no", "-n", "-F", conf.string()},
              "pulseaudio.log");
    } else {
        for (const char* p : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pw-cli"})
            if (!on_path(p)) {
                return std::string(p) + " is not installed (scripts/install-deps.sh installs it)";
            }
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
               "--address=" + env_["DBUS_SESSION_BUS_ADDRESS"]},
              "dbus.log");
        for (int i = 0; i < 100 && !fs::exists(runtime_ / "bus"); ++i)
            std::this_thread::sleep_for(20ms);
        spawn({"pipewire"}, "pipewire.log");
        for (int i = 0; i < 100 && !fs::exists(runtime_ / "pipewire-0"); ++i)
            std::this_thread::sleep_for(20ms);
        spawn({"wireplumber"}, "wireplumber.log");
        spawn({"pipewire-pulse"}, "pipewire-pulse.log");
        // The null sink, once the session manager is there to link it.
        bool made = false;
        for (int i = 0; i < 50 && !made; ++i) {
            std::this_thread::sleep_for(100ms);
            made =
                run_tool(env_,
                         {"pw-cli", "create-node", "adapter",
                          "{ factory.name=support.null-audio-sink node.name=nullsink media.class=Audio/Sink "
                          "object.linger=true audio.position=[FL FR] audio.rate=48000 }"},
                         dir_ / "pw-cli.log");
        }
        if (!made) {
            return "PipeWire did not take the null sink (see " + (dir_ / "pipewire.log").string() + ")";
        }
    }
    if (!wait_until_answering()) {
        return std::string(name_of(k)) + " did not answer on its socket within 15 s";
    }
    // An idle null sink of PulseAudio renders up to two seconds ahead and,
    // unlike a desktop's sink, cannot take that back: a new stream is heard
    // only once it has played out. A stream of silence at low latency keeps
    // it close, as a busy sink is, once what it rendered before that stream
    // came has played out; until then a new stream's first buffer waits up
    // to two seconds for the sink, and so does the monitor.
    if (k == server_kind::pulseaudio && on_path("pacat")) {
        spawn({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=10",
               "/dev/zero"},
              "pacat.log");
        const fs::path inputs = dir_ / "inputs.txt";
        for (int i = 0; i < 150; ++i) {
            fs::remove(inputs);
            if (run_tool(env_, {"pactl", "list", "short", "sink-inputs"}, inputs) &&
                fs::file_size(inputs) > 0)
                break;
            std::this_thread::sleep_for(20ms);
        }
        const double until = now_ms() + 4000;
        while (now_ms() < until) {
            const std::optional<double> ms = sink_latency_ms();
            if (ms && *ms < 20)
                break;
            std::this_thread::sleep_for(50ms);
        }
    }
    return "";
}

pid_t sound_server::spawn(const std::vector<std::string>& argv, const std::string& log)
{
    const pid_t pid = start_child(env_, argv, dir_ / log, false);
    if (pid < 0)
        return -1;
    pids_.push_back(pid);
    return pid;
}

// A client of its own connects, asks for the null sink and waits for the
// answer, a second for each.
std::optional<double> sound_server::sink_latency_ms(bool configured) const
{
    const std::string server = pulse_server_;
    pa_mainloop* ml = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(ml), "probe");
    bool ready = false;
    if (pa_context_connect(c, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const double until = now_ms() + 1000;
        while (now_ms() < until) {
            pa_mainloop_iterate(ml, 0, nullptr);
            const pa_context_state_t st = pa_context_get_state(c);
            if (st == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(st))
                break;
            std::this_thread::sleep_for(2ms);
        }
    }
    struct look {
        bool configured = false;
        bool done = false;
        std::optional<double> ms;
    } l;
    l.configured = configured;
    if (ready) {
        pa_operation* op = pa_context_get_sink_info_by_name(
            c, "nullsink",
            [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                auto* lk = static_cast<look*>(u);
                if (i)
                    lk->ms = double(lk->configured ? i->configured_latency : i->latency) / 1000.0;
                if (eol)
                    lk->done = true;
            },
            &l);
        const double until = now_ms() + 1000;
        while (op && !l.done && now_ms() < until) {
            pa_mainloop_iterate(ml, 0, nullptr);
            std::this_thread::sleep_for(1ms);
        }
        if (op)
            pa_operation_unref(op);
    }
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(ml);
    return l.ms;
}

// The server answers when a client connects and finds the null sink as the
// default sink.
bool sound_server::wait_until_answering()
{
    ::setenv("PULSE_SERVER", env_["PULSE_SERVER"].c_str(), 1);
    const double deadline = now_ms() + 15000;
    while (now_ms() < deadline) {
        if (sink_latency_ms())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void sound_server::apply() const
{
    for (const auto& [k, v] : env_)
        ::setenv(k.c_str(), v.c_str(), 1);
}

void sound_server::kill_now()
{
    for (pid_t p : pids_)
        ::kill(-p, SIGKILL);
    for (pid_t p : pids_)
        ::waitpid(p, nullptr, 0);
    pids_.clear();
}

bool sound_server::restart()
{
    kill_now();
    // What the killed processes left behind would be taken for the new ones'.
    std::error_code ec;
    for (const char* left : {"bus", "pipewire-0", "pipewire-0.lock", "pipewire-0-manager",
                             "pipewire-0-manager.lock", "pulse/native", "pulse/pid"})
        fs::remove(runtime_ / left, ec);
    why_ = launch();
    return ok();
}

void sound_server::signal_all(int sig)
{
    for (pid_t p : pids_)
        ::kill(-p, sig);
}

bool sound_server::suspend_sink(bool on)
{
    return run_tool(env_, {"pactl", "suspend-sink", "nullsink", on ? "1" : "0"}, dir_ / "pactl.log");
}

bool sound_server::force_quantum(int frames)
{
    return kind_ != server_kind::pulseaudio &&
        run_tool(env_, {"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)},
                 dir_ / "pw-metadata.log");
}

void sound_server::suspend_sink_3s(sound_server& s)
{
    s.suspend_sink(true);
    std::this_thread::sleep_for(3s);
    s.suspend_sink(false);
}

void sound_server::stop_2s(sound_server& s)
{
    s.signal_all(SIGSTOP);
    std::this_thread::sleep_for(2s);
    s.signal_all(SIGCONT);
}

void sound_server::kill_and_restart(sound_server& s) { s.restart(); }

void route_alsa_to_pulse(const sound_server& s)
{
    std::ofstream(s.home() / ".asoundrc") << "pcm.!default { type pulse }\n"
                                             "ctl.!default { type pulse }\n";
}

sound_server::~sound_server()
{
    // In the reverse order of starting, each given a moment to go by itself.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it)
        ::kill(-*it, SIGTERM);
    for (pid_t p : pids_) {
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(p, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(20ms);
        if (::waitpid(p, &status, WNOHANG) == 0) {
            ::kill(-p, SIGKILL);
            ::waitpid(p, &status, 0);
        }
    }
    std::error_code ec;
    if (!dir_.empty())
        fs::remove_all(dir_, ec);
}

// ---- the monitor recording

namespace {

double wall_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

}  // namespace

// When the recording's frames were played is taken from the server's own
// figures, asked afresh with every stretch read, and not from libpulse's
// interpolated latency: that one runs on from its last timing update as if
// the monitor had been capturing all along, and libpulse asks less and less
// often (after a second, about once a second). A monitor that stood still
// until the first stream reached its sink (and the sink's latency changing as
// streams come and go) made rows of the first seconds seem heard up to 200 ms
// before they had even been written. Each answer is taken on its own: the
// server's write index at its time stamp, the sink's latency and what the
// server holds of the recording on its way give when that frame was played.
struct monitor_recorder::impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::mutex lock;
    std::vector<int16_t> samples;
    std::vector<stretch> stretches;
    std::vector<stretch> arrivals;
    bool asking = false;  // a timing update on its way
    int rate = 44100;

    static void on_timing(pa_stream* s, int success, void* user)
    {
        auto* self = static_cast<impl*>(user);
        self->asking = false;
        const pa_timing_info* ti = success ? pa_stream_get_timing_info(s) : nullptr;
        if (!ti || ti->write_index_corrupt || ti->write_index < 0)
            return;
        // The time stamp is of this machine's wall clock (the server's own
        // when the clocks agree, as on one machine); moved onto the
        // monotonic clock by the two clocks read now.
        const double stamp = double(ti->timestamp.tv_sec) * 1e3 + double(ti->timestamp.tv_usec) * 1e-3;
        const double at = now_ms() - (wall_ms() - stamp);
        // Frame write_index is the first the server has not yet queued for
        // this stream: source_usec (what the source and the server still
        // hold of it) after it the sink has rendered up to now, which it
        // plays sink_usec from now.
        const int64_t first = ti->write_index / 4;
        const double played = at + double(ti->sink_usec) / 1000.0 - double(ti->source_usec) / 1000.0;
        std::lock_guard<std::mutex> l(self->lock);
        if (self->stretches.empty() || first >= self->stretches.back().first)
            self->stretches.push_back({first, played});
    }

    static void on_read(pa_stream* s, size_t, void* user)
    {
        auto* self = static_cast<impl*>(user);
        for (;;) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
                break;
            {
                std::lock_guard<std::mutex> l(self->lock);
                if (data) {
                    const auto* v = static_cast<const int16_t*>(data);
                    self->samples.insert(self->samples.end(), v, v + n / 2);
                } else {
                    self->samples.insert(self->samples.end(), n / 2, 0);  // a hole
                }
                // The last frame in hand now: it cannot have been rendered later.
                self->arrivals.push_back({int64_t(self->samples.size() / 2) - 1, now_ms()});
            }
            pa_stream_drop(s);
        }
        if (!self->asking) {
            if (pa_operation* op = pa_stream_update_timing_info(s, on_timing, self)) {
                self->asking = true;
                pa_operation_unref(op);
            }
        }
    }
};

monitor_recorder::monitor_recorder(const sound_server& s, int rate)
    : p_(std::make_unique<impl>()), rate_(rate)
{
    p_->rate = rate;
    p_->loop = pa_threaded_mainloop_new();
    p_->context = pa_context_new(pa_threaded_mainloop_get_api(p_->loop), "monitor");
    pa_threaded_mainloop_start(p_->loop);
    pa_threaded_mainloop_lock(p_->loop);
    const std::string server = s.pulse_server();
    bool ok = pa_context_connect(p_->context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    auto wait = [&](auto done) {
        const double until = now_ms() + 5000;
        while (!done() && now_ms() < until) {
            pa_threaded_mainloop_unlock(p_->loop);
            std::this_thread::sleep_for(2ms);
            pa_threaded_mainloop_lock(p_->loop);
        }
        return done();
    };
    ok = ok && wait([&] {
             return !PA_CONTEXT_IS_GOOD(pa_context_get_state(p_->context)) ||
                 pa_context_get_state(p_->context) == PA_CONTEXT_READY;
         }) &&
        pa_context_get_state(p_->context) == PA_CONTEXT_READY;
    if (ok) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(rate), 2};
        p_->stream = pa_stream_new(p_->context, "listener", &spec, nullptr);
        pa_stream_set_read_callback(p_->stream, impl::on_read, p_.get());
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.fragsize = uint32_t(rate * 4 / 100);  // 10 ms stretches
        // No interpolation and no automatic updates: the timing is asked
        // with every stretch read (impl::on_read).
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
        ok = pa_stream_connect_record(p_->stream, s.monitor().c_str(), &attr, flags) >= 0 && wait([&] {
                 return !PA_STREAM_IS_GOOD(pa_stream_get_state(p_->stream)) ||
                     pa_stream_get_state(p_->stream) == PA_STREAM_READY;
             }) &&
            pa_stream_get_state(p_->stream) == PA_STREAM_READY;
    }
    pa_threaded_mainloop_unlock(p_->loop);
    ok_ = ok;
}

void monitor_recorder::stop()
{
    if (!p_ || !p_->loop)
        return;
    pa_threaded_mainloop_stop(p_->loop);
    if (p_->stream) {
        pa_stream_disconnect(p_->stream);
        pa_stream_unref(p_->stream);
    }
    pa_context_disconnect(p_->context);
    pa_context_unref(p_->context);
    pa_threaded_mainloop_free(p_->loop);
    p_->loop = nullptr;
    samples_ = std::move(p_->samples);
    stretches_ = std::move(p_->stretches);
    arrivals_ = std::move(p_->arrivals);
}

monitor_recorder::~monitor_recorder() { stop(); }

std::optional<double> monitor_recorder::played_at(int64_t f) const
{
    if (stretches_.empty() || f < 0 || f >= int64_t(samples_.size() / 2))
        return std::nullopt;
    // The answers of the server around f, each carried to f at the rate; an
    // answer is rough by the scheduling of the server's threads and of the
    // reader, so the median of what the ones around f say is taken.
    auto it = std::upper_bound(stretches_.begin(), stretches_.end(), f,
                               [](int64_t v, const stretch& s) { return v < s.first; });
    if (it != stretches_.begin())
        --it;
    std::vector<double> near;
    const auto from = it - std::min<ptrdiff_t>(it - stretches_.begin(), 20);
    const auto to = it + std::min<ptrdiff_t>(stretches_.end() - it, 21);
    for (auto s = from; s != to; ++s)
        near.push_back(s->t + double(f - s->first) * 1000.0 / rate_);
    std::nth_element(near.begin(), near.begin() + ptrdiff_t(near.size() / 2), near.end());
    return near[near.size() / 2];
}

std::optional<double> monitor_recorder::arrived_at(int64_t f) const
{
    const auto it = std::lower_bound(arrivals_.begin(), arrivals_.end(), f,
                                     [](const stretch& s, int64_t v) { return s.first < v; });
    if (f < 0 || it == arrivals_.end())
        return std::nullopt;
    return it->t;
}

}  // namespace audio
