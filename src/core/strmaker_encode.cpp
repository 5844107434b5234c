// SPDX-License-Identifier: MIT
// strmaker_encode: escaped entry text, or the shown form in UTF-8, -> entry
// chunks (entry_codec.h), one entry at a time, through the encoder of
// entry_encoder.h: into a buffer of the entry's own or straight into the
// container's data block.
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "core/entry_codec.h"
#include "core/entry_encoder.h"
#include "core/strmaker.h"
#include "platform/memory.h"
#include "text/escapes.h"

namespace escapes = lexcrib::escapes;
using lexcrib::shows_progress;
using namespace lexcrib::codec;  // what strmaker's files share

std::int16_t str_data_encode_r(std::uint8_t** bytes, std::int32_t* bytes_len, const char16_t* table,
                               std::int32_t table_len, const char16_t* text,
                               std::int32_t text_len) {
    *bytes = nullptr;
    const std::span<const char16_t> units = units_span(text, text_len);
    const std::span<const char16_t> page = units_span(table, table_len);
    const std::size_t most_index_bytes = index_bytes(largest_code_index(page));
    lexcrib::TextIndex index;
    OwnEntryBlock block(most_index_bytes);
    if (!index.build(page, units, escapes::kEntryEscapeResults) ||
        !block.grow_exactly(units.size() + 8)) {
        str_error("Can't allocate memory to start encoding STR entry from Unicode");
        return -1;
    }
    EntryEncoder encoder(block, 0, index, most_index_bytes);
    switch (encoder.encode(units)) {
        case EncodeResult::done: break;
        case EncodeResult::no_room_characters:
            str_error("Can't allocate memory when encoding STR entry from Unicode");
            return -1;
        case EncodeResult::no_room_parameter:
            str_error("Can't allocate memory for parameter when encoding STR entry from Unicode");
            return -1;
        case EncodeResult::no_room_end:
            str_error("Can't allocate memory to end encoding STR entry from Unicode");
            return -1;
    }
    if (!block.grow_exactly(encoder.length())) {
        str_error("Can't allocate memory to end encoding STR entry from Unicode");
        return -1;
    }
    *bytes = block.release();
    *bytes_len = static_cast<std::int32_t>(encoder.length());
    return 0;
}

namespace {
// Encodes one entry through the container's `mb2uni` straight into its data
// block, by `encode` (a call of an EntryEncoder's encode or encode_shown),
// and makes it the next entry; both forms of entry text come this way.
// Running out of room in the data block is the container's failure ("Error
// on adding STR_Maker entry"), not the encoder's.
template <class Encode>
std::int16_t add_encoded_entry(STR_Maker* maker, std::int16_t flags, Encode encode) {
    if (!has_container_map(maker, flags)) return -1;
    const std::size_t most_index_bytes = most_index_bytes_of(*maker);
    DataBlock block(maker, most_index_bytes);
    EntryEncoder encoder(block, next_entry_start(maker), maker->uni_index, most_index_bytes);
    if (encode(encoder) != EncodeResult::done ||
        append_entry_in_place(maker, encoder.length()) != 0) {
        report_add_failure(flags);
        return -1;
    }
    if (shows_progress(flags)) std::printf("Unicode entry added\n");
    return 0;
}

}  // namespace

std::int16_t strmaker_add_unicode_entry(STR_Maker* maker, const char16_t* text,
                                        std::int16_t flags) {
    return add_encoded_entry(maker, flags,
                             [&](auto& encoder) { return encoder.encode(text_units(text)); });
}

std::int16_t lexcrib::add_shown_entry(STR_Maker* maker, std::string_view shown,
                                      bool* in_code_page) {
    const std::size_t end = shown.find('\0');
    bool lacked = true;
    const std::int16_t status = add_encoded_entry(maker, 0, [&](auto& encoder) {
        const EncodeResult result = encoder.encode_shown(shown.substr(0, end));
        lacked = encoder.lacked_character();
        return result;
    });
    if (in_code_page != nullptr) *in_code_page = status == 0 && end == shown.npos && !lacked;
    return status;
}
