// The show's piece, written out as bars: chords, drum and bass figures, pads,
// an arpeggio and lead lines, laid onto one pattern per song position.
#pragma once

#include "xm.h"

namespace score {

// Channels of the piece, in pattern order.
enum channel : int {
    ch_kick,
    ch_snare,
    ch_hat,
    ch_crash,
    ch_bass,
    ch_pad1,
    ch_pad2,
    ch_pad3,
    ch_arp,
    ch_lead,
    channel_count
};

// Instruments, numbered from 1 as the patterns name them.
enum instrument_number : uint8_t {
    in_kick = 1,
    in_snare,
    in_closed_hat,
    in_open_hat,
    in_crash,
    in_bass,
    in_pad,
    in_pluck,
    in_lead,
    instrument_count = in_lead
};

constexpr int speed = 6;
constexpr int bpm = 125;  // 6 ticks at 125 BPM: 120 ms a row

// The whole module: patterns, instruments with their samples, order list.
xm::module compose();

}  // namespace score
