// SPDX-License-Identifier: MIT
// escapes: the two escape layers of the tool's texts, each as one table, and
// the one way a parameter is read and written.
//
//   - Escaped entry text, the form every entry has in memory: a backslash, a
//     line feed and a tab are a backslash and their letter of kEntryEscapes;
//     a percent sign is two percent signs; a parameter is a percent sign and
//     its number in decimal. A backslash before a unit that is no letter of
//     the table stands for a low line, and a percent sign that neither a
//     second one nor a digit follows begins a parameter without digits,
//     which reads as parameter 1.
//   - The shown form (entrytext.h), what translators edit: the characters of
//     kEntryEscapes are themselves, a percent sign followed by a digit begins
//     a parameter, and any other percent sign is one, written "%%" or alone.
//   - The file escapes of the text file, on top of escaped entry text, which
//     keep every entry on one line: a backslash, a line feed, a carriage
//     return and a tab are a backslash and their letter of kFileEscapes; a
//     backslash before any other unit gives that unit.
//
// All of it is constexpr or inline, as the decoder, the encoder and the text
// file's reader and writer ask at every escape they meet. The run scanners
// that find the next escape take the units they stop at as template
// arguments (their block tests then compile to vector compares): CharSet
// hands them the units of a table, so that they stop at exactly those.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "text/unitscan.h"

namespace lexcrib::escapes {

inline constexpr char kBackslash = '\\';
inline constexpr char kPercent = '%';
// What a backslash before a unit that is no escape letter stands for.
inline constexpr char16_t kLowLine = u'_';

// A character written as a backslash and a letter.
struct Escape {
    char16_t character;
    char16_t letter;
};

inline constexpr std::array<Escape, 3> kEntryEscapes{
    {{u'\\', u'\\'}, {u'\n', u'n'}, {u'\t', u't'}}};
inline constexpr std::array<Escape, 4> kFileEscapes{
    {{u'\\', u'\\'}, {u'\n', u'n'}, {u'\r', u'r'}, {u'\t', u't'}}};

// The letter of `character` in `table`, or 0 for a character written as itself.
template <std::size_t N>
constexpr char16_t letter_of(const std::array<Escape, N>& table, char16_t character) {
    for (const Escape& escape : table) {
        if (escape.character == character) return escape.letter;
    }
    return 0;
}

// The character that a backslash and `letter` stand for in `table`, or 0 when
// no escape of the table has that letter.
template <std::size_t N>
constexpr char16_t character_of(const std::array<Escape, N>& table, char16_t letter) {
    for (const Escape& escape : table) {
        if (escape.letter == letter) return escape.character;
    }
    return 0;
}

template <class Char>
constexpr bool is_digit(Char unit) {
    return unit >= '0' && unit <= '9';
}

// ---------------------------------------------------------------------------
// Units as template arguments
// ---------------------------------------------------------------------------

// ASCII units for the run scanners (find_unit_of, wordscan::find_any, the
// converters of utf8.h): pass_to(scan) calls a generic lambda
// `[&]<char... Units>() { ... }` with them.
template <char... Units>
struct CharSet {
    template <class Scan>
    static constexpr decltype(auto) pass_to(Scan&& scan) {
        return std::forward<Scan>(scan).template operator()<Units...>();
    }
    template <char... More>
    using with = CharSet<Units..., More...>;
};

namespace detail {
template <const auto& Table,
          class = std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>>>
struct CharactersOf;
template <const auto& Table, std::size_t... I>
struct CharactersOf<Table, std::index_sequence<I...>> {
    static_assert(((Table[I].character < 0x7F) && ...), "escaped characters are ASCII");
    using type = CharSet<static_cast<char>(Table[I].character)...>;
};
}  // namespace detail

// The units that begin an escape or a parameter in escaped entry text.
using EntryEscapeStarts = CharSet<kBackslash, kPercent>;
// The characters of a shown form that escaped entry text writes otherwise.
using EntryEscaped = detail::CharactersOf<kEntryEscapes>::type::with<kPercent>;
// The units that the text file writes as a backslash and a letter.
using FileEscaped = detail::CharactersOf<kFileEscapes>::type;

// The index of the first of `count` units that is one of `Set`, or `count`.
template <class Set>
std::size_t find_unit_in(const char16_t* units, std::size_t count) {
    return Set::pass_to([&]<char... Units>() {
        return find_unit_of<char16_t{Units}...>(units, count);
    });
}

// ---------------------------------------------------------------------------
// Escaped entry text
// ---------------------------------------------------------------------------

// How a unit is written in escaped entry text: two units, or the unit itself
// with a second unit of 0.
struct EscapedForm {
    char16_t first;
    char16_t second;
};

namespace detail {
constexpr EscapedForm escaped_form_of(char16_t unit) {
    if (unit == kPercent) return {kPercent, kPercent};
    const char16_t letter = letter_of(kEntryEscapes, unit);
    return {letter != 0 ? char16_t{kBackslash} : unit, letter};
}
// The escaped units all lie below 0x7F; 0x7F, like every unit above it,
// stands for itself, so its cell serves for all of those.
constexpr std::array<EscapedForm, 0x80> ascii_forms() {
    std::array<EscapedForm, 0x80> forms{};
    for (std::size_t unit = 0; unit < forms.size(); ++unit)
        forms[unit] = escaped_form_of(static_cast<char16_t>(unit));
    return forms;
}
inline constexpr std::array<EscapedForm, 0x80> kAsciiForms = ascii_forms();
static_assert(kAsciiForms[0x7F].second == 0);
}  // namespace detail

// The escaped form of `unit`. One lookup and a select: decoders call it for
// every unit of mixed text, where a branch would keep mispredicting.
constexpr EscapedForm escaped_form(char16_t unit) {
    const EscapedForm form = detail::kAsciiForms[std::min<std::size_t>(unit, 0x7F)];
    return {form.second != 0 ? form.first : unit, form.second};
}

// The characters that the escapes of escaped entry text can stand for: a
// map from units to code indices built for one text must hold these too.
namespace detail {
constexpr std::array<char16_t, kEntryEscapes.size() + 2> entry_escape_results() {
    std::array<char16_t, kEntryEscapes.size() + 2> units{};
    for (std::size_t i = 0; i < kEntryEscapes.size(); ++i) units[i] = kEntryEscapes[i].character;
    units[kEntryEscapes.size()] = kLowLine;
    units[kEntryEscapes.size() + 1] = kPercent;
    return units;
}
}  // namespace detail
inline constexpr std::array<char16_t, kEntryEscapes.size() + 2> kEntryEscapeResults =
    detail::entry_escape_results();

// What the escape at `pos` of escaped entry text (a backslash or a percent
// sign) stands for.
struct EntryEscape {
    enum Kind : std::uint8_t {
        pair,         // a character written as two units
        meaningless,  // a backslash before no escape letter: a low line, two units
        parameter,    // a percent sign that begins a parameter; its digits follow
    } kind;
    char16_t character;  // for the first two kinds
};

template <class Text>  // UTF-16 units with size() and []
constexpr EntryEscape entry_escape_at(const Text& text, std::size_t pos) {
    // The unit after the last one reads as a terminator.
    const char16_t next = pos + 1 < text.size() ? text[pos + 1] : char16_t{0};
    if (text[pos] == kPercent) {
        return next == kPercent ? EntryEscape{EntryEscape::pair, kPercent}
                                : EntryEscape{EntryEscape::parameter, 0};
    }
    const char16_t character = character_of(kEntryEscapes, next);
    return character != 0 ? EntryEscape{EntryEscape::pair, character}
                          : EntryEscape{EntryEscape::meaningless, kLowLine};
}

// ---------------------------------------------------------------------------
// The shown form
// ---------------------------------------------------------------------------

// What the percent sign at `pos` of a shown form begins: a parameter, whose
// digits follow it, or a percent sign of `length` units ("%%" or "%").
struct ShownPercent {
    bool parameter;
    std::size_t length;
};

template <class Text>  // units of either kind with size() and []
constexpr ShownPercent shown_percent_at(const Text& shown, std::size_t pos) {
    const bool more = pos + 1 < shown.size();
    if (more && is_digit(shown[pos + 1])) return {true, 1};
    return {false, more && shown[pos + 1] == kPercent ? std::size_t{2} : std::size_t{1}};
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

// A parameter chunk stores (number - 1) in its 24-bit size field.
inline constexpr std::uint32_t kParameterMask = 0xFFFFFF;
// The most units put_parameter writes: a percent sign and ten digits.
inline constexpr std::size_t kParameterMostUnits = 11;

// Reads the digits at `text[pos]` as the encoder stores them: the low 24 bits
// of (number - 1), 0 for no digits or the number 0; kept modulo 2^24 as it
// goes, so that a run of any length reads exactly. Advances `pos` past them.
template <class Text>  // units of either kind with size() and []
constexpr std::uint32_t read_parameter(const Text& text, std::size_t& pos) {
    std::uint32_t low = 0;
    bool above_zero = false;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        const auto digit = static_cast<std::uint32_t>(text[pos] - '0');
        low = (low * 10 + digit) & kParameterMask;
        above_zero = above_zero || digit != 0;
    }
    return above_zero ? (low - 1) & kParameterMask : 0;
}

// The number of the parameter that read_parameter stored as `stored`.
constexpr std::uint32_t parameter_number(std::uint32_t stored) { return stored + 1; }

// Writes a percent sign and `number` in decimal at `out`, which has room for
// kParameterMostUnits; returns the end of what it wrote.
template <class Char>
constexpr Char* put_parameter(Char* out, std::uint32_t number) {
    Char digits[kParameterMostUnits - 1] = {};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<Char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    *out++ = static_cast<Char>(kPercent);
    return std::reverse_copy(digits, digits + count, out);
}

// ---------------------------------------------------------------------------
// The text file
// ---------------------------------------------------------------------------

// The letter that follows a backslash in the text file for `unit`, or 0 for
// a unit written as itself.
constexpr char16_t file_escape_letter(char16_t unit) { return letter_of(kFileEscapes, unit); }

// What a backslash and `letter` stand for in the text file.
constexpr char16_t file_unescaped(char16_t letter) {
    const char16_t character = character_of(kFileEscapes, letter);
    return character != 0 ? character : letter;
}

}  // namespace lexcrib::escapes
