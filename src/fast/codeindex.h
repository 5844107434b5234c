// SPDX-License-Identifier: MIT
// codeindex: the way back from a UTF-16 unit to a code index of a Mb2Uni
// table, for the entry encoder: the lowest index whose table unit equals the
// unit (all 16 bits compared), or kNoCodeIndex when the table lacks it.
//
// Two maps answer the same question at different costs:
//   - the full map has one slot per unit value (65,536 slots, 768 KB with the
//     bytes of each index). A container builds it once for the many entries
//     of one STR file and keeps it in STR_Maker::uni_index; each character
//     is then a single load;
//   - TextIndex holds only the units one text can ask for, for an entry
//     encoded on its own (str_data_encode_r): building it costs time in
//     proportion to the table and the text, and memory in proportion to the
//     text, never to the whole unit range.
// Both take their heap memory through lexcrib::mem_resize. They sit apart
// from the entry encoder so that the fuzz build can leave their loops over the
// fixed code page, which no input steers, out of its coverage feedback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/memory.h"

namespace lexcrib {

inline constexpr std::uint32_t kNoCodeIndex = UINT32_MAX;
inline constexpr std::size_t kUnitValues = 65536;

}  // namespace lexcrib

// The full map of a code page (STR_Maker::uni_index): for every unit value,
// the lowest index holding it, or kNoCodeIndex when the table lacks it, and
// the bytes that index takes in an entry's payload with their count, as
// `bytes | count << 32` with the first byte lowest; 0 (no bytes) for a unit
// the encoder works out from its index instead.
struct STR_EncoderMap {
    std::array<std::uint32_t, lexcrib::kUnitValues> index;
    std::array<std::uint64_t, lexcrib::kUnitValues> forms;
    // Whether every ASCII character's form is the one byte of its own value,
    // as on most code pages: the encoder from UTF-8 then copies ASCII as it is.
    bool ascii_as_is;
};

namespace lexcrib {

// Makes `map` the full map of `table`, a unit's form being `forms[i]` for its
// index i, or 0 for an index past `forms` and a unit the table lacks. False
// when the memory cannot be had; `map` is then as it was.
bool build_encoder_map(STR_EncoderMap*& map, std::span<const char16_t> table,
                       std::span<const std::uint64_t> forms);

// The units of one text (and a few more that its escapes stand for) with the
// lowest index of a table that holds each, filled by one scan of the table
// from index 0, which stops once every unit is found. Units below U+0100,
// the bulk of most game texts, sit in a direct array of 256 slots; the
// others in an open-addressing hash sized for the text's units of that kind.
// A text with up to 683 of those (repeats counted) keeps the hash inside the
// object (8 KB), so a short entry costs no allocation.
class TextIndex {
public:
    TextIndex() = default;
    TextIndex(const TextIndex&) = delete;  // `slots_` may point into the object
    TextIndex& operator=(const TextIndex&) = delete;

    // Builds the map for every unit of `text` and of `also`. False when the
    // slots of a long text cannot be had.
    bool build(std::span<const char16_t> table, std::span<const char16_t> text,
               std::span<const char16_t> also);

    // The lowest index of the table that holds `unit`, or kNoCodeIndex when
    // the table lacks it (or it was not among the units the map was built for).
    // Inline, as the encoder asks once for every character.
    std::uint32_t lookup(char16_t unit) const {
        if (unit < kDirectUnits) return direct_[unit];
        const Slot& slot = slots_[slot_of(unit)];
        return slot.key == 0 ? kNoCodeIndex : slot.index;
    }

private:
    struct Slot {
        std::uint32_t key;    // the unit + 1; 0 for a free slot
        std::uint32_t index;  // its lowest index, or kNoCodeIndex
    };
    static constexpr std::size_t kDirectUnits = 256;
    static constexpr unsigned kInlineBits = 10;  // 1,024 slots: up to 683 units

    // The hash gets about three slots for every two units it must hold, up
    // to 2^17 slots; as no more than 65,536 distinct units exist, about a
    // third of it or more stays free and every probe ends at a free slot.
    // The slot of `unit` in a hash of 2^`bits` `slots`: its own, or the free
    // one where it would go. Static, so that a loop that stores into slots
    // keeps the hash's address and size in registers.
    static std::size_t probe(const Slot* slots, unsigned bits, char16_t unit) {
        const std::size_t mask = (std::size_t{1} << bits) - 1;
        const std::uint32_t key = std::uint32_t{unit} + 1;
        // Fibonacci hashing: the top bits of the product spread neighbouring
        // units (one script's letters) over the whole hash.
        std::size_t at = (std::uint32_t{unit} * 2654435769u) >> (32 - bits);
        while (slots[at].key != 0 && slots[at].key != key) at = (at + 1) & mask;
        return at;
    }
    std::size_t slot_of(char16_t unit) const { return probe(slots_, bits_, unit); }

    std::array<std::uint32_t, kDirectUnits> direct_;
    std::array<Slot, std::size_t{1} << kInlineBits> inline_slots_;
    MemHolder<Slot> heap_slots_;
    Slot* slots_ = nullptr;
    unsigned bits_ = 0;
};

}  // namespace lexcrib
