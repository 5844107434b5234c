// SPDX-License-Identifier: MIT
// codeindex: the maps from a unit back to its lowest code index.
#include "codeindex.h"

#include <algorithm>
#include <cstring>

namespace lexcrib {

bool build_full_code_index(std::uint32_t*& index, std::span<const char16_t> table,
                           std::uint32_t missing) {
    if (!resize_array(index, kUnitValues)) return false;
    std::fill(index, index + kUnitValues, missing);
    // From the top down, so the lowest index of a repeated unit is stored last.
    for (std::size_t k = table.size(); k-- > 0;) index[table[k]] = static_cast<std::uint32_t>(k);
    return true;
}

// The hash gets at least three slots for every two units it must hold, up to
// 2^17 slots; as no more than 65,536 distinct units exist, it is never more
// than two thirds full and every probe ends at a free slot.
std::size_t TextIndex::slot_of(char16_t unit) const {
    const std::size_t mask = (std::size_t{1} << bits_) - 1;
    const std::uint32_t key = std::uint32_t{unit} + 1;
    // Fibonacci hashing: the top bits of the product spread neighbouring
    // units (one script's letters) over the whole hash.
    std::size_t at = (std::uint32_t{unit} * 2654435769u) >> (32 - bits_);
    while (slots_[at].key != 0 && slots_[at].key != key) at = (at + 1) & mask;
    return at;
}

std::uint32_t TextIndex::lookup(char16_t unit) const {
    const Slot& slot = slots_[slot_of(unit)];
    return slot.key == 0 ? kNoCodeIndex : slot.index;
}

bool TextIndex::build(std::span<const char16_t> table, std::span<const char16_t> text,
                      std::span<const char16_t> also) {
    constexpr unsigned kMinBits = 3;
    constexpr unsigned kMaxBits = 17;
    const std::uint64_t units = std::uint64_t{text.size()} + also.size();
    unsigned bits = kMinBits;
    while (bits < kMaxBits && (std::uint64_t{1} << bits) < units + units / 2) ++bits;
    const std::size_t count = std::size_t{1} << bits;
    if (bits <= kInlineBits) {
        slots_ = inline_slots_.data();
    } else {
        if (!resize_held(heap_slots_, count)) return false;
        slots_ = heap_slots_.get();
    }
    bits_ = bits;
    std::memset(slots_, 0, count * sizeof(Slot));

    std::size_t missing = 0;  // units without an index yet
    auto want = [&](char16_t unit) {
        Slot& slot = slots_[slot_of(unit)];
        if (slot.key != 0) return;
        slot = Slot{std::uint32_t{unit} + 1, kNoCodeIndex};
        ++missing;
    };
    for (char16_t unit : also) want(unit);
    for (char16_t unit : text) want(unit);
    for (std::size_t k = 0; k < table.size() && missing > 0; ++k) {
        Slot& slot = slots_[slot_of(table[k])];
        if (slot.key != 0 && slot.index == kNoCodeIndex) {
            slot.index = static_cast<std::uint32_t>(k);
            --missing;
        }
    }
    return true;
}

}  // namespace lexcrib
