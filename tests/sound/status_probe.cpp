/*
 * Measures how far the play status runs ahead of or behind the sound at the sink. The song is
 * rendered offline to learn the frame at which each row starts, then played through a card while
 * the sink's monitor records and the status is polled. The first audible frame of both signals
 * lines them up, so a rendered frame can be looked up in the recording and its time compared with
 * the moment the status named that row.
 */
#include "status_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "module_render.h"
#include "sound_info.h"

namespace audio {

rendered render(const std::string& bytes)
{
    test_support::module_render m = test_support::render_module_bytes(bytes, {.rate = probe_rate});
    rendered r;
    // try_emplace keeps the first frame of a row that is played again.
    for (const test_support::played_row& row : m.rows)
        r.row_start.try_emplace({row.position, row.row}, row.first_frame);
    r.samples = std::move(m.samples);
    return r;
}

int64_t first_sound(const std::vector<int16_t>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::abs(int(v[i])) > 64)
            return int64_t(i / 2);
    // Samples are interleaved stereo, so the index is halved to give a frame: sample 7 lies in
    // frame 3.
    return -1;
}

double rms(const std::vector<int16_t>& v)
{
    double acc = 0;
    for (int16_t s : v)
        acc += double(s) * s;
    return v.empty() ? 0 : std::sqrt(acc / double(v.size()));
}

std::vector<change> watch_status(uint32_t handle, double ms, const std::function<void()>& at_half)
{
    std::vector<change> v;
    const double start = now_ms();
    bool halfway = false;
    // Starting from -1 makes position 0, row 0 count as a change.
    play_status last{-1, -1, -1, -1, -1};
    while (now_ms() - start < ms) {
        play_status s{};
        if (snd_get_status(handle, &s) && (s.position != last.position || s.row != last.row)) {
            v.push_back({now_ms(), s});
            last = s;
        }
        if (!halfway && now_ms() - start > ms / 2) {
            halfway = true;
            // Runs on the polling thread, so row changes are missed or noted late while it works.
            at_half();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return v;
}

path_figures measure_path(const sound_server& server, const std::string& card, const std::string& song_file,
                          double ms, double settle_ms, const std::function<void()>& with_card_open)
{
    path_figures f;
    std::string bytes;
    {
        std::ifstream in(song_file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const rendered song = render(bytes);
    const auto open_card = [&] {
        snd_startup();
        snd_choose(card, 1, 0);  // 44100 Hz, 16-bit stereo
        snd_init();
    };
    // A step with the card open comes before the recording, which is of the
    // server as that step leaves it.
    if (with_card_open) {
        open_card();
        with_card_open();
    }
    monitor_recorder rec(server, probe_rate);
    f.recorded = rec.ok();
    if (!f.recorded || song.samples.empty())
        return f;
    // The monitor's stream settles before the music starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!with_card_open)
        open_card();
    f.library = snd_output_library();
    snd_module* m = snd_load_module(song_file.c_str());
    const uint32_t h = m ? snd_play(m, true) : 0;
    const std::vector<change> changes = h ? watch_status(h, ms, [] {}) : std::vector<change>{};
    // Read while the card is still open, before snd_close.
    f.latency_ms = snd_output_latency_ms();
    f.dropped = snd_card_dropped();
    snd_close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rec.stop();

    // The floor keeps the logarithm finite: a silent recording gives about -270 dB.
    f.level_db = 20 * std::log10(std::max(rms(rec.samples()), 1e-9) / 32768.0);
    const int64_t in_song = first_sound(song.samples), in_rec = first_sound(rec.samples());
    f.heard = in_rec >= 0;
    if (!f.heard || changes.empty())
        return f;
    // If the song is first audible at frame 100 and the recording at frame 22150, the shift is
    // 22050, and a row starting at frame 4410 is looked up at 26460.
    const int64_t shift = in_rec - in_song;
    const double settled = changes.front().t + settle_ms;
    // Each row the status named first, against the moment its first sample
    // was played at the sink; rows of the song's first pass only.
    for (const change& c : changes) {
        const auto row = song.row_start.find({c.s.position, c.s.row});
        if (row == song.row_start.end() || c.s.loop_count > 0 || row->second == 0 || c.t < settled)
            continue;
        const auto played = rec.played_at(row->second + shift);
        const auto arrived = rec.arrived_at(row->second + shift);
        if (!played || !arrived)
            continue;
        // Positive when the status named the row after it was heard. Both figures are stored only
        // when both times are known; the separate sorts below then break the pairing by index.
        f.offsets.push_back(c.t - *played);
        f.arrival_lags.push_back(*arrived - *played);
    }
    std::sort(f.offsets.begin(), f.offsets.end());
    std::sort(f.arrival_lags.begin(), f.arrival_lags.end());
    return f;
}

}  // namespace audio
