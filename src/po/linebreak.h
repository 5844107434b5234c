// SPDX-License-Identifier: MIT
// linebreak: where the PO writer may end a line inside a string.
//
// gettext wraps a string at the line breaking opportunities of Unicode's line
// breaking algorithm, in the simple pair-table form: the class of a character
// and the class of the last character before it that is not a space decide
// whether a line may end between them, directly or only after spaces. The
// classes and widths come from the generated table linebreak_data.inc
// (scripts/make_linebreak_table.py). Wrapping is then greedy: a line takes
// pieces between opportunities while they fit.
//
// The lookups and the pair-table walk run for every character the writer
// wraps, so they are inline here; the tables they read are in linebreak.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lexcrib::linebreak {

enum class LB : std::uint8_t {
    // Classes of the pair table, in its order.
    AL, B2, BA, BB, CL, CP, EB, EM, EX, GL, H2, H3, HL, HY, ID, IN, IS, JL, JT, JV,
    NS, NU, OP, PO, PR, QU, RI, SY, WJ, ZW,
    // Classes with rules of their own.
    BK, CM, SP, ZWJ,
};
inline constexpr std::size_t kPairClasses = static_cast<std::size_t>(LB::ZW) + 1;

// The class and width in columns of one character.
struct CharClass {
    LB cls;
    std::uint8_t columns;
};

// The characters below U+0800 (every alphabet of the European game texts)
// are looked up directly, the others in the runs of the generated table.
inline constexpr char32_t kDirectClasses = 0x800;
extern const std::array<CharClass, kDirectClasses> kDirectClassTable;
CharClass class_in_runs(char32_t cp);

inline CharClass class_of(char32_t cp) {
    return cp < kDirectClasses ? kDirectClassTable[cp] : class_in_runs(cp);
}
// The columns a character takes: 0 for a combining or control character, 2
// for a wide one.
inline int columns_of(char32_t cp) { return class_of(cp).columns; }

// Row: the class before; column: the class after, both in the order of LB:
// D (a break may fall between them), I (only when spaces stand between
// them) or P (never). The ZW row and column are never looked up.
extern const std::array<std::string_view, kPairClasses> kPairs;

enum class Break : std::uint8_t { prohibited, possible, mandatory };

// The pair-table walk over a string's characters, one at a time.
class BreakRules {
public:
    // The opportunity before a character of class `cls`.
    Break before(LB cls) {
        switch (cls) {
            case LB::BK:
                last_ = LB::BK;
                space_ = false;
                return Break::mandatory;
            case LB::SP: space_ = true; return Break::prohibited;
            case LB::ZW:
                last_ = LB::ZW;
                space_ = false;
                return Break::prohibited;
            case LB::CM:
            case LB::ZWJ: return before_mark();
            default: break;
        }
        Break at = Break::prohibited;
        if (last_ == LB::ZW) {
            at = Break::possible;
        } else if (last_ != LB::BK) {
            const char rule = kPairs[static_cast<std::size_t>(last_)][static_cast<std::size_t>(cls)];
            if (rule == 'D' || (rule == 'I' && space_)) at = Break::possible;
        }
        last_ = cls;
        space_ = false;
        return at;
    }

private:
    // A combining mark attaches to the character before it; after a space or
    // a zero width space it stands as a letter of its own, and a line may end
    // before it.
    Break before_mark() {
        if (!space_ && last_ != LB::ZW) return Break::prohibited;
        const Break at = last_ != LB::BK ? Break::possible : Break::prohibited;
        last_ = LB::AL;
        space_ = false;
        return at;
    }

    LB last_ = LB::BK;
    bool space_ = false;  // spaces since the last character that is not one
};

// A place where a line may end, before the written character whose byte
// starts at `from` in its piece; `width` is the columns written since the
// place before it (or the start).
struct Opportunity {
    std::uint32_t from;
    std::uint32_t width;
    bool mandatory;
};

// The opportunities of a piece of a string as it is written, a character at
// a time. `places` is sized once per piece (a piece has at most one place
// per written character), so that taking a character is inline work with no
// call.
struct Opportunities {
    std::vector<Opportunity> places;
    std::size_t count = 0;
    std::uint32_t trailing = 0;  // the columns after the last place

    // Starts a piece of at most `written_at_most` written characters.
    void start(std::size_t written_at_most) {
        if (places.size() < written_at_most) places.resize(written_at_most);
        count = 0;
        trailing = 0;
    }

    // Takes the next written character, of class `c`, whose byte starts at
    // `from`; `forbidden`: no line may end before it whatever the rules say.
    void take(const CharClass& c, std::size_t from, bool forbidden, BreakRules& rules) {
        Break at = rules.before(c.cls);
        if (forbidden) at = Break::prohibited;
        if (at != Break::prohibited) {
            places[count++] = {static_cast<std::uint32_t>(from), trailing, at == Break::mandatory};
            trailing = 0;
        }
        if (at != Break::mandatory) trailing += c.columns;
    }

    std::span<const Opportunity> found() const { return {places.data(), count}; }
};

// Greedy wrapping: the places where a line ends so that no line is wider than
// `width` columns, the first starting at `start_column`, into `line_starts`
// (the `from` of each character a new line begins with).
void wrap_lines(const Opportunities& found, int width, int start_column,
                std::vector<std::uint32_t>& line_starts);

}  // namespace lexcrib::linebreak
