// A strict reader of Extended Module files, written from the format's layout
// and independent of the composer's writer: it checks the sizes the format
// fixes and records every mistake it finds instead of skipping over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xm_reader {

struct event {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct pattern {
    int rows = 0;
    std::vector<event> events;  // rows x channels
};

struct envelope {
    int points = 0;
    int flags = 0;  // 1 on, 2 sustain, 4 loop
    int sustain = 0, loop_start = 0, loop_end = 0;
    std::vector<std::pair<int, int>> xy;
};

struct sample {
    uint32_t length = 0, loop_start = 0, loop_length = 0;  // in bytes, as stored
    int type = 0;                                          // loop kind and 16-bit flag
    int volume = 0, relative_note = 0, packing = 0;
    std::vector<int> frames;  // after delta decoding
};

struct instrument {
    std::string name;  // trailing zeros removed
    uint32_t header_size = 0;
    int samples = 0;
    uint32_t sample_header_size = 0;
    std::vector<int> keymap;
    envelope volume_env, panning_env;
    int fadeout = 0;
    std::vector<sample> smp;
};

struct module {
    std::string id, name, tracker;
    int marker = 0, version = 0;
    uint32_t header_size = 0;
    int length = 0, restart = 0, channels = 0, pattern_count = 0, instrument_count = 0, flags = 0;
    int speed = 0, bpm = 0;
    std::vector<int> orders;
    std::vector<uint32_t> pattern_header_sizes;
    std::vector<pattern> patterns;
    std::vector<instrument> instruments;
    size_t bytes_read = 0;            // how far the reader got
    std::vector<std::string> faults;  // empty for a well-formed file

    // 1-based number of the instrument with this name, 0 when there is none.
    int instrument_named(const std::string& n) const
    {
        for (size_t i = 0; i < instruments.size(); ++i)
            if (instruments[i].name == n)
                return int(i + 1);
        return 0;
    }

    const event& at(int pattern_index, int row, int channel) const
    {
        return patterns[size_t(pattern_index)].events[size_t(row) * size_t(channels) + size_t(channel)];
    }
};

module read(const std::vector<uint8_t>& bytes);

}  // namespace xm_reader
