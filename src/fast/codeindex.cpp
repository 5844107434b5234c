// SPDX-License-Identifier: MIT
// codeindex: the maps from a unit back to its lowest code index.
#include "fast/codeindex.h"

#include <algorithm>
#include <cstring>

namespace lexcrib {

bool build_encoder_map(STR_EncoderMap*& map, std::span<const char16_t> table,
                       std::span<const std::uint64_t> forms) {
    auto* built = mem_new<STR_EncoderMap>();
    if (built == nullptr) return false;
    built->index.fill(kNoCodeIndex);
    // From the top down, so the lowest index of a repeated unit is stored last.
    for (std::size_t k = table.size(); k-- > 0;) built->index[table[k]] = static_cast<std::uint32_t>(k);
    for (std::size_t unit = 0; unit < kUnitValues; ++unit) {
        const std::uint32_t index = built->index[unit];
        built->forms[unit] = index < forms.size() ? forms[index] : 0;
    }
    constexpr std::uint64_t kOneByte = std::uint64_t{1} << 32;
    built->ascii_as_is = true;
    for (std::uint64_t unit = 0; unit < 0x80; ++unit) {
        if (built->forms[unit] != (unit | kOneByte)) built->ascii_as_is = false;
    }
    mem_free(map);
    map = built;
    return true;
}

bool TextIndex::build(std::span<const char16_t> table, std::span<const char16_t> text,
                      std::span<const char16_t> also) {
    // Few slots would make the table scan's probes, for units the text
    // lacks, run into occupied slots and turn unpredictable: at least 256.
    constexpr unsigned kMinBits = 8;
    constexpr unsigned kMaxBits = 17;
    auto hashed = [](char16_t unit) { return unit >= kDirectUnits; };
    // Only the units of the hash need its slots.
    const auto units = static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), hashed) +
                                                  std::count_if(also.begin(), also.end(), hashed));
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

    // A wanted unit without an index yet: kPending in the direct array, a
    // key with kNoCodeIndex in the hash. The loops store into both, so they
    // work through locals that such stores cannot change.
    constexpr std::uint32_t kPending = kNoCodeIndex - 1;
    std::uint32_t* const direct = direct_.data();
    Slot* const slots = slots_;
    std::fill_n(direct, kDirectUnits, kNoCodeIndex);
    std::size_t missing = 0;  // units without an index yet
    auto want = [&](char16_t unit) {
        if (!hashed(unit)) {
            missing += std::size_t{direct[unit] == kNoCodeIndex};
            direct[unit] = kPending;
            return;
        }
        Slot& slot = slots[probe(slots, bits, unit)];
        if (slot.key != 0) return;
        slot = Slot{std::uint32_t{unit} + 1, kNoCodeIndex};
        ++missing;
    };
    for (char16_t unit : also) want(unit);
    for (char16_t unit : text) want(unit);
    for (std::size_t k = 0; k < table.size() && missing > 0; ++k) {
        const char16_t unit = table[k];
        const auto index = static_cast<std::uint32_t>(k);
        if (!hashed(unit)) {
            if (direct[unit] == kPending) {
                direct[unit] = index;
                --missing;
            }
            continue;
        }
        Slot& slot = slots[probe(slots, bits, unit)];
        if (slot.key != 0 && slot.index == kNoCodeIndex) {
            slot.index = index;
            --missing;
        }
    }
    std::replace(direct, direct + kDirectUnits, kPending, kNoCodeIndex);
    return true;
}

}  // namespace lexcrib
