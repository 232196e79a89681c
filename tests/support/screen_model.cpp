// What a terminal window would show after a program's output: the VT100/xterm
// subset that console programs and curses use.
#include <algorithm>

#include "harness.h"

namespace harness {

// The operations behind feed() and put(), working directly on the model's members. Cells lie in
// one row-major vector, rows and columns count from 0, and top_ and bottom_ are the first and last
// row of the scroll region, both inclusive.
struct screen_ops {
    using cell = screen_model::cell;

    static cell blank(const screen_model& s)
    {
        return {U' ', 39, s.bg_};
    }  // erase takes the background, as xterm does
    static cell& at(screen_model& s, int r, int c)
    {
        return s.cells_[size_t(r) * size_t(s.cols_) + size_t(c)];
    }

    // Takes cell indexes, not rows, so a range may run over several lines; callers must keep it
    // within the grid.
    static void clear_cells(screen_model& s, int from, int to)  // [from, to) in row-major order
    {
        std::fill(s.cells_.begin() + from, s.cells_.begin() + to, blank(s));
    }

    // Moves rows top to bottom up by n and blanks the n rows freed below. With 10 columns, region
    // 1 to 3 and n 1, cells 20 to 39 move to 10 and cells 30 to 39 are blanked. Capping n at the
    // region's height keeps the source from starting past its end.
    static void scroll_up(screen_model& s, int top, int bottom, int n)
    {
        n = std::min(n, bottom - top + 1);
        auto first = s.cells_.begin() + top * s.cols_;
        std::move(first + n * s.cols_, s.cells_.begin() + (bottom + 1) * s.cols_, first);
        clear_cells(s, (bottom + 1 - n) * s.cols_, (bottom + 1) * s.cols_);
    }

    static void scroll_down(screen_model& s, int top, int bottom, int n)
    {
        n = std::min(n, bottom - top + 1);
        auto first = s.cells_.begin() + top * s.cols_;
        // The rows move towards higher indexes and may overlap themselves, so they are copied from
        // the last cell back; a forward move would overwrite cells not yet read.
        std::move_backward(first, s.cells_.begin() + (bottom + 1 - n) * s.cols_,
                           s.cells_.begin() + (bottom + 1) * s.cols_);
        clear_cells(s, top * s.cols_, (top + n) * s.cols_);
    }

    // Scrolls when the cursor is on the region's last row. Below the region it moves down as far
    // as the last screen row and then stays there without scrolling. The column is kept, so a new
    // line at the left edge needs a CR too.
    static void line_feed(screen_model& s)
    {
        s.wrap_pending_ = false;
        if (s.row_ == s.bottom_)
            scroll_up(s, s.top_, s.bottom_, 1);
        else if (s.row_ < s.rows_ - 1)
            ++s.row_;
    }

    // The mirror of line_feed: scrolls the region down at its top row, and above the region stops
    // at row 0.
    static void reverse_index(screen_model& s)
    {
        s.wrap_pending_ = false;
        if (s.row_ == s.top_)
            scroll_down(s, s.top_, s.bottom_, 1);
        else if (s.row_ > 0)
            --s.row_;
    }

    // Clamps to the screen, so callers may pass targets that lie outside it, such as col_ - n
    // below 0. Dropping the pending wrap makes the next character land at the new position instead
    // of on the following line.
    static void move_to(screen_model& s, int r, int c)
    {
        s.wrap_pending_ = false;
        s.row_ = std::clamp(r, 0, s.rows_ - 1);
        s.col_ = std::clamp(c, 0, s.cols_ - 1);
    }

    static void reset(screen_model& s)
    {
        // The colours must be back to their defaults before clear_cells below, since blanks take
        // the current background.
        s.fg_ = 39;
        s.bg_ = 49;
        s.bold_ = s.alt_ = false;
        s.main_cells_.clear();
        s.top_ = 0;
        s.bottom_ = s.rows_ - 1;
        s.saved_row_ = s.saved_col_ = 0;
        clear_cells(s, 0, s.rows_ * s.cols_);
        move_to(s, 0, 0);
    }

    static void control(screen_model& s, unsigned char c)
    {
        switch (c) {
        case '\r':
            s.wrap_pending_ = false;
            s.col_ = 0;
            break;
        case '\n':
        case '\v':
        case '\f': line_feed(s); break;
        case '\b':
            s.wrap_pending_ = false;
            if (s.col_ > 0)
                --s.col_;
            break;
        case '\t':
            s.wrap_pending_ = false;
            // Tab stops are fixed at every 8 columns: column 3 goes to 8 and column 8 to 16. On 80
            // columns, 78 would go to 80 and is held at 79.
            s.col_ = std::min(s.cols_ - 1, (s.col_ / 8 + 1) * 8);
            break;
        default: break;  // BEL, SO, SI and the rest show nothing
        }
    }

    static void sgr(screen_model& s, const std::vector<int>& p)
    {
        if (p.empty()) {
            s.fg_ = 39, s.bg_ = 49, s.bold_ = false;
            return;
        }
        // Parameters apply from left to right, so 0;1;31 resets, then sets bold and red. The index
        // also steps over colour arguments: in 38;5;31 the 31 is a palette number and must not be
        // read as a red foreground.
        for (size_t i = 0; i < p.size(); ++i) {
            int v = p[i];
            if (v == 0)
                s.fg_ = 39, s.bg_ = 49, s.bold_ = false;
            else if (v == 1)
                s.bold_ = true;
            else if (v == 22)
                s.bold_ = false;
            else if ((v >= 30 && v <= 37) || v == 39 || (v >= 90 && v <= 97))
                s.fg_ = v;
            else if ((v >= 40 && v <= 47) || v == 49 || (v >= 100 && v <= 107))
                s.bg_ = v;
            else if (v == 38 || v == 48) {
                // 256-colour and direct colours are not modelled; skip their arguments.
                if (i + 1 < p.size() && p[i + 1] == 5)
                    i += 2;
                else if (i + 1 < p.size() && p[i + 1] == 2)
                    i += 4;
            }
        }
    }

    static void erase_display(screen_model& s, int mode)
    {
        // The cursor's own cell is erased in both partial modes: mode 0 starts at it, and mode 1
        // needs the + 1 because the end is exclusive. The cursor does not move.
        int here = s.row_ * s.cols_ + s.col_;
        if (mode == 0)
            clear_cells(s, here, s.rows_ * s.cols_);
        else if (mode == 1)
            clear_cells(s, 0, here + 1);
        else if (mode == 2 || mode == 3)
            clear_cells(s, 0, s.rows_ * s.cols_);
    }

    static void erase_line(screen_model& s, int mode)
    {
        int start = s.row_ * s.cols_;
        if (mode == 0)
            clear_cells(s, start + s.col_, start + s.cols_);
        else if (mode == 1)
            clear_cells(s, start, start + s.col_ + 1);
        else if (mode == 2)
            clear_cells(s, start, start + s.cols_);
    }

    static void alternate_screen(screen_model& s, bool on, bool with_cursor)
    {
        // Switching on twice would overwrite the saved main screen with the alternate one, and
        // switching off without a saved screen would leave cells_ empty.
        if (on == s.alt_)
            return;
        if (on) {
            // Mode 1049 uses the same saved position as ESC 7 and CSI s.
            if (with_cursor)
                s.saved_row_ = s.row_, s.saved_col_ = s.col_;
            s.main_cells_ = s.cells_;
            clear_cells(s, 0, s.rows_ * s.cols_);
        } else {
            s.cells_ = s.main_cells_;
            s.main_cells_.clear();
            if (with_cursor)
                move_to(s, s.saved_row_, s.saved_col_);
        }
        s.alt_ = on;
    }

    // One CSI sequence: `body` is what lies between "ESC [" and the final byte.
    static void csi(screen_model& s, std::string_view body, char final)
    {
        char priv = 0;
        // The private marker is one of < = > ? and changes the meaning of the final byte, so it is
        // split off before the numbers are read.
        if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
            priv = body[0];
            body.remove_prefix(1);
        }
        std::vector<int> p;
        bool intermediate = false;
        // -1 means no digit seen yet, which tells an omitted parameter from a written one. An
        // empty body leaves p empty, while ";7" gives 0, 7 and "5;" gives 5, 0.
        int v = -1;
        for (char c : body) {
            if (c >= '0' && c <= '9') {
                v = (v < 0 ? 0 : v) * 10 + (c - '0');
                // Capped at each digit so that a long run of digits cannot overflow int, here or
                // in the cursor sums below.
                v = std::min(v, 65535);
            } else if (c == ';' || c == ':') {
                p.push_back(v < 0 ? 0 : v);
                v = -1;
            } else {
                intermediate = true;
            }
        }
        if (v >= 0 || !p.empty())
            p.push_back(v < 0 ? 0 : v);
        if (intermediate)
            return;  // cursor styles, soft resets and the like change nothing shown
        // Zero and missing both mean the default here. The erase modes need 0 as a value of its
        // own and go through mode() instead.
        auto arg = [&](size_t i, int dflt) { return i < p.size() && p[i] > 0 ? p[i] : dflt; };
        auto mode = [&] { return p.empty() ? 0 : p[0]; };

        if (priv == '?') {
            if (final == 'h' || final == 'l')
                for (int m : p)
                    if (m == 1049 || m == 47 || m == 1047)
                        alternate_screen(s, final == 'h', m == 1049);
            return;
        }
        // The same final byte means something else after a marker: xterm's "ESC [ > ... m" sets
        // key options and must not reach sgr().
        if (priv)
            return;

        int n = arg(0, 1);
        switch (final) {
        case 'H':
        // Positions arrive counted from 1, row first: "10;5H" goes to row 9, column 4, and a bare
        // H to the top left corner.
        case 'f': move_to(s, arg(0, 1) - 1, arg(1, 1) - 1); break;
        // Moving up stops at the region's top when the cursor starts at or below it, and at row 0
        // when it starts above. Moving down, in B, e and E, follows the same rule with the bottom.
        case 'A': move_to(s, std::max(s.row_ - n, s.row_ >= s.top_ ? s.top_ : 0), s.col_); break;
        case 'B':
        case 'e':
            move_to(s, std::min(s.row_ + n, s.row_ <= s.bottom_ ? s.bottom_ : s.rows_ - 1), s.col_);
            break;
        case 'C':
        case 'a': move_to(s, s.row_, s.col_ + n); break;
        case 'D': move_to(s, s.row_, s.col_ - n); break;
        case 'E': move_to(s, std::min(s.row_ + n, s.row_ <= s.bottom_ ? s.bottom_ : s.rows_ - 1), 0); break;
        case 'F': move_to(s, std::max(s.row_ - n, s.row_ >= s.top_ ? s.top_ : 0), 0); break;
        case 'G':
        case '`': move_to(s, s.row_, n - 1); break;
        case 'd': move_to(s, n - 1, s.col_); break;
        case 'J': erase_display(s, mode()); break;
        case 'K': erase_line(s, mode()); break;
        case 'X': {
            int here = s.row_ * s.cols_ + s.col_;
            // The count is cut at the end of the line, because the cell index would otherwise run
            // on into the next row.
            clear_cells(s, here, here + std::min(n, s.cols_ - s.col_));
            break;
        }
        // Inserts n blanks at the cursor and pushes the rest of the line right, losing what passes
        // the edge. On 10 columns with the cursor at 3 and n 2, cells 3 to 7 move to 5 to 9, and 3
        // and 4 are blanked.
        case '@': {
            auto line = s.cells_.begin() + s.row_ * s.cols_;
            n = std::min(n, s.cols_ - s.col_);
            std::move_backward(line + s.col_, line + s.cols_ - n, line + s.cols_);
            std::fill(line + s.col_, line + s.col_ + n, blank(s));
            s.wrap_pending_ = false;
            break;
        }
        // The reverse of '@': with the same numbers, cells 5 to 9 move to 3 to 7, and 8 and 9 are
        // blanked.
        case 'P': {
            auto line = s.cells_.begin() + s.row_ * s.cols_;
            n = std::min(n, s.cols_ - s.col_);
            std::move(line + s.col_ + n, line + s.cols_, line + s.col_);
            std::fill(line + s.cols_ - n, line + s.cols_, blank(s));
            s.wrap_pending_ = false;
            break;
        }
        case 'L':
        case 'M':
            // Inserting and deleting lines has no effect with the cursor outside the region.
            // Inside it, the cursor's row serves as the top of the scroll, so the rows above stay
            // put.
            if (s.row_ >= s.top_ && s.row_ <= s.bottom_) {
                if (final == 'L')
                    scroll_down(s, s.row_, s.bottom_, n);
                else
                    scroll_up(s, s.row_, s.bottom_, n);
                move_to(s, s.row_, 0);
            }
            break;
        case 'S': scroll_up(s, s.top_, s.bottom_, n); break;
        case 'T':
            if (p.size() <= 1)  // with more arguments it is xterm's mouse tracking
                scroll_down(s, s.top_, s.bottom_, n);
            break;
        case 'b':
            // Repeats go through put(), so they wrap, scroll and take the current colours. One
            // screenful is the limit, as n can be as high as 65535.
            for (int i = 0; i < std::min(n, s.rows_ * s.cols_); ++i)
                s.put(s.last_);
            break;
        case 'r': {
            // "2;10r" gives rows 1 to 9, and a bare r the full screen. A region needs at least two
            // rows; a smaller one is ignored and leaves the old region and the cursor as they
            // were.
            int top = arg(0, 1) - 1, bottom = arg(1, s.rows_) - 1;
            bottom = std::min(bottom, s.rows_ - 1);
            if (top < bottom) {
                s.top_ = top;
                s.bottom_ = bottom;
                move_to(s, 0, 0);
            }
            break;
        }
        case 'm': sgr(s, p); break;
        case 's':
            if (p.empty())
                s.saved_row_ = s.row_, s.saved_col_ = s.col_;
            break;
        case 'u': move_to(s, s.saved_row_, s.saved_col_); break;
        default: break;  // modes, reports, tab stops: nothing that changes the picture
        }
    }

    // Length of the escape sequence that starts at b[0] (an ESC), 0 while it
    // is incomplete.
    static size_t escape_length(std::string_view b)
    {
        if (b.size() < 2)
            return 0;
        unsigned char k = static_cast<unsigned char>(b[1]);
        if (k == '[') {
            for (size_t i = 2; i < b.size(); ++i) {
                unsigned char c = static_cast<unsigned char>(b[i]);
                // The final byte ends the sequence and counts in its length. Parameters and
                // intermediates lie below 0x40.
                if (c >= 0x40 && c <= 0x7e)
                    return i + 1;
                if (c < 0x20 || c > 0x7e)
                    return i;  // broken off: drop what came so far, handle c on its own
            }
            return 0;
        }
        if (k == ']' || k == 'P' || k == '_' || k == '^' || k == 'X') {
            // Strings (titles, device controls): up to BEL or ST.
            for (size_t i = 2; i < b.size(); ++i) {
                if (b[i] == '\a')
                    return i + 1;
                // An ESC that does not begin ST ends the string just before itself, so feed()
                // reads it as the start of a new sequence. An ESC as the last byte so far falls
                // through to 0, since the backslash may still come.
                if (b[i] == '\033' && i + 1 < b.size())
                    return b[i + 1] == '\\' ? i + 2 : i;
            }
            return 0;
        }
        if (k >= 0x20 && k <= 0x2f) {  // charset designations and the like: ESC ( B
            for (size_t i = 2; i < b.size(); ++i)
                if (static_cast<unsigned char>(b[i]) >= 0x30)
                    return i + 1;
            return 0;
        }
        return 2;
    }

    // Takes one whole sequence as measured by escape_length, so seq[1] exists.
    static void escape(screen_model& s, std::string_view seq)
    {
        switch (seq[1]) {
        case '[':
            // A sequence that was broken off ends in a parameter or intermediate byte and is
            // dropped here. The size check is for a bare "ESC [", whose last byte '[' would itself
            // pass as a final byte. For "ESC [ 1;5H", six bytes long, the body is the three in
            // "1;5".
            if (unsigned char f = static_cast<unsigned char>(seq.back());
                seq.size() >= 3 && f >= 0x40 && f <= 0x7e)
                csi(s, seq.substr(2, seq.size() - 3), seq.back());
            break;
        case 'c': reset(s); break;
        case 'D': line_feed(s); break;
        case 'E':
            line_feed(s);
            s.col_ = 0;
            break;
        case 'M': reverse_index(s); break;
        case '7': s.saved_row_ = s.row_, s.saved_col_ = s.col_; break;
        case '8': move_to(s, s.saved_row_, s.saved_col_); break;
        default: break;
        }
    }

    // Appends c in UTF-8, the inverse of the decoding in feed(): U+00E9 becomes c3 a9.
    static void utf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
};

// At least one row and one column, so that the clamps to rows_ - 1 and cols_ - 1 have a valid
// range. cells_ is sized from rows_ and cols_, which must therefore be declared before it.
screen_model::screen_model(int rows, int cols)
    : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)),
      cells_(size_t(rows_) * size_t(cols_), cell{U' ', 39, 49})
{
    bottom_ = rows_ - 1;
}

// Writes one character at the cursor, carrying out a wrap left over from the last column first.
// Any character takes one cell, whatever its width.
void screen_model::put(char32_t ch)
{
    if (wrap_pending_) {
        col_ = 0;
        screen_ops::line_feed(*this);
    }
    // Bold shows the eight basic colours as their bright forms, 31 as 91. The result goes into the
    // cell and fg_ keeps 31, so turning bold off restores the plain colour.
    int fg = (bold_ && fg_ >= 30 && fg_ <= 37) ? fg_ + 60 : fg_;
    screen_ops::at(*this, row_, col_) = {ch, fg, bg_};
    last_ = ch;
    // Like xterm, the cursor stays on the last column until the next character
    // needs the room, so a full-width line followed by CR LF leaves no gap.
    if (col_ == cols_ - 1)
        wrap_pending_ = true;
    else
        ++col_;
}

// Output may be split anywhere, even inside an escape sequence or a character: the unfinished tail
// is kept in pending_ and put in front of the next call's bytes.
void screen_model::feed(std::string_view bytes)
{
    std::string buf = std::move(pending_);
    buf.append(bytes);
    pending_.clear();
    std::string_view b(buf);
    size_t i = 0;
    while (i < b.size()) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (c == 0x1b) {
            size_t n = screen_ops::escape_length(b.substr(i));
            // Leaves i on the ESC, so the whole sequence is kept and measured again next time.
            if (n == 0)
                break;
            screen_ops::escape(*this, b.substr(i, n));
            i += n;
        } else if (c < 0x20 || c == 0x7f) {
            screen_ops::control(*this, c);
            ++i;
        } else if (c < 0x80) {
            put(c);
            ++i;
        } else {
            // The lead byte gives the length. Stray continuation bytes and leads that cannot begin
            // a valid character get 0.
            size_t len = c >= 0xc2 && c <= 0xdf ? 2
                : c >= 0xe0 && c <= 0xef        ? 3
                : c >= 0xf0 && c <= 0xf4        ? 4
                                                : 0;
            size_t have = 1;
            while (have < len && i + have < b.size() &&
                   (static_cast<unsigned char>(b[i + have]) & 0xc0) == 0x80)
                ++have;
            if (len && have < len && i + have == b.size())
                break;  // the rest comes with the next write
            // The bad bytes so far become one replacement character, and reading resumes at the
            // byte that did not fit: e2 94 41 shows the replacement and then A.
            if (!len || have < len) {
                put(U'\uFFFD');
                i += have;
                continue;
            }
            // The mask keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. For
            // e2 94 80 cp goes 0x2, 0x94, 0x2500.
            char32_t cp = c & (0x7f >> len);
            for (size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3f);
            i += len;
            // The smallest code point that needs each length, indexed by len.
            static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < least[len] || (cp >= 0xd800 && cp < 0xe000) || cp > 0x10ffff)
                cp = U'\uFFFD';  // overlong forms, surrogates: not characters
            else if (cp < 0xa0)
                continue;  // C1 controls show nothing
            put(cp);
        }
    }
    // An escape string that never ends must not hold everything after it.
    if (b.size() - i < 65536)
        pending_ = std::string(b.substr(i));
}

std::string screen_model::line(int row) const
{
    std::string out;
    if (row < 0 || row >= rows_)
        return out;
    for (int c = 0; c < cols_; ++c)
        screen_ops::utf8(out, cells_[size_t(row) * size_t(cols_) + size_t(c)].ch);
    // Trailing blanks go, whatever their background. In a row of spaces nothing is found, and npos
    // + 1 wraps to 0, which erases the whole string.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::vector<std::string> screen_model::lines() const
{
    std::vector<std::string> out;
    for (int r = 0; r < rows_; ++r)
        out.push_back(line(r));
    return out;
}

// Blank rows at the end are dropped, those above or between text kept: rows "a", "", "b", "" give
// "a", an empty line and "b", with no final newline.
std::string screen_model::text() const
{
    std::vector<std::string> all = lines();
    while (!all.empty() && all.back().empty())
        all.pop_back();
    std::string out;
    for (size_t r = 0; r < all.size(); ++r) {
        if (r)
            out += '\n';
        out += all[r];
    }
    return out;
}

// Gives the SGR numbers stored in the cell, so bold red text reads as 91. A position off the
// screen gives the defaults.
std::pair<int, int> screen_model::colours(int row, int col) const
{
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_)
        return {39, 49};
    const cell& c = cells_[size_t(row) * size_t(cols_) + size_t(col)];
    return {c.fg, c.bg};
}

}  // namespace harness
