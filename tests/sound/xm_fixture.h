// Small but valid Extended Modules, written by code for the sound tests and
// benchmarks: a square-wave sample and a note on every row.
#pragma once

#include <string>
#include <vector>

namespace xm_fixture {

struct song {
    std::vector<int> pattern_rows{4, 6, 5};  // rows of each pattern
    std::vector<int> orders{0, 2, 1, 2};     // the order list
    int restart = 1;                         // where the song goes on after its end
    int speed = 1;                           // ticks per row
    int bpm = 250;                           // 2.5 / bpm seconds per tick
    int channels = 2;
};

std::string make_xm(const song& s);

// Seconds per row of the song.
inline double row_seconds(const song& s) { return s.speed * 2.5 / s.bpm; }

}  // namespace xm_fixture
