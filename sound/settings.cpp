// The choices offered on the configuration screen and the ones in force.
#include <xmp.h>

#include <algorithm>

#include "sound_output.h"

namespace snd {
namespace {

// Choices are kept as positions in this table, so reordering the entries changes what
// default_quality and a stored choice mean.
const std::vector<quality_entry> qualities{
    {48000, XMP_INTERP_SPLINE, "48000 Hz, spline interpolation"},
    {44100, XMP_INTERP_LINEAR, "44100 Hz, linear interpolation"},
    {22050, XMP_INTERP_LINEAR, "22050 Hz, linear interpolation"},
    {11025, XMP_INTERP_NEAREST, "11025 Hz, no interpolation"},
};
constexpr int default_quality = 1;

const std::vector<mode_entry> modes{
    {16, 2, "16-bit stereo"},
    {16, 1, "16-bit mono"},
    {8, 2, "8-bit stereo"},
    {8, 1, "8-bit mono"},
};
constexpr int default_mode = 0;

std::vector<card_entry> cards;
// Indices into cards, qualities and modes; they mean something only once reset_settings has filled
// cards.
choices chosen;
bool ready = false;

}  // namespace

const std::vector<card_entry>& card_list() { return cards; }
const std::vector<quality_entry>& quality_list() { return qualities; }
const std::vector<mode_entry>& mode_list() { return modes; }
choices current_choices() { return chosen; }
// Stores the indices unchecked, and snd_init later indexes the tables with them, so the caller
// checks the ranges first, as snd_choose does.
void set_choices(const choices& c) { chosen = c; }
bool settings_ready() { return ready; }

void reset_settings()
{
    // One card per label, in the table's order; No Sound is the last.
    cards.clear();
    int most_rank = 0;
    for (const output* o : outputs()) {
        // Several outputs may share a label. The first one present gives the entry its driver; an
        // absent one leaves the label free for a later output.
        const bool listed =
            std::any_of(cards.begin(), cards.end(), [o](const card_entry& c) { return c.label == o->label; });
        if (!listed && o->present(o->name))
            cards.push_back({o->name, o->label});
        most_rank = std::max(most_rank, o->rank);
    }

    // The default: the first card by rank whose default device opens.
    chosen = {int(cards.size()) - 1, default_quality, default_mode};
    // Ranks count up from 1, so an output ranked 0 or below is never picked here. The loop ends
    // once the choice has moved off the last card; if no device opens, No Sound stays.
    for (int rank = 1; rank <= most_rank && chosen.card == int(cards.size()) - 1; rank++) {
        for (size_t i = 0; i + 1 < cards.size(); i++) {
            const bool ranked = std::any_of(outputs().begin(), outputs().end(), [&](const output* o) {
                return o->rank == rank && cards[i].driver == o->name;
            });
            // The rank is tested first because card_usable really opens a device.
            if (ranked && card_usable(cards[i].driver)) {
                chosen.card = int(i);
                break;
            }
        }
    }
    ready = true;
}

}  // namespace snd

using namespace snd;

// Empty until reset_settings has run, for this does not build the list itself. The labels are what
// snd_choose expects back.
std::vector<std::string> snd_card_names()
{
    std::vector<std::string> v;
    for (const auto& c : card_list())
        v.push_back(c.label);
    return v;
}

std::vector<std::string> snd_quality_names()
{
    std::vector<std::string> v;
    for (const auto& q : quality_list())
        v.emplace_back(q.label);
    return v;
}

std::vector<std::string> snd_mode_names()
{
    std::vector<std::string> v;
    for (const auto& m : mode_list())
        v.emplace_back(m.label);
    return v;
}

snd_settings_info snd_current_settings()
{
    if (!settings_ready())
        reset_settings();
    const choices c = current_choices();
    const card_entry& card = card_list()[size_t(c.card)];
    const quality_entry& q = quality_list()[size_t(c.quality)];
    const mode_entry& m = mode_list()[size_t(c.mode)];
    return {card.label, card.driver, q.label, q.rate, m.label, m.bits, m.channels};
}

// Everything is checked before anything is stored, so a refusal keeps the old choices: with four
// qualities, 4 is refused. A sound system already open keeps its format, as snd_init reads the
// choices only when it opens.
bool snd_choose(const std::string& card, int quality, int mode)
{
    if (!settings_ready())
        reset_settings();
    if (quality < 0 || quality >= int(quality_list().size()))
        return false;
    if (mode < 0 || mode >= int(mode_list().size()))
        return false;
    for (size_t i = 0; i < card_list().size(); i++) {
        if (card_list()[i].label == card) {
            set_choices({int(i), quality, mode});
            return true;
        }
    }
    return false;
}
