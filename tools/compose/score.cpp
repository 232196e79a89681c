// The piece, in D minor at 125 BPM, four rows to the beat, sixteen to the bar.
// Its sections follow the pictures: an intro under the first fade-in, a
// driving part with a crash on every flash, a quiet part under the text page,
// the main theme under the credits, a broad tune under the title pictures,
// a half-time part under the greetings, two more themes under the picture
// series and a short close. Before every fade to black the music thins out
// and slides down, so the picture and the sound go dark together.
#include "score.h"

#include "synth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace score {

namespace {

constexpr int bar_rows = 16;

// Rows per song position: the flash part needs room for cues on rows 0-64.
constexpr std::array<int, 21> position_rows = {
    64, 80, 80, 80, 80, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
};

// A note as the patterns hold it: C-0 is 1, C-4 (the samples' own pitch) 49.
constexpr uint8_t note_of(int octave, int pitch_class) { return uint8_t(octave * 12 + pitch_class + 1); }

int pitch_class(const char*& s)
{
    static const int letters[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (*s < 'A' || *s > 'G')
        throw std::invalid_argument("note letter");
    int pc = letters[*s++ - 'A'];
    if (*s == '#') {
        ++pc;
        ++s;
    } else if (*s == 'b') {
        --pc;
        ++s;
    }
    return (pc + 12) % 12;
}

// "D5", "C#5", "Bb4".
uint8_t parse_note(const std::string& token)
{
    const char* s = token.c_str();
    const int pc = pitch_class(s);
    if (*s < '0' || *s > '7' || s[1])
        throw std::invalid_argument("note octave: " + token);
    return note_of(*s - '0', pc);
}

struct chord {
    int root;                // pitch class
    std::array<int, 3> pcs;  // root, third, fifth
};

// "Dm", "Bb", "A".
chord parse_chord(const char* name)
{
    const char* s = name;
    const int root = pitch_class(s);
    const bool minor = *s == 'm';
    return {root, {root, (root + (minor ? 3 : 4)) % 12, (root + 7) % 12}};
}

// The pad's close voicing: each chord tone between A-3 and G#-4.
std::array<uint8_t, 3> pad_voicing(const chord& c)
{
    std::array<uint8_t, 3> v{};
    const int low = note_of(3, 9);
    for (size_t i = 0; i < 3; ++i) {
        int n = note_of(3, c.pcs[i]);
        while (n < low)
            n += 12;
        while (n >= low + 12)
            n -= 12;
        v[i] = uint8_t(n);
    }
    std::sort(v.begin(), v.end());
    return v;
}

uint8_t bass_root(const chord& c) { return note_of(2, c.root); }
uint8_t bass_fifth(const chord& c) { return uint8_t(bass_root(c) + 7); }

enum class drums {
    none,
    soft,
    four,
    flash,
    flash_fill,
    half,
    build
};
enum class bassline {
    none,
    held,
    drive,
    walk,
    groove
};
enum class arp {
    none,
    eighths,
    sixteenths
};

enum bar_flags : unsigned {
    crash = 1,  // a crash (and kick) on the bar's first row
    thin = 2,   // the bar before a fade: only the first row's drums, everything held slides down
};

struct bar {
    const char* chord;
    drums drum;
    bassline bass;
    int pad;  // pad volume, 0 for none
    arp arpeggio;
    const char* lead;  // sixteen tokens: a note, "." to hold, "-" to release; nullptr for none
    unsigned flags;
};

// Drum figures, one character per row: X loud, x normal, o soft, O open hat.
struct figure {
    const char* kick;
    const char* snare;
    const char* hat;
    const char* cymbal;
};

figure figure_of(drums d)
{
    switch (d) {
    case drums::soft: return {"x.......x.......", "................", "..o...o...o...o.", "................"};
    case drums::four: return {"X...X...X...X...", "....X.......X...", "o.x.o.x.o.x.o.O.", "................"};
    case drums::flash:
        return {"X...X...X...X...", "....X.......X...", "o.x.o.x.o.x.o.x.", "X.......x......."};
    case drums::flash_fill:
        return {"X...X...X.......", "....X...x.xoxxXX", "o.x.o.x.........", "X..............."};
    case drums::half: return {"X.........X.....", "........X.......", "x.o.x.o.x.o.x.oO", "................"};
    case drums::build:
        return {"x...x...x...x.x.", "........o.o.xxXX", "o.o.o.o.x.x.x.x.", "................"};
    case drums::none: break;
    }
    return {"................", "................", "................", "................"};
}

int hit_volume(char c)
{
    switch (c) {
    case 'X': return 64;
    case 'x': return 48;
    case 'o': return 30;
    case 'O': return 36;
    default: return 0;
    }
}

// The lead lines, four or so bars a phrase.
const char* const theme_a[] = {
    "D5 . . . . . A4 . D5 . E5 . F5 . . .",
    "G5 . . . F5 . . . D5 . . . . . - .",
    "C5 . . . . . A4 . C5 . D5 . F5 . . .",
    "E5 . . . . . D5 . C5 . . . E5 . . .",
};
const char* const theme_a2[] = {
    "A5 . . . . . G5 . F5 . . . E5 . D5 .",
    "F5 . . . . . . . D5 . . . - . . .",
    "C6 . . . A5 . . . F5 . . . A5 . . .",
    "G5 . . . . . . . E5 . . . . . - .",
};
const char* const turn_a = "E5 . . . . . . . C#5 . . . A4 . . .";
const char* const titles[] = {
    "D5 . . . . . . . Bb4 . . . G4 . . .", "F5 . . . . . . . D5 . . . Bb4 . . .",
    "G5 . . . . . . . E5 . . . C5 . . .",  "E5 . . . . . . . C#5 . . . A4 . . .",
    "D5 . . . . . . . . . . . F5 . . .",   "F5 . . . . . . . D5 . . . F5 . . .",
    "E5 . . . . . . . . . . . . . . .",
};
const char* const greetings[] = {
    "A4 . . . . . . . C5 . . . . . . .",  "G4 . . . . . . . E4 . . . . . . .",
    "F4 . . . . . . . A4 . . . D5 . . .", "D5 . . . . . . . . . . . - . . .",
    "A4 . . . C5 . . . F5 . . . . . . .", "E5 . . . . . . . G5 . . . E5 . . .",
    "D5 . . . . . . . . . . . . . . .",
};
const char* const theme_b[] = {
    "D5 . F5 . A5 . . . G5 . F5 . E5 . F5 .", "D5 . . . . . . . - . . . Bb4 . D5 .",
    "C5 . F5 . A5 . . . C6 . A5 . G5 . F5 .", "E5 . . . . . . . G5 . . . E5 . C5 .",
    "D5 . F5 . A5 . . . D6 . . . C6 . A5 .",  "Bb5 . . . A5 . . . F5 . . . D5 . . .",
    "G5 . . . . . . . . . . . . . . .",
};
const char* const theme_c[] = {
    "F5 . . . D5 . . . F5 . G5 . . . F5 .", "E5 . . . C5 . . . E5 . G5 . . . E5 .",
    "F5 . . . . . E5 . D5 . . . A4 . . .",  "C5 . . . . . . . A4 . C5 . F5 . . .",
    "G5 . . . F5 . . . D5 . . . F5 . . .",  "E5 . . . G5 . . . C6 . . . . . . .",
    "C#6 . . . . . . . A5 . . . . . . .",
};
const char* const falling = "G5 . . . F5 . . . D5 . . . . . . .";
const char* const last_note = "D5 . . . . . . . . . . . . . . .";

using D = drums;
using B = bassline;
using A = arp;

// The whole piece, bar after bar; position lengths above cut it into patterns.
const bar piece[] = {
    // 0: intro, under the first fade-in
    {"Dm", D::none, B::none, 30, A::none, nullptr, 0},
    {"Bb", D::none, B::none, 34, A::eighths, nullptr, 0},
    {"F", D::soft, B::none, 38, A::eighths, nullptr, 0},
    {"C", D::build, B::held, 40, A::sixteenths, nullptr, 0},
    // 1-4: the flashes, a crash on rows 0, 8, ..., 64
    {"Dm", D::flash, B::drive, 28, A::eighths, nullptr, 0},
    {"Bb", D::flash, B::drive, 28, A::eighths, nullptr, 0},
    {"F", D::flash, B::drive, 28, A::eighths, nullptr, 0},
    {"C", D::flash, B::drive, 28, A::eighths, nullptr, 0},
    {"A", D::flash_fill, B::drive, 28, A::eighths, nullptr, 0},
    {"Dm", D::flash, B::drive, 26, A::sixteenths, nullptr, 0},
    {"Bb", D::flash, B::drive, 26, A::sixteenths, nullptr, 0},
    {"F", D::flash, B::drive, 26, A::sixteenths, nullptr, 0},
    {"C", D::flash, B::drive, 26, A::sixteenths, nullptr, 0},
    {"A", D::flash_fill, B::drive, 26, A::sixteenths, nullptr, 0},
    {"Dm", D::flash, B::drive, 24, A::eighths, theme_a[0], 0},
    {"Bb", D::flash, B::drive, 24, A::eighths, theme_a[1], 0},
    {"F", D::flash, B::drive, 24, A::eighths, theme_a[2], 0},
    {"C", D::flash, B::drive, 24, A::eighths, theme_a[3], 0},
    {"A", D::flash_fill, B::drive, 24, A::eighths, turn_a, 0},
    {"Dm", D::flash, B::drive, 24, A::sixteenths, theme_a2[0], 0},
    {"Bb", D::flash, B::drive, 24, A::sixteenths, theme_a2[1], 0},
    {"F", D::flash, B::drive, 24, A::sixteenths, theme_a2[2], 0},
    {"C", D::flash, B::drive, 24, A::sixteenths, theme_a2[3], 0},
    {"A", D::none, B::held, 28, A::none, "E5 . . . . . . . . . . . . . . .", crash | thin},
    // 5: dark, then the text page from row 32
    {"Dm", D::none, B::none, 22, A::none, nullptr, 0},
    {"Dm", D::none, B::held, 24, A::none, nullptr, 0},
    {"Bb", D::soft, B::held, 30, A::eighths, nullptr, 0},
    {"C", D::soft, B::held, 30, A::eighths, nullptr, 0},
    // 6-7
    {"Dm", D::soft, B::walk, 30, A::eighths, nullptr, 0},
    {"Bb", D::soft, B::walk, 30, A::eighths, nullptr, 0},
    {"Gm", D::soft, B::walk, 30, A::eighths, nullptr, 0},
    {"A", D::soft, B::walk, 30, A::eighths, nullptr, 0},
    {"Dm", D::soft, B::walk, 30, A::eighths, nullptr, 0},
    {"Dm", D::none, B::held, 30, A::none, nullptr, thin},
    {"Gm", D::none, B::none, 22, A::none, nullptr, 0},
    {"A", D::none, B::none, 24, A::none, nullptr, 0},
    // 8-11: the credits, a crash on every new bar of text
    {"Dm", D::four, B::drive, 26, A::sixteenths, nullptr, crash},
    {"Bb", D::four, B::drive, 26, A::sixteenths, nullptr, 0},
    {"F", D::four, B::drive, 26, A::sixteenths, nullptr, crash},
    {"C", D::four, B::drive, 26, A::sixteenths, nullptr, 0},
    {"Dm", D::four, B::drive, 24, A::eighths, theme_a[0], crash},
    {"Bb", D::four, B::drive, 24, A::eighths, theme_a[1], 0},
    {"F", D::four, B::drive, 24, A::eighths, theme_a[2], crash},
    {"C", D::four, B::drive, 24, A::eighths, theme_a[3], 0},
    {"Dm", D::four, B::drive, 24, A::eighths, theme_a2[0], crash},
    {"Bb", D::four, B::drive, 24, A::eighths, theme_a2[1], 0},
    {"F", D::four, B::drive, 24, A::eighths, theme_a2[2], crash},
    {"C", D::four, B::drive, 24, A::eighths, theme_a2[3], 0},
    {"Dm", D::four, B::drive, 24, A::eighths, theme_a[0], crash},
    {"Bb", D::none, B::held, 24, A::none, falling, thin},
    {"Gm", D::none, B::none, 22, A::none, nullptr, 0},
    {"A", D::none, B::none, 24, A::none, nullptr, 0},
    // 12-13: the three title pictures, a crash on each
    {"Gm", D::half, B::held, 34, A::none, titles[0], crash},
    {"Bb", D::half, B::held, 34, A::none, titles[1], 0},
    {"C", D::half, B::held, 34, A::none, titles[2], 0},
    {"A", D::half, B::held, 34, A::none, titles[3], crash},
    {"Dm", D::half, B::held, 34, A::eighths, titles[4], 0},
    {"Bb", D::half, B::held, 34, A::eighths, titles[5], crash},
    {"C", D::none, B::held, 34, A::none, titles[6], thin},
    {"A", D::none, B::none, 24, A::none, nullptr, 0},
    // 14-15: greetings, half time
    {"F", D::half, B::walk, 24, A::sixteenths, greetings[0], crash},
    {"C", D::half, B::walk, 24, A::sixteenths, greetings[1], 0},
    {"Dm", D::half, B::walk, 24, A::sixteenths, greetings[2], 0},
    {"Bb", D::half, B::walk, 24, A::sixteenths, greetings[3], 0},
    {"F", D::half, B::walk, 24, A::sixteenths, greetings[4], crash},
    {"C", D::half, B::walk, 24, A::sixteenths, greetings[5], 0},
    {"Bb", D::none, B::held, 24, A::none, greetings[6], thin},
    {"A", D::none, B::none, 24, A::none, nullptr, 0},
    // 16-17: the first picture series
    {"Dm", D::four, B::groove, 26, A::eighths, theme_b[0], crash},
    {"Bb", D::four, B::groove, 26, A::eighths, theme_b[1], 0},
    {"F", D::four, B::groove, 26, A::eighths, theme_b[2], crash},
    {"C", D::four, B::groove, 26, A::eighths, theme_b[3], 0},
    {"Dm", D::four, B::groove, 26, A::eighths, theme_b[4], crash},
    {"Bb", D::four, B::groove, 26, A::eighths, theme_b[5], 0},
    {"Gm", D::none, B::held, 26, A::none, theme_b[6], crash | thin},
    {"A", D::none, B::none, 24, A::none, nullptr, 0},
    // 18-19: the second picture series
    {"Bb", D::four, B::drive, 26, A::sixteenths, theme_c[0], crash},
    {"C", D::four, B::drive, 26, A::sixteenths, theme_c[1], 0},
    {"Dm", D::four, B::drive, 26, A::sixteenths, theme_c[2], crash},
    {"F", D::four, B::drive, 26, A::sixteenths, theme_c[3], 0},
    {"Bb", D::four, B::drive, 26, A::sixteenths, theme_c[4], crash},
    {"C", D::four, B::drive, 26, A::sixteenths, theme_c[5], 0},
    {"A", D::none, B::held, 26, A::none, theme_c[6], crash | thin},
    {"A", D::none, B::none, 24, A::none, nullptr, 0},
    // 20: the closing picture. The last chord comes with the fade at row 32
    // and has died away by row 48, where the show ends; the bar after it is
    // silence that nobody hears.
    {"Dm", D::four, B::drive, 26, A::eighths, theme_a[0], crash},
    {"Bb", D::none, B::held, 26, A::none, falling, thin},
    {"Dm", D::none, B::held, 30, A::none, last_note, crash | thin},
    {"Dm", D::none, B::none, 0, A::none, nullptr, 0},
};

std::vector<std::string> tokens(const char* line)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = line;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
            if (!*p)
                break;
        } else {
            cur += *p;
        }
    }
    if (out.size() != bar_rows)
        throw std::invalid_argument(std::string("a lead bar has 16 rows: ") + line);
    return out;
}

class writer {
public:
    xm::module& m;
    int position = 0, row = 0;  // where the current bar starts

    explicit writer(xm::module& mod) : m(mod) { volume_.fill(0); }

    xm::cell& cell(int r, int ch) { return m.patterns[size_t(position)].at(row + r, ch); }

    void note(int r, int ch, uint8_t n, uint8_t ins, int vol)
    {
        xm::cell& c = cell(r, ch);
        c.note = n;
        c.instrument = ins;
        c.volume = xm::set_volume(std::clamp(vol, 0, 64));
        volume_[size_t(ch)] = std::clamp(vol, 0, 64);
    }
    // A new volume for the note that is sounding.
    void set_volume(int r, int ch, int vol)
    {
        cell(r, ch).volume = xm::set_volume(std::clamp(vol, 0, 64));
        volume_[size_t(ch)] = std::clamp(vol, 0, 64);
    }
    void release(int r, int ch) { cell(r, ch).note = xm::key_off; }
    int volume(int ch) const { return volume_[size_t(ch)]; }
    const std::array<int, channel_count>& volumes() const { return volume_; }
    void assume_volume(int ch, int vol) { volume_[size_t(ch)] = vol; }

    // Slides a held note towards `target`, at most once per row: the volume
    // column slide works on the 5 ticks after the first.
    void slide_towards(int r, int ch, int target)
    {
        xm::cell& c = cell(r, ch);
        const int ticks = speed - 1;
        const int step = std::min(15, (volume(ch) - target + ticks / 2) / ticks);
        if (step <= 0 || c.volume)
            return;
        c.volume = xm::volume_slide_down(step);
        volume_[size_t(ch)] = std::max(0, volume(ch) - step * ticks);
    }

    void advance()
    {
        row += bar_rows;
        if (row >= m.patterns[size_t(position)].rows) {
            row = 0;
            ++position;
        }
    }

private:
    std::array<int, channel_count> volume_;
};

void write_drums(writer& w, const bar& b)
{
    const figure f = figure_of(b.drum);
    for (int r = 0; r < bar_rows; ++r) {
        if (int v = hit_volume(f.kick[r]))
            w.note(r, ch_kick, note_of(4, 0), in_kick, v * 7 / 8);
        if (int v = hit_volume(f.snare[r]))
            w.note(r, ch_snare, note_of(4, 0), in_snare, v);
        if (int v = hit_volume(f.hat[r]))
            w.note(r, ch_hat, note_of(4, 0), f.hat[r] == 'O' ? in_open_hat : in_closed_hat, v);
        if (int v = hit_volume(f.cymbal[r]))
            w.note(r, ch_crash, note_of(4, 0), in_crash, v * 3 / 4);
    }
    if (b.flags & crash) {
        w.note(0, ch_kick, note_of(4, 0), in_kick, 56);
        w.note(0, ch_crash, note_of(4, 0), in_crash, 48);
    }
}

void write_bass(writer& w, const bar& b, const chord& c)
{
    const uint8_t root = bass_root(c), fifth = bass_fifth(c), octave = uint8_t(root + 12);
    struct step {
        int row;
        uint8_t note;
        int vol;
    };
    std::vector<step> steps;
    switch (b.bass) {
    case bassline::none: return;
    case bassline::held: steps = {{0, root, 44}}; break;
    case bassline::drive:
        for (int r = 0; r < bar_rows; r += 2)
            steps.push_back({r, (r == 6 || r == 14) ? octave : root, r % 4 ? 34 : 42});
        break;
    case bassline::walk: steps = {{0, root, 44}, {6, root, 34}, {8, fifth, 40}, {12, octave, 36}}; break;
    case bassline::groove:
        steps = {{0, root, 44},   {3, root, 32},  {6, octave, 38}, {8, root, 42},
                 {10, fifth, 34}, {11, root, 30}, {14, octave, 36}};
        break;
    }
    for (const step& s : steps)
        w.note(s.row, ch_bass, s.note, in_bass, s.vol);
}

void write_arp(writer& w, const bar& b, const chord& c)
{
    if (b.arpeggio == arp::none)
        return;
    const auto v = pad_voicing(c);
    const uint8_t tones[4] = {uint8_t(v[0] + 12), uint8_t(v[1] + 12), uint8_t(v[2] + 12), uint8_t(v[0] + 24)};
    if (b.arpeggio == arp::eighths) {
        static const int order[8] = {0, 2, 1, 3, 0, 2, 1, 3};
        for (int i = 0; i < 8; ++i)
            w.note(i * 2, ch_arp, tones[order[i]], in_pluck, i % 2 ? 22 : 30);
    } else {
        static const int order[16] = {0, 1, 2, 3, 1, 2, 3, 2, 0, 1, 2, 3, 2, 3, 1, 2};
        for (int r = 0; r < bar_rows; ++r)
            w.note(r, ch_arp, tones[order[r]], in_pluck, r % 4 ? 18 : 28);
    }
}

void write_lead(writer& w, const bar& b, int vol)
{
    if (!b.lead)
        return;
    const std::vector<std::string> t = tokens(b.lead);
    for (int r = 0; r < bar_rows; ++r) {
        if (t[size_t(r)] == ".")
            continue;
        if (t[size_t(r)] == "-")
            w.release(r, ch_lead);
        else
            w.note(r, ch_lead, parse_note(t[size_t(r)]), in_lead, vol);
    }
}

void write_piece(xm::module& m)
{
    writer w(m);
    const char* last_pad_chord = nullptr;
    bool last_was_thin = true;
    for (const bar& b : piece) {
        const chord c = parse_chord(b.chord);
        const bool is_thin = b.flags & thin;
        const std::array<int, channel_count> before = w.volumes();

        if (is_thin) {
            // Thinning out: the first row's drums, then nothing but what is held.
            bar first = b;
            first.drum = drums::none;
            write_drums(w, first);
        } else {
            write_drums(w, b);
        }
        write_bass(w, b, c);
        write_arp(w, b, c);
        write_lead(w, b, 46);

        if (b.pad) {
            const bool same = last_pad_chord && std::strcmp(last_pad_chord, b.chord) == 0;
            const auto v = pad_voicing(c);
            for (int i = 0; i < 3; ++i) {
                if (same && !last_was_thin) {
                    if (w.volume(ch_pad1 + i) != b.pad)
                        w.set_volume(0, ch_pad1 + i, b.pad);
                } else {
                    w.note(0, ch_pad1 + i, v[size_t(i)], in_pad, b.pad);
                }
            }
            last_pad_chord = b.chord;
        } else if (last_pad_chord) {
            for (int i = 0; i < 3; ++i)
                w.release(0, ch_pad1 + i);
            last_pad_chord = nullptr;
        }

        if (is_thin) {
            // Everything that sounds slides down to nothing by the bar's last rows.
            const int fading[] = {ch_bass, ch_pad1, ch_pad2, ch_pad3, ch_arp, ch_lead};
            for (int ch : fading) {
                const xm::cell& first = w.cell(0, ch);
                const bool struck = first.note && first.note != xm::key_off;
                const int start = struck ? first.volume - xm::set_volume(0) : before[size_t(ch)];
                w.assume_volume(ch, start);
                for (int r = 0; r < bar_rows; ++r) {
                    const int target = std::max(0, start * (bar_rows - 2 - r) / (bar_rows - 2));
                    const xm::cell& cl = w.cell(r, ch);
                    if (cl.note && cl.note != xm::key_off) {
                        if (r > 0)
                            w.set_volume(r, ch, std::min(w.volume(ch), target));
                    } else {
                        w.slide_towards(r, ch, target);
                    }
                }
                w.release(bar_rows - 1, ch);
            }
        }
        last_was_thin = is_thin;
        w.advance();
    }
    if (w.position != int(position_rows.size()) || w.row != 0)
        throw std::logic_error("the bars do not fill the song positions exactly");
}

// Small touches tied to single cues: an open hat as each greetings insert appears.
void write_accents(xm::module& m)
{
    for (int pos : {14, 15}) {
        xm::cell& c = m.patterns[size_t(pos)].at(10, ch_hat);
        c = {note_of(4, 0), in_open_hat, xm::set_volume(40), 0, 0};
    }
}

}  // namespace

xm::module compose()
{
    xm::module m;
    m.name = "Palette in the Dark";
    m.channels = channel_count;
    m.restart = 0;
    m.linear = true;
    m.speed = speed;
    m.bpm = bpm;
    for (size_t p = 0; p < position_rows.size(); ++p) {
        m.orders.push_back(uint8_t(p));
        m.patterns.emplace_back(position_rows[p], channel_count);
    }

    m.instruments = {synth::kick(), synth::snare(), synth::closed_hat(), synth::open_hat(), synth::crash(),
                     synth::bass(), synth::pad(),   synth::pluck(),      synth::lead()};

    write_piece(m);
    write_accents(m);

    // Speed and tempo at the very start as well, so a restart finds them.
    m.patterns[0].at(0, ch_crash).effect = xm::fx_set_speed;
    m.patterns[0].at(0, ch_crash).param = uint8_t(speed);
    m.patterns[0].at(0, ch_bass).effect = xm::fx_set_speed;
    m.patterns[0].at(0, ch_bass).param = uint8_t(bpm);
    return m;
}

}  // namespace score
