// SPDX-License-Identifier: MIT
// linebreak: where the PO writer may end a line inside a string.
//
// gettext wraps a string at the line breaking opportunities of Unicode's line
// breaking algorithm, in the simple pair-table form: the class of a character
// and the class of the last character before it that is not a space decide
// whether a line may end between them, directly or only after spaces. The
// classes and widths come from the generated table linebreak_data.inc
// (scripts/make_linebreak_table.py). Wrapping is then greedy: a line takes
// pieces between opportunities while they fit (GreedyLines).
//
// The lookups and the pair-table walk run for every character the writer
// wraps, so they are inline here; the tables they read are in linebreak.cpp.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// For a walk that passes over runs of letters without the rules: no line
// may end between two letters (class AL), nor before a combining mark that
// follows one, and the rules stay as they are after them. kLetterSteps
// tells, for the character of UTF-8 that starts with the bytes `first` and
// `second` (at index first | second << 8, the two bytes read as a
// little-endian number), whether it is such a character of one or two
// bytes: its length (1 or 2) | its columns << 2, or 0 for any other
// character. The ASCII letters (class AL: all but the digits and some
// punctuation) come out as kAsciiLetterStep whatever `second` is; no
// escaped byte is among them. A string's last byte is looked up with
// `second` 0.
inline constexpr std::uint8_t kAsciiLetterStep = 1 | 1 << 2;
inline constexpr std::uint8_t kTwoByteLetterStep = 2 | 1 << 2;
extern const std::array<std::uint8_t, 1 << 16> kLetterSteps;
// The step of the character at `bytes`, two of which must be readable.
inline std::uint8_t letter_step_at(const char* bytes) {
    std::uint16_t pair = 0;
    std::memcpy(&pair, bytes, sizeof pair);
    if constexpr (std::endian::native == std::endian::big) pair = static_cast<std::uint16_t>(pair >> 8 | pair << 8);
    return kLetterSteps[pair];
}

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

    // Whether the last character was a letter (class AL, or a mark that
    // stands as one) with no space after it: then no line may end before
    // another letter or a mark, and the rules stay as they are after it.
    bool after_letter() const { return last_ == LB::AL && !space_; }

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

// Greedy wrapping, fed the places where a line may end as a walk finds
// them: a line takes the pieces between places while they fit in `width`
// columns, and ends at the last place before the piece that would pass it.
// Deciding at each place keeps no list of places: a string's walk and its
// wrapping are one pass.
class GreedyLines {
public:
    // The first line starts `start_column` columns in.
    GreedyLines(int width, int start_column) : width_(width), column_(start_column) {}

    // A place before the written character whose byte starts at `from`,
    // `segment` columns after the place before it (or the start). Returns
    // whether a line ends at the place before it; line_start() is then
    // where the next line begins. A mandatory place starts a line's count
    // afresh without ending one.
    bool place(std::uint32_t from, std::uint32_t segment, bool mandatory) {
        const bool ends = column_ + segment > limit_;
        if (ends) {
            line_start_ = open_from_;
            column_ = 0;
        }
        if (mandatory) {
            limit_ = kNoPlace;
            column_ = 0;
        } else {
            limit_ = width_;
            open_from_ = from;
            column_ += segment;
        }
        return ends;
    }

    // The end of the text, `trailing` columns after the last place: whether
    // a line ends at that place (then line_start() says where).
    bool end(std::uint32_t trailing) {
        if (column_ + trailing <= limit_) return false;
        line_start_ = open_from_;
        return true;
    }

    std::uint32_t line_start() const { return line_start_; }

private:
    // The limit while no place to end the line at lies on the current line
    // (at the start, and after a mandatory place): more columns than any
    // string has.
    static constexpr std::int64_t kNoPlace = std::int64_t{1} << 62;

    std::int64_t width_;
    std::int64_t column_;
    std::int64_t limit_ = kNoPlace;  // width_ once a place lies on the current line
    std::uint32_t open_from_ = 0;    // the last such place
    std::uint32_t line_start_ = 0;
};

}  // namespace lexcrib::linebreak
