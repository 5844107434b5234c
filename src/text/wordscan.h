// SPDX-License-Identifier: MIT
// wordscan: looking at text eight bytes at a time.
//
// The PO reader and the text conversions spend most of their time walking
// runs of plain ASCII to the next character that means something (a quote, a
// backslash, a percent sign, a byte of 0x80 or more). These helpers test a
// 64-bit word of eight bytes or four UTF-16 units at once, which costs about
// what a test of one unit costs, and fall back to one unit at a time only
// inside the word that holds what was looked for. Every test is exact: a
// word passes only when none of its units is one of those looked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace lexcrib::wordscan {

// The units of Char (char or char16_t) that a 64-bit word holds.
template <class Char>
inline constexpr std::size_t kPerWord = sizeof(std::uint64_t) / sizeof(Char);

// A 1 in the lowest bit of every unit of a word.
template <class Char>
inline constexpr std::uint64_t kLowBits = sizeof(Char) == 1 ? 0x0101010101010101u : 0x0001000100010001u;

// The word of units at `units` (kPerWord of them must be readable).
template <class Char>
std::uint64_t load(const Char* units) {
    std::uint64_t word = 0;
    std::memcpy(&word, units, sizeof word);
    return word;
}

// Whether some unit of `word` is 0 (the classic test: subtracting 1 from each
// unit borrows into the top bit only of a unit that was 0, below the first
// such unit; the lowest 0 unit is always found, so the answer is exact).
template <class Char>
constexpr bool has_zero_unit(std::uint64_t word) {
    constexpr std::uint64_t top_bits = kLowBits<Char> << (8 * sizeof(Char) - 1);
    return ((word - kLowBits<Char>) & ~word & top_bits) != 0;
}

// Whether some unit of `word` is `value`.
template <class Char>
constexpr bool has_unit(std::uint64_t word, Char value) {
    using Unsigned = std::conditional_t<sizeof(Char) == 1, unsigned char, char16_t>;
    return has_zero_unit<Char>(word ^ (kLowBits<Char> * static_cast<Unsigned>(value)));
}

// Whether some unit of `word` is one of `Stops` (ASCII characters); false
// when there are none.
template <class Char, char... Stops>
constexpr bool has_any([[maybe_unused]] std::uint64_t word) {  // unused without stops
    return (has_unit<Char>(word, static_cast<Char>(Stops)) || ...);
}

// Whether every unit of `word` is below 0x80 (ASCII).
template <class Char>
constexpr bool all_ascii(std::uint64_t word) {
    constexpr std::uint64_t non_ascii = sizeof(Char) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u;
    return (word & non_ascii) == 0;
}

// Writes the eight bytes of `word`, all ASCII, as eight UTF-16 units at
// `out`; returns the end of what it wrote. The bytes go through a local array,
// so that the compiler need not fear that `out` overlaps what it reads.
inline char16_t* widen(char16_t* out, std::uint64_t word) {
    unsigned char bytes[kPerWord<char>];
    std::memcpy(bytes, &word, sizeof bytes);
    for (std::size_t k = 0; k < kPerWord<char>; ++k) out[k] = bytes[k];
    return out + kPerWord<char>;
}

// Writes the four UTF-16 units of `word`, all ASCII, as four bytes at `out`;
// returns the end of what it wrote.
inline char* narrow(char* out, std::uint64_t word) {
    char16_t units[kPerWord<char16_t>];
    std::memcpy(units, &word, sizeof units);
    char bytes[kPerWord<char16_t>] = {};
    for (std::size_t k = 0; k < kPerWord<char16_t>; ++k) bytes[k] = static_cast<char>(units[k]);
    std::memcpy(out, bytes, sizeof bytes);
    return out + kPerWord<char16_t>;
}

// The position of the first unit at or after `pos` that is one of `Stops`
// (ASCII characters), or text.size() when there is none.
template <char... Stops, class Char>
std::size_t find_any(std::basic_string_view<Char> text, std::size_t pos) {
    while (text.size() - pos >= kPerWord<Char>) {
        if (has_any<Char, Stops...>(load(text.data() + pos))) break;
        pos += kPerWord<Char>;
    }
    while (pos < text.size() && ((text[pos] != static_cast<Char>(Stops)) && ...)) ++pos;
    return pos;
}

}  // namespace lexcrib::wordscan
