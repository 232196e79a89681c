// The module player: libxmp renders each playback, one tick (libxmp's
// "frame") at a time, and this mixer sums them into the device's buffer.
// Every tick rendered is noted with the sample it starts at, so that the play
// status can tell what is leaving the device now rather than what was mixed.
#include <xmp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sound_internal.h"

struct snd_module {
    std::vector<unsigned char> bytes;
    snd_format format;
};

namespace snd {
namespace {

constexpr int max_plays = 16;
constexpr int history_size = 512;  // ticks: seconds of music, far beyond any device's latency
constexpr int chunk_frames = 4096;
// libxmp's longest tick: 48 kHz at its slowest tempo is under 4000 frames.
constexpr size_t max_tick_samples = 16384;

struct tick_note {
    int64_t start;  // first sample frame of the tick, in the device's count
    play_status status;
    int32_t frames;      // the tick's length in sample frames
    int32_t ticks_left;  // the ticks of its row after it, at the row's speed
};

struct playback {
    bool used = false;    // the handle is valid
    bool active = false;  // still being mixed
    bool loop = true;
    xmp_context ctx = nullptr;
    std::vector<int16_t> pending;  // the rest of the tick last rendered
    size_t pending_at = 0;
    std::array<tick_note, history_size> notes{};
    int note_count = 0, note_head = 0;  // ring: the newest is at note_head - 1
    play_status first{};                // before the first tick is heard

    void note(int64_t start, const xmp_frame_info& fi, int32_t frames)
    {
        notes[size_t(note_head)] = {start,
                                    {fi.pos, fi.pattern, fi.row, -1, fi.loop_count},
                                    frames,
                                    std::max(fi.speed - 1 - fi.frame, 0)};
        note_head = (note_head + 1) % history_size;
        note_count = std::min(note_count + 1, history_size);
    }
};

// Everything below is shared between the main thread and the device's thread
// and guarded by mix_lock, which the device holds while it mixes one buffer.
std::mutex mix_lock;
bool open_ = false;
out_format fmt;
std::array<playback, max_plays> plays;
std::vector<int32_t> sum;
int64_t mixed = 0;  // sample frames mixed since the device opened
// The last buffer the device asked for: when, from which frame, how many,
// and how many frames it still held ahead of it.
int64_t buffer_time = -1, buffer_start = 0;
int buffer_frames = 0, buffer_latency = 0;
// The frame the listener had reached when that buffer came, while the device
// plays on: a report that the device holds more than before (a
// server's graph that has grown its quantum) makes the listener stand there
// until the frame the report names catches up, never go back.
constexpr int64_t no_floor = std::numeric_limits<int64_t>::min();
int64_t buffer_floor = no_floor;
// A report of more than the listener's own pace leaves the device holding is
// taken only once it has lasted this long, and then only by the least it
// said over that time: a graph that has grown keeps saying so, while
// PipeWire's server at a large quantum now and then says a quantum more for
// one buffer, which would stand the listener still for nothing.
constexpr int64_t growth_settle_ns = 100'000'000;
int64_t grow_since = -1;  // when the reports began to say more; -1: they do not
int64_t grow_least = 0;   // the least more they have said since
// How far a buffer has moved the listener on at once, lately, or could: a
// device that asks late and then on time again (its pace kept on absolute
// deadlines, as SDL's disk writer and the silent card keep it) has the
// listener stand still by the lateness and catch up at the next buffer. What
// the status is sure of keeps that much to spare. The most of this window
// and of the last.
constexpr int64_t jump_window_ns = 2'000'000'000;
int64_t jump_window_at = 0;
int64_t jump_most = 0, jump_most_before = 0;  // in frames
snd_mix_stats stats;

// The music clock. While the device keeps real-time pace, the music moves
// with the frames it takes; once it stalls or races, the device is dropped
// and the silent card carries the music on from where the listener was. A
// device that stalled (a suspended sink, a server stopped for a while, a
// server reconnected to after it died) and asks for sound again is taken up
// again at once: its next buffer starts where the music is by then, and its
// pace is followed afresh as a new stream's. One that raced gets only
// silence, at real-time pace, for the rest of the show.
int64_t open_time = 0;
int64_t first_time = -1;  // the device's first buffer (since it was taken up again)
int64_t first_mixed = 0;  // the frames mixed before it
// The pace is followed once a server has settled on its stream: a new
// stream may be filled at once and then wait a second before it plays
// (PulseAudio, and ALSA through it, do). From then on: when, how much had
// been taken by then, and what the device held.
constexpr int64_t settling_ns = 2'000'000'000;
int64_t pace_time = -1, pace_mixed = 0;
int pace_latency = 0;
int max_latency = 0;   // the most it has ever said it holds
int max_buffer = 0;    // the largest buffer it has asked for
bool watched = false;  // a watch looks after this device (a recorder's card has none)
bool lost = false;
bool failed = false;  // the output itself has told that its device is gone
bool raced = false;   // dropped for its pace: never taken up again
std::string lost_why;
int64_t lost_at_frame = 0;  // the frame heard when the device was dropped
int64_t lost_time = 0;
// For the line at the end: why the device was first dropped, how often and
// for how long in all (the time of a return not counting a drop still on).
std::string away_why;
int away_times = 0;
int64_t away_ns = 0;
// A device taken up again while the silent card had mixed further ahead
// than the device holds: silence that much before its next music, so that
// the music it plays is the listener's present, not a jump ahead.
int64_t owed_silence = 0;
int back_latency = 0;  // what the device held when it was taken up again
// The device's last buffer was music it plays on from: the listener's frame
// goes on from there and never back.
bool playing_on = false;
// While it is away: since when, and when last, it has asked for sound.
int64_t away_asked_since = -1, away_asked_last = -1;
constexpr int64_t back_after_ns = 60'000'000;
constexpr int64_t catch_up_slack_ns = 100'000'000;
// How far the pace of the frames taken may stray from the wall clock, and
// how long a device may go without taking a buffer, beyond what it holds.
constexpr double pace_tolerance = 0.04;
constexpr int64_t min_stall_ns = 150'000'000;
constexpr int stall_buffers = 4;
constexpr int64_t no_first_buffer_ns = 1'500'000'000;

// Main thread only.
std::vector<std::unique_ptr<snd_module>> modules;

void free_playback(playback& p)
{
    if (p.ctx) {
        xmp_end_player(p.ctx);
        xmp_release_module(p.ctx);
        xmp_free_context(p.ctx);
    }
    p.ctx = nullptr;
    p.used = p.active = false;
    p.note_count = p.note_head = 0;
    p.pending.clear();
    p.pending_at = 0;
}

// Adds n frames of one playback into sum, starting at device frame `at`.
void render(playback& p, int n, int64_t at)
{
    const int ch = fmt.channels;
    int done = 0;
    while (done < n) {
        if (p.pending_at >= p.pending.size()) {
            if (xmp_play_frame(p.ctx) != 0) {
                p.active = false;
                return;
            }
            xmp_frame_info fi;
            xmp_get_frame_info(p.ctx, &fi);
            if (!p.loop && fi.loop_count > 0) {
                p.active = false;
                return;
            }
            const auto* samples = static_cast<const int16_t*>(fi.buffer);
            const size_t count = std::min(size_t(fi.buffer_size) / sizeof(int16_t), max_tick_samples);
            p.note(at + done, fi, int32_t(count / size_t(ch)));
            p.pending.assign(samples, samples + count);
            p.pending_at = 0;
        }
        const int take = std::min(n - done, int((p.pending.size() - p.pending_at) / size_t(ch)));
        int32_t* dst = sum.data() + size_t(done) * size_t(ch);
        const int16_t* src = p.pending.data() + p.pending_at;
        for (int i = 0; i < take * ch; i++)
            dst[i] += src[i];
        p.pending_at += size_t(take) * size_t(ch);
        done += take;
    }
}

void convert(uint8_t* out, int n)
{
    const size_t count = size_t(n) * size_t(fmt.channels);
    if (fmt.bits == 8) {
        for (size_t i = 0; i < count; i++)
            out[i] = uint8_t((std::clamp(sum[i], -32768, 32767) >> 8) + 128);
    } else {
        auto* o = reinterpret_cast<int16_t*>(out);
        for (size_t i = 0; i < count; i++)
            o[i] = int16_t(std::clamp(sum[i], -32768, 32767));
    }
}

int64_t frames_in(int64_t ns) { return ns * fmt.rate / 1'000'000'000; }

// The frame leaving the device at time t: the buffer last asked for starts to
// sound once the frames the device held ahead of it are played, at the rate.
// The frame the last buffer's report names for `t`, where the listener
// stands still no longer than that report says.
int64_t named_at(int64_t t)
{
    // A time read before the buffer was asked for counts as its start.
    const int64_t since = frames_in(std::max<int64_t>(t - buffer_time, 0));
    return buffer_start - buffer_latency + std::min<int64_t>(since, buffer_frames);
}

int64_t heard_at(int64_t t)
{
    if (buffer_time < 0)
        return -1;
    return std::max(buffer_floor, named_at(t));
}

// Where the listener would be now had the device gone on at real-time pace
// since its last buffer; for a device that raced, since its first.
int64_t heard_in_real_time(int64_t t, bool for_pace)
{
    if (for_pace)
        return pace_time < 0 ? first_mixed + frames_in(t - first_time)
                             : pace_mixed - pace_latency + frames_in(t - pace_time);
    return buffer_time < 0
        ? 0
        : std::max(buffer_floor, buffer_start - buffer_latency + frames_in(t - buffer_time));
}

void drop_device(int64_t now, bool for_pace, std::string why)
{
    lost = true;
    raced = for_pace;
    lost_why = std::move(why);
    if (away_why.empty())
        away_why = lost_why;
    away_times++;
    lost_time = now;
    lost_at_frame = std::max<int64_t>(0, heard_in_real_time(now, for_pace));
}

// Before handing `frames` more to the device: it has taken more than real
// time's worth since it settled (or, while it settles, a quarter second more
// than that since its first buffer), or far less. A device may hold up to
// what it says it holds, plus a few buffers.
bool off_pace(int64_t now, int frames)
{
    if (first_time < 0)
        return false;
    const bool settled = pace_time >= 0;
    const int64_t elapsed = now - (settled ? pace_time : first_time);
    const double due = double(frames_in(elapsed));
    const double slack = double(max_latency) + double(stall_buffers) * double(std::max(max_buffer, 256)) +
        (settled ? 0.0 : double(fmt.rate) / 4);
    const double taken = double(mixed - (settled ? pace_mixed : first_mixed));
    if (taken > due * (1 + pace_tolerance) + slack)
        return true;
    return settled && elapsed > 2'000'000'000 && taken + double(frames) + slack < due * (1 - pace_tolerance);
}

}  // namespace

void mixer_open(const out_format& f)
{
    std::lock_guard<std::mutex> l(mix_lock);
    fmt = f;
    sum.assign(size_t(chunk_frames) * size_t(f.channels), 0);
    for (auto& p : plays) {
        free_playback(p);
        p.pending.reserve(max_tick_samples);
    }
    mixed = 0;
    buffer_time = -1;
    buffer_start = buffer_frames = buffer_latency = 0;
    buffer_floor = no_floor;
    grow_since = -1;
    jump_window_at = 0;
    jump_most = jump_most_before = 0;
    stats = {};
    open_time = clock_now_ns();
    first_time = pace_time = -1;
    first_mixed = 0;
    pace_mixed = 0;
    pace_latency = max_latency = max_buffer = 0;
    watched = lost = failed = raced = false;
    lost_why.clear();
    lost_at_frame = lost_time = 0;
    away_why.clear();
    away_times = 0;
    away_ns = 0;
    owed_silence = 0;
    playing_on = false;
    away_asked_since = away_asked_last = -1;
    open_ = true;
}

namespace {

// What the device is taken to hold ahead of a new buffer, from its report
// and from what it still holds at the listener's own pace (`kept`): less is
// taken at once (the listener moves on), more only once it has lasted.
int64_t settled_ahead(int64_t reported, int64_t kept, int64_t now)
{
    const int64_t more = reported - kept;
    if (more <= 0) {
        grow_since = -1;
        return reported;
    }
    if (grow_since < 0) {
        grow_since = now;
        grow_least = more;
    }
    grow_least = std::min(grow_least, more);
    if (now - grow_since < growth_settle_ns)
        return kept;
    grow_since = -1;
    return kept + grow_least;
}

// A buffer just taken at `now` moved the listener on by `moved` frames at
// once, or it had stood still for `stood` frames waiting for the buffer.
void note_jump(int64_t moved, int64_t stood, int64_t now)
{
    if (now - jump_window_at >= jump_window_ns) {
        jump_most_before = now - jump_window_at < 2 * jump_window_ns ? jump_most : 0;
        jump_most = 0;
        jump_window_at = now;
    }
    jump_most = std::max({jump_most, moved, stood});
}

int64_t recent_jump() { return std::max(jump_most, jump_most_before); }

void silence(uint8_t* out, int frames)
{
    std::memset(out, fmt.bits == 8 ? 0x80 : 0, size_t(frames) * size_t(fmt.frame_bytes()));
}

// One buffer of the music for whichever output carries the clock; mix_lock held.
void fill_locked(uint8_t* out, int frames, int latency_frames, int64_t now)
{
    if (buffer_time >= 0) {
        // A device holding one buffer ahead runs dry when the next is asked
        // for later than that buffer and what it still held have played.
        const int64_t gap = now - buffer_time;
        const int64_t held = buffer_frames + std::max(buffer_frames, buffer_latency);
        if (gap * fmt.rate > held * 1'000'000'000)
            stats.late++;
        stats.max_gap_ns = std::max(stats.max_gap_ns, gap);
    }
    stats.buffers++;
    if (std::none_of(plays.begin(), plays.end(), [](const playback& p) { return p.active; }))
        stats.starved++;
    buffer_time = now;
    buffer_start = mixed;
    buffer_frames = frames;
    buffer_latency = latency_frames;
    buffer_floor = no_floor;
    while (frames > 0) {
        const int n = std::min(frames, chunk_frames);
        std::fill(sum.begin(), sum.begin() + ptrdiff_t(n) * fmt.channels, 0);
        for (auto& p : plays)
            if (p.active)
                render(p, n, mixed);
        convert(out, n);
        out += size_t(n) * size_t(fmt.frame_bytes());
        mixed += n;
        frames -= n;
    }
    stats.max_mix_ns = std::max(stats.max_mix_ns, clock_now_ns() - now);
}

// A dropped device asks for sound again: the silent card has kept the music
// at the listener's frame in real time, so the device's buffer begins where
// that frame will be once what the device holds has played. What lies
// between is mixed now and thrown away.
void take_back(int64_t now, int latency_frames)
{
    const int64_t start = std::max<int64_t>(heard_at(now), 0) + latency_frames;
    std::vector<uint8_t> scrap;
    while (mixed < start) {
        const int n = int(std::min<int64_t>(chunk_frames, start - mixed));
        scrap.resize(size_t(n) * size_t(fmt.frame_bytes()));
        fill_locked(scrap.data(), n, 0, now);
    }
    owed_silence = mixed - start;
    playing_on = false;
    away_asked_since = away_asked_last = -1;
    back_latency = latency_frames;
    away_ns += now - lost_time;
    lost = failed = false;
    lost_why.clear();
    first_time = now;
    first_mixed = mixed;
    pace_time = -1;
    pace_mixed = 0;
    pace_latency = max_latency = max_buffer = 0;
}

// A dropped device counts as back once it has gone on asking for sound for
// a while: a server that has only just started again may take a new
// stream's first buffer and then keep it waiting for seconds. Until then
// its buffers are silence.
bool asking_again(int64_t now)
{
    if (away_asked_since < 0 || now - away_asked_last > min_stall_ns)
        away_asked_since = now;
    away_asked_last = now;
    return now - away_asked_since >= back_after_ns;
}

// A device just taken up again may catch up on the time it was away in a
// burst (a server let go after a stop renders what it missed at once): past
// real time's worth since its return, and what it held then, it gets
// silence, never music faster than real time.
bool catching_up(int64_t now, int frames)
{
    if (away_times == 0 || pace_time >= 0)
        return false;
    const int64_t due = frames_in(now - first_time + catch_up_slack_ns) + back_latency;
    return mixed - first_mixed + frames > due;
}

}  // namespace

bool mixer_fill(uint8_t* out, int frames, int latency_frames)
{
    std::lock_guard<std::mutex> l(mix_lock);
    const int64_t now = clock_now_ns();
    if (open_ && lost && !raced && asking_again(now))
        take_back(now, latency_frames);
    if (open_ && !lost) {
        if (first_time < 0)
            first_time = now;
        if (pace_time < 0 && now - first_time >= settling_ns) {
            pace_time = now;
            pace_mixed = mixed;
            pace_latency = latency_frames;
        }
        max_latency = std::max(max_latency, latency_frames);
        max_buffer = std::max(max_buffer, frames);
        if (catching_up(now, frames)) {
            silence(out, frames);
            return true;
        }
        if (!watched || !off_pace(now, frames)) {
            // Owed silence first: what it stands for is already past. The
            // music next mixed sounds after all of it, this buffer's and
            // what is still owed for the next ones.
            const int quiet = int(std::min<int64_t>(owed_silence, frames));
            silence(out, quiet);
            owed_silence -= quiet;
            int64_t ahead = latency_frames + quiet + owed_silence;
            // A server's report may be rough by a few ms (PipeWire's, just
            // after a stall), or grow as its graph does: the status must not
            // name a row a second time, so the listener never goes back
            // from where the last buffer had got to.
            int64_t floor = no_floor, stood = 0;
            const bool went_on = playing_on;
            if (went_on) {
                floor = heard_at(now);
                stood = std::max<int64_t>(frames_in(now - buffer_time) - buffer_frames, 0);
                // What the device holds at the pace of the last report, the
                // stand of the listener aside: a growth already taken counts.
                ahead = settled_ahead(ahead, std::max<int64_t>(mixed - named_at(now), 0), now);
            } else {
                grow_since = -1;
            }
            fill_locked(out + size_t(quiet) * size_t(fmt.frame_bytes()), frames - quiet, int(ahead), now);
            buffer_floor = floor;
            // The device plays the silence in real time too: the listener
            // goes on through all of the buffer before it waits for the next.
            buffer_frames = frames;
            playing_on = true;
            if (went_on)
                note_jump(heard_at(now) - floor, stood, now);
            return true;
        }
        drop_device(now, true, "the sound card did not keep real-time pace");
    }
    silence(out, frames);
    return !open_;
}

void wait_out_buffer(int frames, int rate) { clock_sleep_ns(int64_t(frames) * 1'000'000'000 / rate); }

bool mixer_fill_fallback(uint8_t* out, int frames, int latency_frames)
{
    std::lock_guard<std::mutex> l(mix_lock);
    if (open_ && !lost)
        return false;
    if (!open_)
        silence(out, frames);
    else
        fill_locked(out, frames, latency_frames, clock_now_ns());
    return true;
}

void mixer_device_lost(const char* why)
{
    std::lock_guard<std::mutex> l(mix_lock);
    if (open_ && !lost)
        failed = true;
    if (why && lost_why.empty())
        lost_why = why;
}

void mixer_watch()
{
    std::lock_guard<std::mutex> l(mix_lock);
    watched = true;
}

bool mixer_take_over(int* latency_frames)
{
    std::lock_guard<std::mutex> l(mix_lock);
    if (!open_)
        return false;
    const int64_t now = clock_now_ns();
    if (!lost) {
        if (failed) {
            drop_device(now, false, lost_why.empty() ? "the sound card went away" : lost_why);
        } else if (buffer_time < 0) {
            if (now - open_time > no_first_buffer_ns)
                drop_device(now, false, "the sound card never asked for sound");
        } else {
            const int64_t held = buffer_latency + int64_t(stall_buffers) * buffer_frames;
            int64_t limit = std::max(min_stall_ns, held * 1'000'000'000 / fmt.rate);
            // A server may take its time to settle on a new stream; one taken
            // up again has no time to lose.
            if (pace_time < 0 && away_times == 0)
                limit = std::max(limit, no_first_buffer_ns);
            if (now - buffer_time > limit)
                drop_device(now, false, "the sound card stopped taking sound");
        }
        if (!lost)
            return false;
    }
    // The silent card goes on from the frame heard when the device was
    // dropped, in real time: what the device was still holding is mixed
    // again as latency, what it missed is mixed at once and thrown away.
    int64_t heard = lost_at_frame + frames_in(now - lost_time);
    std::vector<uint8_t> scrap;
    while (mixed <= heard) {
        const int n = int(std::min<int64_t>(chunk_frames, heard + 1 - mixed));
        scrap.resize(size_t(n) * size_t(fmt.frame_bytes()));
        fill_locked(scrap.data(), n, 0, now);
    }
    *latency_frames = int(std::min<int64_t>(mixed - heard, 1 << 30));
    // The bookkeeping of the buffer last mixed must say the same.
    playing_on = false;
    buffer_time = now;
    buffer_start = mixed;
    buffer_frames = *latency_frames;
    buffer_latency = *latency_frames;
    return true;
}

std::string mixer_lost_reason()
{
    std::lock_guard<std::mutex> l(mix_lock);
    return lost ? lost_why : std::string();
}

mixer_absence mixer_away()
{
    std::lock_guard<std::mutex> l(mix_lock);
    mixer_absence a{away_why, away_times, away_ns};
    if (lost)
        a.ns += clock_now_ns() - lost_time;
    return a;
}

void mixer_close()
{
    std::lock_guard<std::mutex> l(mix_lock);
    for (auto& p : plays)
        free_playback(p);
    open_ = false;
    modules.clear();
}

bool mixer_is_open()
{
    std::lock_guard<std::mutex> l(mix_lock);
    return open_;
}

namespace {

snd_module* load_bytes(std::vector<uint8_t> bytes);

snd_module* load_module(const char* file_name)
{
    if (!file_name)
        return nullptr;
    std::ifstream in(file_name, std::ios::binary);
    if (!in)
        return nullptr;
    return load_bytes(
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

snd_module* load_bytes(std::vector<uint8_t> bytes)
{
    auto m = std::make_unique<snd_module>();
    m->bytes = std::move(bytes);
    if (m->bytes.empty())
        return nullptr;
    m->format = snd_probe_format(m->bytes.data(), m->bytes.size());

    // Loaded once here so that a damaged file fails now, not at play.
    xmp_context ctx = xmp_create_context();
    if (!ctx)
        return nullptr;
    const int r = xmp_load_module_from_memory(ctx, m->bytes.data(), long(m->bytes.size()));
    if (r == 0)
        xmp_release_module(ctx);
    xmp_free_context(ctx);
    if (r != 0)
        return nullptr;
    modules.push_back(std::move(m));
    return modules.back().get();
}

uint32_t start_playback(snd_module* module, bool loop)
{
    if (!module || !mixer_is_open())
        return 0;
    const auto known =
        std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m.get() == module; });
    if (known == modules.end())
        return 0;

    // Loading and starting take a while, so they happen outside the lock.
    xmp_context ctx = xmp_create_context();
    if (!ctx)
        return 0;
    if (xmp_load_module_from_memory(ctx, module->bytes.data(), long(module->bytes.size())) != 0) {
        xmp_free_context(ctx);
        return 0;
    }
    if (xmp_start_player(ctx, fmt.rate, fmt.channels == 1 ? XMP_FORMAT_MONO : 0) != 0) {
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        return 0;
    }
    xmp_set_player(ctx, XMP_PLAYER_INTERP, fmt.interp);
    xmp_module_info mi;
    xmp_get_module_info(ctx, &mi);
    const int first_pattern = mi.mod && mi.mod->len > 0 ? mi.mod->xxo[0] : 0;

    std::lock_guard<std::mutex> l(mix_lock);
    // A free slot, or else one whose song has ended.
    auto slot = std::find_if(plays.begin(), plays.end(), [](const playback& p) { return !p.used; });
    if (slot == plays.end())
        slot = std::find_if(plays.begin(), plays.end(), [](const playback& p) { return !p.active; });
    if (slot == plays.end()) {
        xmp_end_player(ctx);
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        return 0;
    }
    free_playback(*slot);
    slot->ctx = ctx;
    slot->loop = loop;
    slot->used = slot->active = true;
    slot->first = {0, first_pattern, 0, -1, 0};
    return uint32_t(slot - plays.begin()) + 1;
}

}  // namespace

snd_module* player_load(const char* file_name)
{
    // Out of memory, no module: the show cannot play it either way.
    try {
        return load_module(file_name);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

snd_module* player_load_bytes(std::vector<uint8_t> bytes)
{
    try {
        return load_bytes(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint32_t player_play(snd_module* module, bool loop)
{
    try {
        return start_playback(module, loop);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Under mix_lock: the frame of the music heard `ahead_ns` after now, as far
// as it has been mixed; -1 before the first buffer.
int64_t heard_ahead(int64_t now, int64_t ahead_ns, int64_t* unbounded = nullptr)
{
    const int64_t now_heard = heard_at(now);
    if (now_heard < 0)
        return -1;
    const int64_t at = now_heard + ahead_ns * fmt.rate / 1'000'000'000;
    if (unbounded)
        *unbounded = at;
    // Looking ahead never goes past what has been mixed.
    return std::min(at, mixed - 1);
}

// The note `back` ticks from the newest (1: the newest).
const tick_note& note_at(const playback& p, int back)
{
    return p.notes[size_t((p.note_head - back + history_size) % history_size)];
}

// How many notes back from the newest the tick that frame `heard` belongs to
// is; 0 before the first of them.
int note_back(const playback& p, int64_t heard)
{
    for (int i = 1; i <= p.note_count; i++)
        if (note_at(p, i).start <= heard)
            return i;
    return 0;
}

bool same_status(const play_status& a, const play_status& b)
{
    return a.position == b.position && a.pattern == b.pattern && a.row == b.row &&
        a.loop_count == b.loop_count;
}

bool player_status(uint32_t handle, play_status* status, int64_t ahead_ns)
{
    if (!status || handle < 1 || handle > max_plays)
        return false;
    // The time is read under the lock: read before it, a buffer the device
    // asked for meanwhile would put the listener back to before it.
    std::lock_guard<std::mutex> l(mix_lock);
    const int64_t now = clock_now_ns();
    const playback& p = plays[handle - 1];
    if (!open_ || !p.used)
        return false;
    const int back = note_back(p, heard_ahead(now, ahead_ns));
    *status = back ? note_at(p, back).status : p.first;
    return true;
}

int64_t player_steady_ns(uint32_t handle, int64_t ahead_ns)
{
    if (handle < 1 || handle > max_plays)
        return 0;
    std::lock_guard<std::mutex> l(mix_lock);
    const int64_t now = clock_now_ns();
    const playback& p = plays[handle - 1];
    if (!open_ || !p.used)
        return 0;
    int64_t at = 0;
    const int64_t heard = heard_ahead(now, ahead_ns, &at);
    if (heard < 0 || p.note_count == 0)
        return 0;
    const int back = note_back(p, heard);
    const play_status& s = back ? note_at(p, back).status : p.first;
    // The first tick mixed after it that names another row...
    int64_t change = -1;
    for (int i = back ? back - 1 : p.note_count; i >= 1 && change < 0; i--)
        if (!same_status(note_at(p, i).status, s))
            change = note_at(p, i).start;
    if (change < 0) {
        // ...or, where none is mixed yet, the end of the newest tick's row at
        // that tick's length. A row ends no sooner unless the tempo rises
        // within it (a tempo slide), so the part not yet mixed counts three
        // quarters. A song that has ended names no other row again.
        if (!p.active)
            return std::numeric_limits<int64_t>::max();
        const tick_note& last = note_at(p, 1);
        const int64_t row_end = last.start + int64_t(last.frames) * (1 + last.ticks_left);
        change = row_end <= mixed ? row_end : mixed + (row_end - mixed) * 3 / 4;
    }
    // `at` is the frame under way at that moment, which may have begun up to
    // a frame before it: one frame less is sure, and less again by how far a
    // buffer has lately moved the listener on at once.
    const int64_t spare = 1 + recent_jump();
    return change <= at + spare ? 0 : (change - at - spare) * 1'000'000'000 / fmt.rate;
}

double player_latency_ms()
{
    std::lock_guard<std::mutex> l(mix_lock);
    if (!open_ || buffer_time < 0)
        return 0;
    return buffer_latency * 1000.0 / fmt.rate;
}

}  // namespace snd

using namespace snd;

int64_t snd_frames_mixed()
{
    std::lock_guard<std::mutex> l(mix_lock);
    return mixed;
}

snd_mix_stats snd_mixer_stats(bool reset)
{
    std::lock_guard<std::mutex> l(mix_lock);
    const snd_mix_stats s = stats;
    if (reset)
        stats = {};
    return s;
}

int64_t snd_frames_heard()
{
    std::lock_guard<std::mutex> l(mix_lock);
    return heard_at(clock_now_ns());
}

namespace {

// The tags that tell a module's format, looked for in this order; a file
// that shows none of them is taken for a MOD, which has no tag of its own
// within its first 48 bytes.
struct format_tag {
    snd_format format;
    size_t offset;
    std::string_view tag;
};
constexpr std::array format_tags{
    format_tag{snd_format::xm, 0, "Extended Module:"},
    format_tag{snd_format::s3m, 44, "SCRM"},
    format_tag{snd_format::it, 0, "IMPM"},
};

}  // namespace

snd_format snd_probe_format(const unsigned char* head, size_t size)
{
    for (const format_tag& t : format_tags)
        if (size >= t.offset + t.tag.size() && std::memcmp(head + t.offset, t.tag.data(), t.tag.size()) == 0)
            return t.format;
    return snd_format::mod;
}

snd_format snd_module_format(const snd_module* module) { return module ? module->format : snd_format::mod; }
