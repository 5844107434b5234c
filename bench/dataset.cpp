// SPDX-License-Identifier: MIT
#include "dataset.h"

#include <vector>

namespace dataset {

namespace {

// The units the texts of Letters::missing are made of.
std::u16string private_use_units() {
    std::u16string units;
    // The end is excluded, so this gives 0x200 = 512 units, U+E000 to U+E1FF.
    for (char16_t u = 0xE000; u < 0xE200; ++u) units.push_back(u);
    return units;
}

}  // namespace

void for_each_entry(std::uint64_t count, std::uint64_t seed, Letters letters,
                    const std::function<void(std::uint64_t, const fixtures::GameEntry&)>& visit) {
    fixtures::GameTexts texts = letters == Letters::game
                                    ? fixtures::GameTexts(seed)
                                    : fixtures::GameTexts(seed, private_use_units());
    // All entries come from the one texts object, in index order, so entry i can't be made without
    // first making those before it.
    for (std::uint64_t i = 0; i < count; ++i) visit(i, texts.entry());
}

fixtures::Bytes str_file(std::uint32_t count, std::uint64_t seed, Letters letters,
                         std::u16string_view code_page) {
    const fixtures::EntryEncoder encoder(code_page);
    const std::uint32_t offsets_size = 4 * count;
    std::vector<std::int32_t> offsets;
    offsets.reserve(count);
    fixtures::Bytes block;
    // Visits run in index order and each pushes exactly one offset, absent or not, so offsets[i]
    // belongs to entry i.
    for_each_entry(count, seed, letters, [&](std::uint64_t, const fixtures::GameEntry& entry) {
        if (entry.absent) {
            // With 3 entries this is 11, just below 12, the lowest offset a stored entry can have.
            offsets.push_back(static_cast<std::int32_t>(offsets_size - 1));
            return;
        }
        // Taken before the chunks are appended, so it marks their start: with 3 entries the first
        // stored one gets 0 + 12.
        offsets.push_back(static_cast<std::int32_t>(block.size() + offsets_size));
        const fixtures::Bytes chunks = encoder.chunks(entry.pieces);
        block.insert(block.end(), chunks.begin(), chunks.end());
        while (block.size() % 4 != 0) block.push_back(0);
    });
    return fixtures::str_file_raw(kFileId, offsets, block);
}

std::u16string escaped(const fixtures::GameEntry& entry) {
    return fixtures::escaped_entry_text(entry.pieces);
}

}  // namespace dataset
