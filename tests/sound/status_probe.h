// What the play status names against what the sink's monitor heard, for
// the tests and the benchmark of the real audio paths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio_server.h"
#include "sound.h"
#include "xm_fixture.h"

namespace audio {

constexpr int probe_rate = 44100;

// Rows of 100 ms, a note on each: long enough that a row change is seen
// by polling, short enough for many in a few seconds.
inline const xm_fixture::song probe_tune{{32, 32}, {0, 1}, 0, 6, 150, 2};

struct row_key {
    int pos, row;
    bool operator<(const row_key& o) const { return pos != o.pos ? pos < o.pos : row < o.row; }
};

// The song rendered by libxmp as the mixer renders it at 44100 Hz: the first
// frame of every row in its first pass, and the samples.
struct rendered {
    std::map<row_key, int64_t> row_start;
    std::vector<int16_t> samples;
};
rendered render(const std::string& bytes);

// The first frame louder than the quietest steps of a mix; -1 for none.
int64_t first_sound(const std::vector<int16_t>& v);
double rms(const std::vector<int16_t>& v);

struct change {
    double t;  // ms
    play_status s;
};
// Polls the play status for `ms`, noting when it names a new row; calls
// `at_half` once halfway.
std::vector<change> watch_status(uint32_t handle, double ms, const std::function<void()>& at_half);

// One run on a card: the song played for `ms` while the monitor records.
struct path_figures {
    bool recorded = false;        // the monitor could be recorded
    double level_db = -200;       // of the recording
    bool heard = false;           // the music reached the sink
    std::string library;          // what the card was played through
    std::string dropped;          // why the card was given up, "" when it was not
    double latency_ms = 0;        // what the status subtracted at the end
    std::vector<double> offsets;  // status minus sound per row, ms, sorted
    // A second opinion on the monitor's timing, which needs none of the
    // server's: per row, when its first sample reached the recorder minus
    // when the monitor says it was played, ms, sorted. The monitor hands on
    // what the sink renders, a little (the sink's latency) before it is
    // played, and at most its stretch and the scheduling of the threads later.
    std::vector<double> arrival_lags;
};
// Every row the status names but the first (named as soon as the song is
// started, before anything is heard), from `settle_ms` after the first on.
// With `with_card_open`, the card is opened first and that is called, before
// the monitor is recorded and the song played.
path_figures measure_path(const sound_server& server, const std::string& card, const std::string& song_file,
                          double ms, double settle_ms, const std::function<void()>& with_card_open = {});

}  // namespace audio
