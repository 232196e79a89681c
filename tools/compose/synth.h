// The instruments' sounds, synthesised from nothing but arithmetic and a
// fixed-seed noise generator, so every build makes the same bytes.
#pragma once

#include "xm.h"

#include <cstdint>
#include <vector>

namespace synth {

// Every sample is made at this rate and stored with relative note +24, so
// that C-4 plays it back at its own speed (8363 Hz * 4).
constexpr double rate = 33452.0;
constexpr int8_t relative_note = 24;
// Looped waveforms hold one cycle in this many frames: 261.3 Hz at C-4.
constexpr int cycle = 128;

// xorshift32: small, fast, and the same on every machine.
class noise {
public:
    explicit noise(uint32_t seed) : state_(seed ? seed : 1) {}
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    double uniform() { return double(next()) / 2147483648.0 - 1.0; }  // [-1, 1)

private:
    uint32_t state_;
};

// Scales a signal to the given peak (of full scale) and rounds to 16 bits.
std::vector<int16_t> to_pcm(const std::vector<double>& signal, double peak);

xm::instrument kick();
xm::instrument snare();
xm::instrument closed_hat();
xm::instrument open_hat();
xm::instrument crash();
xm::instrument bass();
xm::instrument pad();
xm::instrument pluck();
xm::instrument lead();

}  // namespace synth
