// SPDX-License-Identifier: MIT
// unitscan: finding the next of a few wanted units in a run of UTF-16 units,
// for the loops that split text at rare units (line breaks, escapes,
// parameters): the line splitter and the text file reader of unitext and
// strfile, the text file writer, and the entry encoder of strmaker. It
// stands on nothing.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexcrib {

namespace unitscan_detail {

// The units tested at once.
inline constexpr std::size_t kBlock = 8;

template <char16_t... Wanted>
constexpr bool is_wanted(char16_t unit) {
    return ((unit == Wanted) || ...);
}

// Which of the kBlock units at `units` are one of `Wanted`: bit i for unit i.
// The plain form, for every machine.
template <char16_t... Wanted>
std::uint32_t plain_block_hits(const char16_t* units) {
    std::uint32_t hits = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        hits |= static_cast<std::uint32_t>(is_wanted<Wanted...>(units[i])) << i;
    }
    return hits;
}

#if defined(__SSE2__)
// The same as one vector compare per wanted unit: two bits for each unit
// (the mask of its two bytes), the lower of them for the first unit.
inline constexpr unsigned kBitsPerUnit = 2;

inline __m128i load_block(const char16_t* units) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
}

template <char16_t... Wanted>
__m128i wanted_lanes(__m128i block) {
    __m128i lanes = _mm_setzero_si128();
    ((lanes =
          _mm_or_si128(lanes, _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(Wanted))))),
     ...);
    return lanes;
}

template <char16_t... Wanted>
std::uint32_t block_hits(const char16_t* units) {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(wanted_lanes<Wanted...>(load_block(units))));
}

// Whether one of the 2 * kBlock units at `units` is wanted, in one test.
template <char16_t... Wanted>
bool pair_hits(const char16_t* units) {
    const __m128i lanes = _mm_or_si128(wanted_lanes<Wanted...>(load_block(units)),
                                       wanted_lanes<Wanted...>(load_block(units + kBlock)));
    return _mm_movemask_epi8(lanes) != 0;
}
#else
inline constexpr unsigned kBitsPerUnit = 1;

template <char16_t... Wanted>
std::uint32_t block_hits(const char16_t* units) {
    return plain_block_hits<Wanted...>(units);
}

template <char16_t... Wanted>
bool pair_hits(const char16_t* units) {
    return (block_hits<Wanted...>(units) | block_hits<Wanted...>(units + kBlock)) != 0;
}
#endif

// The first wanted unit of the block at `units` (which holds one).
inline std::size_t first_hit(std::uint32_t hits) {
    return static_cast<std::size_t>(std::countr_zero(hits)) / kBitsPerUnit;
}

}  // namespace unitscan_detail

// The index of the first of `count` units that equals one of `Wanted`, or
// `count`. The wanted units of a text (line breaks, backslashes, percent
// signs) are rare, so sixteen units are tested at once, as vector compares
// where the machine has them (SSE2: a compare per wanted unit and a mask of
// the results, which also says where in the block the first one lies). The
// units after the last whole block are tested as the block that ends with
// them, overlapping the one before; only a run shorter than a block is read
// unit by unit.
template <char16_t... Wanted>
std::size_t find_unit_of(const char16_t* units, std::size_t count) {
    using namespace unitscan_detail;
    std::size_t pos = 0;
    while (pos + 2 * kBlock <= count && !pair_hits<Wanted...>(units + pos)) pos += 2 * kBlock;
    for (; pos + kBlock <= count; pos += kBlock) {
        if (const std::uint32_t hits = block_hits<Wanted...>(units + pos); hits != 0)
            return pos + first_hit(hits);
    }
    if (count >= kBlock) {
        // The units before `pos` hold none, so the first found lies at or
        // after it.
        const std::uint32_t hits = block_hits<Wanted...>(units + count - kBlock);
        return hits != 0 ? count - kBlock + first_hit(hits) : count;
    }
    while (pos < count && !is_wanted<Wanted...>(units[pos])) ++pos;
    return pos;
}

// The units of the terminated string `text` before its 0 unit. Four units
// are tested a step, each only once the one before it is known not to end
// the string (so nothing past the terminator is read): a test and a branch
// for each unit and one count for all four, where a loop over single units
// counts every one.
inline std::size_t terminated_length(const char16_t* text) {
    std::size_t length = 0;
    for (;;) {
        if (text[length] == u'\0') return length;
        if (text[length + 1] == u'\0') return length + 1;
        if (text[length + 2] == u'\0') return length + 2;
        if (text[length + 3] == u'\0') return length + 3;
        length += 4;
    }
}

}  // namespace lexcrib
