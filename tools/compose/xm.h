// A FastTracker 2 Extended Module (version 0x0104) as plain data, and its
// writer. Only what the composer needs: one sample per instrument, linear
// frequencies, patterns in the packed-note form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xm {

constexpr uint8_t key_off = 97;  // the note that releases a channel

// Volume column values.
constexpr uint8_t set_volume(int v) { return uint8_t(0x10 + v); }                       // v = 0..64
constexpr uint8_t volume_slide_down(int per_tick) { return uint8_t(0x60 + per_tick); }  // 1..15

// Effect column types used here.
constexpr uint8_t fx_set_speed = 0x0F;  // param < 0x20: ticks per row, else BPM

struct cell {
    uint8_t note = 0;        // 1..96, key_off, or 0 for none
    uint8_t instrument = 0;  // 1-based, 0 for none
    uint8_t volume = 0;      // volume column byte, 0 for none
    uint8_t effect = 0;
    uint8_t param = 0;
    bool empty() const { return !note && !instrument && !volume && !effect && !param; }
};

struct pattern {
    int rows = 64;
    int channels = 0;
    std::vector<cell> cells;  // row-major

    pattern(int rows_, int channels_)
        : rows(rows_), channels(channels_), cells(size_t(rows_) * size_t(channels_))
    {}
    cell& at(int row, int channel) { return cells[size_t(row) * size_t(channels) + size_t(channel)]; }
    const cell& at(int row, int channel) const
    {
        return cells[size_t(row) * size_t(channels) + size_t(channel)];
    }
};

struct envelope_point {
    uint16_t tick;
    uint16_t value;  // 0..64
};

struct envelope {
    std::vector<envelope_point> points;  // empty: off; at most 12
    int sustain = -1;                    // point index, -1 for none
    int loop_start = -1, loop_end = -1;  // point indices, -1 for none
};

enum class loop_kind : uint8_t {
    none = 0,
    forward = 1,
    pingpong = 2
};

struct sample {
    std::string name;
    std::vector<int16_t> frames;  // the signal; stored as 16 bits when wide, else high byte only
    bool wide = true;
    loop_kind loop = loop_kind::none;
    uint32_t loop_start = 0, loop_length = 0;  // in frames
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct instrument {
    std::string name;
    sample smp;
    envelope volume_env;
    envelope panning_env;
    uint16_t fadeout = 0;
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
};

struct module {
    std::string name;
    std::string tracker = "compose_music";
    int channels = 8;
    int restart = 0;
    bool linear = true;
    int speed = 6;
    int bpm = 125;
    std::vector<uint8_t> orders;  // pattern index per song position
    std::vector<pattern> patterns;
    std::vector<instrument> instruments;
};

// Sizes that the format fixes.
constexpr uint32_t song_header_size = 276;  // from the size field to the end of the order table
constexpr uint32_t pattern_header_size = 9;
constexpr uint32_t instrument_header_size = 263;  // with samples, as FastTracker 2 writes it
constexpr uint32_t sample_header_size = 40;

// The packed bytes of one pattern's cells.
std::vector<uint8_t> pack_pattern(const pattern& p);

// The whole file. Throws std::invalid_argument on data the format cannot hold.
std::vector<uint8_t> write(const module& m);

}  // namespace xm
