// Answers the sound configuration screen by reading it, as a person would:
// find the line the marker is on, move it to the card line, open the list,
// move to the card by its name, take it, then accept.
#include "sound_config.h"

#include <chrono>
#include <functional>
#include <optional>

namespace harness {
namespace {

constexpr std::string_view key_up = "\033[A", key_down = "\033[B", key_enter = "\r";

std::string trim(std::string s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

struct reader {
    pty_process& p;
    std::chrono::steady_clock::time_point deadline;
    screen_model screen{25, 80};
    size_t fed = 0;

    void update()
    {
        const std::string& out = p.output();
        if (out.size() > fed) {
            screen.feed(std::string_view(out).substr(fed));
            fed = out.size();
        }
    }
    // Reads until the screen shows what is asked for; false after the deadline.
    bool wait_for(const std::function<bool()>& shows)
    {
        for (;;) {
            update();
            if (shows())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            p.drain(ms(20));
        }
    }

    // The menu's rows: the one marked "> " and the one holding a label.
    std::optional<int> marked_row() const
    {
        for (int r = 0; r < 25; r++)
            if (screen.line(r).rfind("  > ", 0) == 0)
                return r;
        return std::nullopt;
    }
    std::optional<int> row_of(std::string_view label) const
    {
        for (int r = 0; r < 25; r++) {
            const std::string l = screen.line(r);
            if (l.rfind("  > ", 0) == 0 || l.rfind("    ", 0) == 0)
                if (trim(l.substr(4)).rfind(label, 0) == 0)
                    return r;
        }
        return std::nullopt;
    }
    // The open list: "| > name |" for the chosen entry, "|   name |" for the others.
    struct entry {
        int row;
        std::string name;
        bool chosen;
    };
    std::vector<entry> list() const
    {
        std::vector<entry> v;
        for (int r = 0; r < 25; r++) {
            const std::string l = trim(screen.line(r));
            if (l.size() < 6 || l.front() != '|' || l.back() != '|')
                continue;
            v.push_back({r, trim(l.substr(4, l.size() - 5)), l.compare(0, 4, "| > ") == 0});
        }
        return v;
    }
    std::optional<entry> chosen_entry() const
    {
        for (const auto& e : list())
            if (e.chosen)
                return e;
        return std::nullopt;
    }

    // Moves the menu's marker to a row; false when it does not get there.
    bool mark(int target)
    {
        for (int tries = 0; tries < 8; tries++) {
            const auto now = marked_row();
            if (!now)
                return false;
            if (*now == target)
                return true;
            p.send(*now < target ? key_down : key_up);
            if (!wait_for([&] { return marked_row() && *marked_row() != *now; }))
                return false;
        }
        return marked_row() == target;
    }
};

}  // namespace

bool answer_config(pty_process& p, const std::string& card, ms timeout,
                   std::chrono::steady_clock::time_point* accepted)
{
    reader rd{p, std::chrono::steady_clock::now() + timeout};
    if (!p.expect("Current Configuration", timeout))
        return false;
    if (!rd.wait_for([&] { return rd.row_of("Sound Card:") && rd.row_of("-- Accept") && rd.marked_row(); }))
        return false;

    if (!rd.mark(*rd.row_of("Sound Card:")))
        return false;
    p.send(key_enter);
    if (!rd.wait_for([&] { return rd.chosen_entry().has_value(); }))
        return false;

    const auto entries = rd.list();
    std::optional<int> target;
    for (const auto& e : entries)
        if (e.name == card)
            target = e.row;
    if (!target) {
        p.send("\033");  // close the list; the card is not offered
        return false;
    }
    for (size_t tries = 0; tries <= entries.size(); tries++) {
        const auto now = rd.chosen_entry();
        if (!now)
            return false;
        if (now->row == *target)
            break;
        p.send(now->row < *target ? key_down : key_up);
        if (!rd.wait_for([&] { return rd.chosen_entry() && rd.chosen_entry()->row != now->row; }))
            return false;
    }
    if (!rd.chosen_entry() || rd.chosen_entry()->name != card)
        return false;
    p.send(key_enter);
    // The list closes and the card line shows the card.
    if (!rd.wait_for([&] {
            const auto r = rd.row_of("Sound Card:");
            return rd.list().empty() && r && trim(rd.screen.line(*r)).find(card) != std::string::npos;
        }))
        return false;

    if (!rd.mark(*rd.row_of("-- Accept")))
        return false;
    if (accepted)
        *accepted = std::chrono::steady_clock::now();
    p.send(key_enter);
    // Accepted: the menu is wiped.
    return rd.wait_for([&] { return rd.screen.text().find("Current Configuration") == std::string::npos; });
}

}  // namespace harness
