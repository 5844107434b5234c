// SPDX-License-Identifier: MIT
// bytescan: finding the next of a few wanted ASCII bytes in a run of bytes,
// for the PO reader, which walks each quoted string to its closing quote or
// its next backslash. It stands on wordscan.h.
//
// bytescan::find_byte_of(bytes, count) returns the index of the first of
// `count` bytes that is one of `Wanted`, or `count`; it reads none of the
// bytes past `count`.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/wordscan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexcrib::bytescan {

// The bytes tested at once, and what find_byte_of is made of.
inline constexpr std::size_t kBlock = 16;

// Which of the kBlock bytes at `bytes` are one of `Wanted`: bit i for byte
// i. The plain form, for every machine: a word of eight bytes is tested at
// once, and only a word that holds a wanted byte byte by byte.
template <char... Wanted>
std::uint32_t plain_block_hits(const char* bytes) {
    std::uint32_t hits = 0;
    for (std::size_t word = 0; word < kBlock; word += wordscan::kPerWord<char>) {
        if (!wordscan::has_any<char, Wanted...>(wordscan::load(bytes + word))) continue;
        for (std::size_t i = word; i < word + wordscan::kPerWord<char>; ++i)
            hits |= std::uint32_t{((bytes[i] == Wanted) || ...)} << i;
    }
    return hits;
}

#if defined(__SSE2__)
// The same as one vector compare per wanted byte and the mask of the results.
template <char... Wanted>
std::uint32_t block_hits(const char* bytes) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    __m128i lanes = _mm_setzero_si128();
    ((lanes = _mm_or_si128(lanes, _mm_cmpeq_epi8(block, _mm_set1_epi8(Wanted)))), ...);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes));
}
#else
template <char... Wanted>
std::uint32_t block_hits(const char* bytes) {
    return plain_block_hits<Wanted...>(bytes);
}
#endif

// The quoted strings of a PO file run for dozens of bytes between the
// bytes that end them or need a look (quotes, backslashes), so sixteen are
// tested at once. The bytes after the last whole block are tested as the
// block that ends with them, overlapping the one before; only a run
// shorter than a block is read byte by byte.
template <char... Wanted>
std::size_t find_byte_of(const char* bytes, std::size_t count) {
    const auto first_hit = [](std::size_t start, std::uint32_t hits) {
        return start + static_cast<std::size_t>(std::countr_zero(hits));
    };
    if (count < kBlock) {
        std::size_t pos = 0;
        while (pos < count && ((bytes[pos] != Wanted) && ...)) ++pos;
        return pos;
    }
    for (std::size_t pos = 0; pos + kBlock <= count; pos += kBlock) {
        if (const std::uint32_t hits = block_hits<Wanted...>(bytes + pos); hits != 0)
            return first_hit(pos, hits);
    }
    // The bytes before the last block hold none, so the first found in it
    // lies at or after them.
    const std::uint32_t hits = block_hits<Wanted...>(bytes + count - kBlock);
    return hits != 0 ? first_hit(count - kBlock, hits) : count;
}

}  // namespace lexcrib::bytescan
