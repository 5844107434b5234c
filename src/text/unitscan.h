// SPDX-License-Identifier: MIT
// unitscan: finding the next of a few wanted units in a run of UTF-16 units,
// for the loops that split text at rare units (line breaks, escapes,
// parameters): the line splitter and the text file reader of unitext and
// strfile, and the entry encoder of strmaker. It stands on nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lexcrib {
// The index of the first of `count` units that equals one of `Wanted`, or
// `count`. The wanted units of a text (line breaks, backslashes, percent
// signs) are rare, so whole blocks are tested at once, with no early exit and
// no short-circuit inside a block, and each test yields a value of the units'
// own width: the compilers then turn the block test into vector compares, at
// -O2 as at -O3 (a runtime list of wanted units, or a bool result, keeps GCC 12 to
// one unit at a time). Only the block that holds a wanted unit is then read
// unit by unit.
template <char16_t... Wanted>
std::size_t find_unit_of(const char16_t* units, std::size_t count) {
    auto hit = [](char16_t unit) {
        return static_cast<std::uint16_t>(((unit == Wanted) | ...));
    };
    constexpr std::size_t kBlock = 16;
    std::size_t pos = 0;
    for (; pos + kBlock <= count; pos += kBlock) {
        std::uint16_t any = 0;
        // Left a loop: at -O3 GCC would unroll it into sixteen scalar tests
        // before its vectoriser sees it.
#pragma GCC unroll 1
        for (std::size_t i = 0; i < kBlock; ++i) any |= hit(units[pos + i]);
        if (any != 0) break;
    }
    while (pos < count && hit(units[pos]) == 0) ++pos;
    return pos;
}
}  // namespace lexcrib
