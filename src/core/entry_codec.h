// SPDX-License-Identifier: MIT
// entry_codec: what the files of strmaker share behind its public header:
// the entry chunk format, read by the decoder (strmaker_decode.cpp) and
// written by the encoder (strmaker_encode.cpp), and the container's ways to
// grow its data block in place (strmaker.cpp), by which the encoder writes an
// entry straight where it belongs. Nothing outside those files includes it.
//
// Entry chunk format. An entry is a sequence of chunks read from its first
// byte; every chunk header stands at a multiple of 4 counted from that first
// byte. A header is one little-endian 32-bit word W:
//
//   bits 0-7   type: 0 end, 1 text, 2 parameter; anything else is invalid
//   bits 8-31  size (0 to 16,777,215)
//
//   type 1  text       size = payload bytes; the payload follows, then zero
//                      padding up to the next multiple of 4 (skipped unread)
//   type 2  parameter  size = parameter number - 1; nothing follows
//   type 0  end        size must be 0; the entry ends, anything after it is
//                      ignored
//
// A payload is a run of code indices, each zero or more escape bytes 0xFF
// (254 each) followed by one completing byte 0x00-0xFE:
// index = 254 * escapes + byte. Escapes at the end of a payload yield nothing.
// An index at or beyond the table's length stands for U+005F.
//
// The decoder turns the chunks into escaped entry text (text/escapes.h), the
// encoder turns such text back into chunks.
#pragma once

#include <cstdint>
#include <span>

#include "core/strmaker.h"
#include "text/escapes.h"

namespace lexcrib::codec {

// A chunk header word: the type in its low 8 bits, the size above them.
constexpr std::uint32_t chunk_type(std::uint32_t header) { return header & 0xFFu; }
constexpr std::uint32_t chunk_size(std::uint32_t header) { return header >> 8; }
inline constexpr std::uint32_t kChunkEnd = 0;
inline constexpr std::uint32_t kChunkText = 1;
inline constexpr std::uint32_t kChunkParameter = 2;
inline constexpr std::uint32_t kMaxChunkSize = 0xFFFFFF;
static_assert(kMaxChunkSize == escapes::kParameterMask);
inline constexpr std::uint8_t kIndexEscape = 0xFF;
inline constexpr std::uint32_t kIndexEscapeStep = 254;
// The longest text or entry whose length is still a signed 32-bit number.
inline constexpr std::uint64_t kMaxLength = INT32_MAX;

constexpr std::uint64_t align4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// `length` units at `units` as a span; empty for a null pointer or a length
// of 0 or less.
inline std::span<const char16_t> units_span(const char16_t* units, std::int32_t length) {
    if (units == nullptr || length <= 0) return {};
    return {units, static_cast<std::size_t>(length)};
}

// Builds the decoder's table of what each payload byte yields at each escape
// level of `table` (STR_Maker::mb2uni_decoded) into `rows`, replacing what
// it held. False, with `rows` unchanged, when memory runs out.
bool build_decoded_bytes(STR_DecodedByte*& rows, std::span<const char16_t> table);

// ---- The container's data block, for entries encoded in place.

// The most bytes the data block may hold once the container has `entries`
// entries: past 2 GiB the file's offsets would no longer fit the signed 32-bit
// fields. 0 when not even the offset table fits.
std::uint64_t data_block_room(std::uint64_t entries);
// Test hook: new STR files may take at most `bytes` bytes instead of
// 2,147,483,647, so that a small table meets the limit; 0 restores it.
void set_most_str_file_size(std::int64_t bytes);
// The bytes before the data block in the file of a container of `entries`
// entries: the header and the offsets.
std::uint64_t header_and_offsets_size(std::uint64_t entries);
// Makes the data block hold at least `size` bytes, and at most `cap`. The
// room grows geometrically, so a long series of appends copies the block
// O(1) times per byte; the new bytes hold 0, as strmaker_set_dataalloc leaves
// them. False (the block unchanged) when `size` exceeds `cap` or memory runs
// out.
bool reserve_data(STR_Maker* maker, std::uint64_t size, std::uint64_t cap);
// Where the next entry starts in the data block.
inline std::uint64_t next_entry_start(const STR_Maker* maker) { return align4(maker->data_len); }
// Makes the `len` bytes that stand at next_entry_start() in the data block the
// next entry: zero bytes before and after them up to multiples of 4, and an
// offset slot. Returns 0, or -1 (nothing appended) when the file would grow
// past 2,147,483,647 bytes or memory runs out.
std::int16_t append_entry_in_place(STR_Maker* maker, std::uint64_t len);

// Reports a failed write of an STR file under flags bit 0, errno telling why.
void report_write_failure(std::int16_t flags);

}  // namespace lexcrib::codec
