/*
 * Computes the module's instruments from arithmetic alone. A recipe fills a buffer of doubles,
 * to_pcm scales it to 16 bits, and one_shot or looped wraps the frames as an instrument. The drums
 * mix noise with sines or square waves under decaying exponentials and play once through. The
 * tuned sounds are sums of harmonics whose loops hold whole cycles, and their volume envelopes and
 * fadeouts shape the note. Noise generators and filters are local to a call and seeds are
 * constants, so the recipes can be called in any order.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

size_t frames_for(double seconds) { return size_t(seconds * rate); }

// One-pole filters, enough to shape noise.
struct highpass {
    double a, prev_in = 0, prev_out = 0;
    explicit highpass(double cutoff) : a(1.0 / (1.0 + two_pi * cutoff / rate)) {}
    double operator()(double x)
    {
        // This needs the previous input, so prev_in is replaced only afterwards. A constant input
        // makes the difference zero, and the output then shrinks by the factor a each frame.
        prev_out = a * (prev_out + x - prev_in);
        prev_in = x;
        return prev_out;
    }
};
// Each call moves state the fraction a of the way to the input: with a at 0.25, a step from 0 to 1
// gives 0.25, then 0.4375. Feed it once per frame, in order.
struct lowpass {
    double a, state = 0;
    explicit lowpass(double cutoff) : a(1.0 - std::exp(-two_pi * cutoff / rate)) {}
    double operator()(double x) { return state += a * (x - state); }
};

// The metallic part of cymbals: square waves at unrelated frequencies.
double metal(double t, const double* freqs, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i)
        s += std::fmod(t * freqs[i], 1.0) < 0.5 ? 1.0 : -1.0;
    // The division keeps the result within -1 to 1 however many squares are summed.
    return s / n;
}

// A looped waveform of `loop` frames: the sum over voices (cycles per loop)
// and harmonics (amplitudes) of sines with fixed phases.
std::vector<double> additive(size_t loop, const std::vector<int>& voices, const std::vector<double>& amps,
                             uint32_t seed)
{
    noise rng(seed);
    std::vector<double> out(loop, 0.0);
    for (int v : voices) {
        for (size_t k = 0; k < amps.size(); ++k) {
            // One phase is drawn per harmonic, voice by voice, so adding a harmonic or reordering
            // the voices changes later phases and the shape of the wave.
            const double phase = (rng.uniform() + 1.0) * std::numbers::pi;
            // A whole number, so the last frame runs on into the first without a click: voice 63
            // at k = 1 makes 126 cycles per loop.
            const double cycles = double(v) * double(k + 1);
            for (size_t n = 0; n < loop; ++n)
                out[n] += amps[k] * std::sin(two_pi * cycles * double(n) / double(loop) + phase);
        }
    }
    return out;
}

xm::sample make_sample(const char* name, std::vector<int16_t> frames, uint8_t panning)
{
    xm::sample s;
    s.name = name;
    s.frames = std::move(frames);
    s.panning = panning;
    s.relative_note = relative_note;
    return s;
}

xm::instrument one_shot(const char* name, std::vector<int16_t> frames, uint8_t panning)
{
    xm::instrument ins;
    ins.name = name;
    ins.smp = make_sample(name, std::move(frames), panning);
    return ins;
}

xm::instrument looped(const char* name, std::vector<int16_t> frames, uint32_t loop_start, uint8_t panning)
{
    xm::instrument ins;
    ins.name = name;
    ins.smp = make_sample(name, std::move(frames), panning);
    ins.smp.loop = xm::loop_kind::forward;
    ins.smp.loop_start = loop_start;
    // The length is read from the sample, because the parameter has been moved from by now. The
    // loop runs from loop_start to the last frame.
    ins.smp.loop_length = uint32_t(ins.smp.frames.size()) - loop_start;
    return ins;
}

}  // namespace

// Scales the signal so that its loudest frame lands on peak: 0.9 gives about 29490. Recipes can
// therefore mix at any level. Peak must not exceed 1, or the cast to 16 bits overflows. A silent
// or empty signal gets scale 0, which avoids a division by zero.
std::vector<int16_t> to_pcm(const std::vector<double>& signal, double peak)
{
    double top = 0;
    for (double v : signal)
        top = std::max(top, std::fabs(v));
    const double scale = top > 0 ? peak * 32767.0 / top : 0.0;
    std::vector<int16_t> out(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        out[i] = int16_t(std::lround(signal[i] * scale));
    return out;
}

xm::instrument kick()
{
    const size_t n = frames_for(0.42);
    std::vector<double> s(n);
    noise rng(0x6B69636B);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double freq = 47.0 + 125.0 * std::exp(-t / 0.032);
        // The pitch falls from 172 Hz towards 47, so the phase is summed frame by frame;
        // multiplying the current frequency by t would bend the sweep.
        phase += two_pi * freq / rate;
        const double body = std::sin(phase) * std::exp(-t / 0.17) * std::min(1.0, t / 0.0008);
        const double click = rng.uniform() * 0.35 * std::exp(-t / 0.0025);
        s[i] = std::tanh(1.6 * (body + click));
    }
    return one_shot("kick", to_pcm(s, 0.95), 128);
}

xm::instrument snare()
{
    const size_t n = frames_for(0.30);
    std::vector<double> s(n);
    noise rng(0x736E6172);
    highpass hp(900.0);
    lowpass lp(7000.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double tone = 0.55 * std::sin(two_pi * 188.0 * t) * std::exp(-t / 0.045) +
            0.25 * std::sin(two_pi * 331.0 * t) * std::exp(-t / 0.028);
        const double rattle = lp(hp(rng.uniform())) * 1.3 * std::exp(-t / 0.085);
        // The short ramp starts the first frame at zero, so the drum does not begin with a jump.
        s[i] = (tone + rattle) * std::min(1.0, t / 0.0006);
    }
    return one_shot("snare", to_pcm(s, 0.9), 120);
}

namespace {

const double hat_freqs[] = {3403.0, 4672.0, 5219.0, 6138.0, 7416.0, 8271.0};

std::vector<int16_t> hat(double seconds, double decay, uint32_t seed)
{
    const size_t n = frames_for(seconds);
    std::vector<double> s(n);
    noise rng(seed);
    // Two filters in series cut the lows more steeply than one, and each needs its own history.
    highpass hp1(6000.0), hp2(6000.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double raw = 0.7 * rng.uniform() + 0.5 * metal(t, hat_freqs, 6);
        s[i] = hp2(hp1(raw)) * std::exp(-t / decay) * std::min(1.0, t / 0.0005);
    }
    return to_pcm(s, 0.8);
}

}  // namespace

xm::instrument closed_hat() { return one_shot("closed hat", hat(0.08, 0.016, 0x68617431), 160); }
xm::instrument open_hat() { return one_shot("open hat", hat(0.45, 0.11, 0x68617432), 160); }

xm::instrument crash()
{
    const size_t n = frames_for(1.6);
    std::vector<double> s(n);
    noise rng(0x63726173);
    highpass hp(3200.0);
    lowpass lp(11000.0);
    const double freqs[] = {2521.0, 3314.0, 4179.0, 5037.0, 5903.0, 6857.0, 7726.0, 9141.0};
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double raw = 0.8 * rng.uniform() + 0.35 * metal(t, freqs, 8);
        // The slow exponential leaves about 2 percent of the level at 1.6 s, so the cut at the
        // sample's end is faint.
        s[i] = lp(hp(raw)) * std::exp(-t / 0.42) * std::min(1.0, t / 0.002);
    }
    return one_shot("crash", to_pcm(s, 0.85), 104);
}

xm::instrument bass()
{
    std::vector<double> amps;
    // A saw's 1/k, darkened further from about the fifth harmonic on: k = 5 gives 0.2 / 2 = 0.1.
    for (int k = 1; k <= 20; ++k)
        amps.push_back((1.0 / k) / (1.0 + (k / 5.0) * (k / 5.0)));
    xm::instrument ins = looped("bass", to_pcm(additive(cycle, {1}, amps, 0x62617373), 0.9), 0, 128);
    ins.volume_env.points = {{0, 64}, {8, 56}, {40, 46}, {48, 0}};
    ins.volume_env.sustain = 2;
    ins.fadeout = 1024;
    return ins;
}

xm::instrument pad()
{
    // Three saws a quarter-tone apart over the loop: 64 cycles at the centre,
    // 63 and 65 either side, so the loop holds a whole number of each.
    std::vector<double> amps;
    for (int k = 1; k <= 14; ++k)
        amps.push_back(std::pow(double(k), -1.25));
    // Voice 64 over 64 cycles' worth of frames has a period of exactly `cycle` frames, which keeps
    // the pad in tune with the bass. The neighbours drift against it and line up again once per
    // loop.
    xm::instrument ins =
        looped("pad", to_pcm(additive(size_t(cycle) * 64, {64, 63, 65}, amps, 0x70616421), 0.85), 0, 128);
    ins.volume_env.points = {{0, 0}, {22, 64}, {70, 54}, {110, 0}};
    ins.volume_env.sustain = 2;
    ins.fadeout = 700;
    return ins;
}

xm::instrument pluck()
{
    // Sixteen cycles whose upper harmonics die away, then one plain cycle looped.
    const int bright_cycles = 16;
    const size_t n = size_t(cycle) * (bright_cycles + 1);
    const double base[] = {1.0, 0.45, 0.22, 0.12, 0.06};
    std::vector<double> s(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double x = two_pi * double(i) / cycle;
        for (int k = 1; k <= 5; ++k)
            s[i] += base[k - 1] * std::sin(k * x);
        // Falls from 1 to 0 over the bright cycles and is squared below, so halfway the upper
        // harmonics are at a quarter. It is exactly 0 from the loop start on, so the looped cycle
        // holds only the five base harmonics and joins itself smoothly.
        const double fade = std::max(0.0, 1.0 - double(i) / double(size_t(cycle) * bright_cycles));
        for (int k = 6; k <= 16; ++k)
            s[i] += fade * fade * 0.3 / std::sqrt(double(k)) * std::sin(k * x);
    }
    xm::instrument ins = looped("pluck", to_pcm(s, 0.9), uint32_t(cycle) * bright_cycles, 88);
    ins.volume_env.points = {{0, 64}, {6, 42}, {20, 22}, {60, 7}, {120, 0}};
    ins.fadeout = 2048;
    return ins;
}

xm::instrument lead()
{
    std::vector<double> amps;
    // The harmonics of a pulse that is high for 30 percent of its cycle, which is why k = 10 and
    // 20 all but vanish. The last factor halves the twelfth and softens those above it.
    for (int k = 1; k <= 24; ++k)
        amps.push_back(std::sin(std::numbers::pi * k * 0.3) / k / (1.0 + (k / 12.0) * (k / 12.0)));
    xm::instrument ins = looped("lead", to_pcm(additive(cycle, {1}, amps, 0x6C656164), 0.85), 0, 150);
    ins.volume_env.points = {{0, 0}, {2, 64}, {14, 50}, {40, 44}, {52, 0}};
    ins.volume_env.sustain = 3;
    ins.fadeout = 1200;
    ins.vibrato_type = 0;
    ins.vibrato_sweep = 40;
    ins.vibrato_depth = 4;
    ins.vibrato_rate = 16;
    return ins;
}

}  // namespace synth
