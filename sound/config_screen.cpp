// The configuration screen: an 80x25 text menu drawn with plain ANSI
// sequences, keys read from the host's terminal as DOS codes. On a larger terminal it
// keeps to the top left 80x25; on a smaller one it is clipped and scrolled so
// that the line being chosen stays in sight.
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "host_terminal.h"
#include "sound_internal.h"

namespace snd {
namespace {

constexpr int screen_rows = 25, screen_cols = 80;

// Colours as SGR parameters.
constexpr const char* colour_body = "0;37;44";      // grey on blue
constexpr const char* colour_title = "0;30;46";     // black on cyan
constexpr const char* colour_heading = "1;37;44";   // white on blue
constexpr const char* colour_selected = "0;30;47";  // black on grey
constexpr const char* colour_list = "0;30;46";      // black on cyan
constexpr const char* colour_value = "1;33;44";     // yellow on blue

enum key {
    key_none,
    key_up,
    key_down,
    key_enter,
    key_escape
};

key read_key()
{
    const int c = host_getch();
    if (c == 0 || c == 0xE0) {
        const int scan = host_getch();
        if (scan == scan_up)
            return key_up;
        if (scan == scan_down)
            return key_down;
        return key_none;
    }
    if (c == 13 || c == 10)
        return key_enter;
    if (c == 27)
        return key_escape;
    return key_none;
}

// One line of the 80x25 picture: text from column 0 with one colour, and an
// optional second colour from a column on.
struct line {
    std::string text;
    const char* colour = colour_body;
    int split = -1;
    const char* colour2 = colour_body;
};

template <typename Entry> std::vector<std::string> labels_of(const std::vector<Entry>& list)
{
    std::vector<std::string> v;
    for (const Entry& e : list)
        v.emplace_back(e.label);
    return v;
}

// The menu's items, top to bottom: what each is called, the list it opens
// and where the choice goes. "-- Accept" follows the last one.
struct menu_item {
    const char* label;
    std::vector<std::string> (*list)();
    int choices::*choice;
};

const menu_item items[] = {
    {"Sound Card:", [] { return labels_of(card_list()); }, &choices::card},
    {"Sound quality:", [] { return labels_of(quality_list()); }, &choices::quality},
    {"Output mode:", [] { return labels_of(mode_list()); }, &choices::mode},
};
constexpr int item_count = int(std::size(items));
constexpr int accept_item = item_count;
constexpr int first_item_row = 4;
constexpr int accept_row = first_item_row + item_count + 1;
constexpr int list_row = accept_row + 2;
constexpr int label_col = 4, value_col = 21;

std::string padded(std::string s, size_t width)
{
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

struct menu_state {
    int item = 0;  // an index into items, or accept_item
    bool list_open = false;
    int list_choice = 0;
    int top = 0;  // first row shown on a short terminal
};

// The whole picture, and the row the eye is on.
std::vector<line> compose(const menu_state& m, const choices& c, int& focus)
{
    std::vector<line> rows(screen_rows);
    rows[0] = {padded(" Sound setup", screen_cols - 1), colour_title};
    rows[2] = {"  Current Configuration", colour_heading};
    for (int i = 0; i < item_count; i++) {
        const menu_item& it = items[i];
        const bool sel = m.item == i;
        const std::string value = it.list()[size_t(c.*it.choice)];
        std::string t = std::string(sel ? "  > " : "    ") + padded(it.label, value_col - label_col) + value;
        rows[size_t(first_item_row + i)] = {padded(t, value_col + 32), sel ? colour_selected : colour_body,
                                            value_col, sel ? colour_selected : colour_value};
    }
    rows[accept_row] = {
        padded(std::string(m.item == accept_item ? "  > " : "    ") + "-- Accept", value_col + 32),
        m.item == accept_item ? colour_selected : colour_body};
    focus = m.item == accept_item ? accept_row : first_item_row + m.item;

    if (m.list_open) {
        const menu_item& it = items[m.item];
        const auto names = it.list();
        size_t width = std::string(it.label).size() + 4;
        for (const auto& n : names)
            width = std::max(width, n.size() + 4);
        std::string title = it.label;
        title.pop_back();  // without its colon
        const std::string indent(label_col, ' ');
        const std::string top = "+-- " + title + " " + std::string(width - 4 - title.size(), '-') + "+";
        rows[list_row] = {indent + top, colour_body, label_col, colour_list};
        int r = list_row + 1;
        for (size_t i = 0; i < names.size() && r < screen_rows - 1; i++, r++) {
            const bool sel = int(i) == m.list_choice;
            rows[size_t(r)] = {indent + "| " + (sel ? "> " : "  ") + padded(names[i], width - 4) + " |",
                               colour_body, label_col, sel ? colour_selected : colour_list};
            if (sel)
                focus = r;
        }
        if (r < screen_rows - 1)
            rows[size_t(r)] = {indent + "+" + std::string(width, '-') + "+", colour_body, label_col,
                               colour_list};
        rows[screen_rows - 1] = {" Up/Down: choose   Enter: take   Esc: close the list"};
    } else {
        rows[screen_rows - 1] = {" Up/Down: move   Enter: change or accept   Esc: leave"};
    }
    return rows;
}

std::pair<int, int> terminal_size()
{
    int rows = 0, cols = 0;
    if (host_terminal_size(&rows, &cols))
        return {std::min(rows, screen_rows), std::min(cols, screen_cols)};
    return {screen_rows, screen_cols};
}

void put(const std::string& s) { host_put_screen(s.data(), s.size()); }

void draw(menu_state& m, const choices& c)
{
    int focus = 0;
    const auto rows = compose(m, c, focus);
    const auto [height, width] = terminal_size();
    if (focus < m.top)
        m.top = focus;
    if (focus >= m.top + height)
        m.top = focus - height + 1;
    m.top = std::clamp(m.top, 0, screen_rows - height);

    // Never the last column: some terminals scroll on it.
    const size_t usable = size_t(width - 1);
    std::string out;
    for (int r = 0; r < height; r++) {
        const line& l = rows[size_t(m.top + r)];
        out += "\033[" + std::to_string(r + 1) + ";1H\033[" + colour_body + "m\033[K";
        const std::string text = l.text.substr(0, std::min(l.text.size(), usable));
        const size_t split = l.split < 0 ? text.size() : std::min(text.size(), size_t(l.split));
        out += "\033[" + std::string(l.colour) + "m" + text.substr(0, split);
        if (split < text.size())
            out += "\033[" + std::string(l.colour2) + "m" + text.substr(split);
    }
    out += "\033[" + std::string(colour_body) + "m\033[" + std::to_string(focus - m.top + 1) + ";1H";
    put(out);
}

}  // namespace
}  // namespace snd

bool snd_config()
{
    using namespace snd;
    if (!settings_ready())
        reset_settings();
    choices c = current_choices();
    menu_state m;
    bool accepted = false;
    for (;;) {
        draw(m, c);
        if (!host_wait_key()) {
            // Resized, or back from a suspension: the terminal shows something else now.
            put("\033[0m\033[2J");
            continue;
        }
        const key k = read_key();
        if (m.list_open) {
            const menu_item& it = items[m.item];
            const int count = int(it.list().size());
            if (k == key_up)
                m.list_choice = std::max(0, m.list_choice - 1);
            if (k == key_down)
                m.list_choice = std::min(count - 1, m.list_choice + 1);
            if (k == key_enter) {
                c.*it.choice = m.list_choice;
                set_choices(c);
                m.list_open = false;
            }
            if (k == key_escape)
                m.list_open = false;
            continue;
        }
        if (k == key_up)
            m.item = std::max(0, m.item - 1);
        if (k == key_down)
            m.item = std::min(accept_item, m.item + 1);
        if (k == key_enter && m.item < accept_item) {
            m.list_open = true;
            m.list_choice = c.*items[m.item].choice;
        } else if (k == key_enter) {
            accepted = true;
            break;
        }
        if (k == key_escape)
            break;
    }
    put("\033[0m\033[2J\033[H");
    return accepted;
}
