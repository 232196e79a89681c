// Real sound servers for the tests, each in a folder of its own (HOME and
// XDG_RUNTIME_DIR, mode 700) with one null sink, so that several run side by
// side and none reaches a server of the desktop. What the sink plays is
// recorded from its monitor, as a listener would hear it, with the moment
// each sample was played.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace audio {

enum class server_kind {
    pulseaudio,      // PulseAudio with a null sink
    pipewire_pulse,  // PipeWire, WirePlumber and PipeWire's server of the PulseAudio protocol
    // PipeWire as it runs without that server, as far as its clients can
    // tell: the protocol's server runs only for the test's own recorder, on
    // a socket that the environment of a client does not name.
    pipewire_native,
};

const char* name_of(server_kind k);

class sound_server {
public:
    explicit sound_server(server_kind k);
    ~sound_server();
    sound_server(const sound_server&) = delete;
    sound_server& operator=(const sound_server&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }  // why it did not start
    // The environment a client of this server runs in (HOME, XDG_RUNTIME_DIR,
    // PULSE_SERVER, ...); apply() puts it into this process.
    const std::map<std::string, std::string>& env() const { return env_; }
    void apply() const;
    const std::filesystem::path& home() const { return home_; }
    std::string monitor() const { return "nullsink.monitor"; }
    // Where the test's own clients of the PulseAudio protocol connect.
    const std::string& pulse_server() const { return pulse_server_; }
    // How long the null sink takes to play what it has rendered, or with
    // configured the latency the server runs it at (the least its streams
    // ask for); nothing when the server does not answer.
    std::optional<double> sink_latency_ms(bool configured = false) const;
    // Every process of the server killed at once, as a crash would.
    void kill_now();
    // Killed, then started again as it first was; true once it answers.
    bool restart();
    // A signal to every process of the server (SIGSTOP, SIGCONT).
    void signal_all(int sig);
    // The null sink suspended (on) or resumed, as a desktop does when idle.
    bool suspend_sink(bool on);
    // PipeWire's graph held at this quantum (frames of its 48 kHz) whatever
    // its streams ask for; false on PulseAudio.
    bool force_quantum(int frames);

    // Mishaps, each returning once the server is back: the sink suspended
    // for 3 s; every process stopped (SIGSTOP) for 2 s; killed and started
    // again.
    static void suspend_sink_3s(sound_server& s);
    static void stop_2s(sound_server& s);
    static void kill_and_restart(sound_server& s);

private:
    server_kind kind_;
    std::filesystem::path dir_, home_, runtime_;
    std::map<std::string, std::string> env_;
    std::string pulse_server_;
    std::vector<pid_t> pids_;
    std::string why_;
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log);
    std::string launch();
    bool wait_until_answering();
};

// The sink's monitor recorded through libpulse, with the moment (CLOCK_MONOTONIC,
// ms) each frame was played at the sink, from the server's timing of the
// recording stream, and the moment each frame reached the recorder.
class monitor_recorder {
public:
    monitor_recorder(const sound_server& s, int rate);
    ~monitor_recorder();
    monitor_recorder(const monitor_recorder&) = delete;
    monitor_recorder& operator=(const monitor_recorder&) = delete;
    bool ok() const { return ok_; }
    void stop();

    // After stop(): interleaved stereo 16-bit samples.
    const std::vector<int16_t>& samples() const { return samples_; }
    // When frame f of the recording was played; nothing beyond the recording.
    std::optional<double> played_at(int64_t f) const;
    // When frame f was first in the recorder's hands: a bound that needs no
    // timing of the server's, since the sink cannot render a frame after the
    // monitor has handed it on (it plays it its own latency after rendering).
    std::optional<double> arrived_at(int64_t f) const;
    int rate() const { return rate_; }

    struct stretch {
        int64_t first;  // frame of the recording
        double t;       // ms: when that frame was played (or reached the recorder)
    };

private:
    struct impl;
    std::unique_ptr<impl> p_;
    int rate_;
    bool ok_ = false;
    std::vector<int16_t> samples_;
    std::vector<stretch> stretches_;
    std::vector<stretch> arrivals_;
};

// ALSA's default device, for a client whose HOME is the server's, played
// through ALSA's PulseAudio plug-in to this server.
void route_alsa_to_pulse(const sound_server& s);

double now_ms();

}  // namespace audio
