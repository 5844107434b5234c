// SPDX-License-Identifier: MIT
// strmaker: the container, STR_Maker, and the STR file it reads and writes.
//
// STR file, all integers 32-bit little-endian, n = entry count:
//
//   offset      size   contents
//   0           4      signature "BFST"
//   4           4      file_id (signed)
//   8           4      n
//   12          4 * n  offset table, one value per entry, in entry order
//   12 + 4 * n  rest   data block (at least 1 byte): the entries' bytes
//
// A stored offset counts from byte 12, the start of the offset table, so the
// first entry the tool writes has the stored offset 4 * n. In memory offsets
// count from the data block (stored - 4 * n); a negative one marks an absent
// entry, and the writer turns it back into the same stored value. An entry has
// no stored length: it runs to the next entry's offset when that is not
// smaller, else to the end of the data block. The tool writes every entry at a
// multiple of 4 followed by zero bytes up to the next multiple of 4; the reader
// demands none of that.
#include "core/strmaker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>

#include "core/entry_codec.h"
#include "core/lbfileio.h"
#include "platform/files.h"
#include "platform/memory.h"

using lexcrib::mem_free;
using lexcrib::reports;
using lexcrib::resize_array;
using lexcrib::set_array_size;
using lexcrib::store_le;
using namespace lexcrib::codec;  // what strmaker's files share

namespace {
constexpr std::uint8_t kStrMagic[4] = {'B', 'F', 'S', 'T'};
constexpr std::int64_t kStrHeaderSize = 12;
// Every offset and the file's length must stay a signed 32-bit number.
constexpr std::int64_t kMaxStrFileSize = INT32_MAX;
// The most bytes a new STR file may take: kMaxStrFileSize but in tests.
std::atomic<std::int64_t> most_str_file_size{kMaxStrFileSize};

// Slack the reader allocates beyond what the file holds: offset slots past
// the last entry, and zero bytes past the data block, so that code looking
// one element beyond either end reads an empty value, never foreign memory.
constexpr std::uint32_t kSpareOffsetsRead = 2;
constexpr std::uint32_t kSpareDataBytesRead = 16;
// An appended entry needs at most 3 zero bytes before it (aligning its start)
// and 3 after it (aligning its end).
constexpr std::uint64_t kEntryFillBytes = 6;
// The least the data block grows to when an entry does not fit: the entry
// and this much more, so that a few short entries in a row do not each grow
// it. The offsets grow to at least this many slots past those in use.
constexpr std::uint64_t kDataGrowthSlack = 32;
constexpr std::uint64_t kOffsetGrowthSlack = 4;

// Stored offsets count from the start of the offset table, in-memory ones
// from the start of the data block; between them lies the table of n
// offsets. The difference is taken modulo 2^32 and read as signed, so every
// stored value has an in-memory twin and back: the negative ones (stored
// values below 4 * n, or with the top bit set after the subtraction) mark
// absent entries, and the writer gives each the very value it was read from.
std::int32_t memory_offset(std::uint32_t stored, std::uint32_t count) {
    return static_cast<std::int32_t>(stored - 4 * count);
}
std::uint32_t stored_offset(std::int32_t in_memory, std::uint32_t count) {
    return static_cast<std::uint32_t>(in_memory) + 4 * count;
}
}  // namespace

std::int16_t strmaker_clear(STR_Maker* maker) {
    *maker = STR_Maker{};
    return 0;
}

std::int16_t strmaker_free(STR_Maker* maker) {
    mem_free(maker->offsets);
    mem_free(maker->data);
    mem_free(maker->mb2uni);
    mem_free(maker->uni2mb);
    mem_free(maker->uni_index);
    mem_free(maker->mb2uni_decoded);
    mem_free(maker);
    return 0;
}

void lexcrib::strmaker_empty(STR_Maker* maker) {
    std::fill(maker->offsets, maker->offsets + maker->offs_alloc, -1);
    if (maker->data != nullptr) std::memset(maker->data, 0, maker->data_alloc);
    std::memset(maker->magic, 0, sizeof maker->magic);
    maker->file_id = 0;
    maker->offs_count = 0;
    maker->data_len = 0;
    maker->file_size = 0;
}

std::int16_t strmaker_set_offsalloc(STR_Maker* maker, std::uint32_t slots) {
    return set_array_size(maker->offsets, maker->offs_alloc, slots, std::int32_t{-1}) ? 0 : -1;
}

std::int16_t strmaker_set_dataalloc(STR_Maker* maker, std::uint32_t bytes) {
    return set_array_size(maker->data, maker->data_alloc, bytes, std::uint8_t{0}) ? 0 : -1;
}

namespace lexcrib::codec {

std::uint64_t data_block_room(std::uint64_t entries) {
    const std::int64_t room = most_str_file_size.load(std::memory_order_relaxed) - kStrHeaderSize -
                              4 * static_cast<std::int64_t>(entries);
    return room > 0 ? static_cast<std::uint64_t>(room) : 0;
}

std::uint64_t header_and_offsets_size(std::uint64_t entries) { return kStrHeaderSize + 4 * entries; }

void set_most_str_file_size(std::int64_t bytes) {
    most_str_file_size.store(bytes > 0 && bytes < kMaxStrFileSize ? bytes : kMaxStrFileSize,
                             std::memory_order_relaxed);
}

bool reserve_data(STR_Maker* maker, std::uint64_t size, std::uint64_t cap) {
    if (size <= maker->data_alloc) return true;
    if (size > cap) return false;
    const std::uint64_t least = std::min(size + kDataGrowthSlack, cap);
    const std::uint64_t want = grown_capacity(maker->data_alloc, least, cap);
    if (want == 0 || want > UINT32_MAX) return false;
    return strmaker_set_dataalloc(maker, static_cast<std::uint32_t>(want)) == 0;
}

std::int16_t append_entry_in_place(STR_Maker* maker, std::uint64_t len) {
    const std::uint64_t start = next_entry_start(maker);
    const std::uint64_t end = align4(start + len);
    const std::uint64_t entries = std::uint64_t{maker->offs_count} + 1;
    if (end > data_block_room(entries) || !reserve_data(maker, end, kMaxStrFileSize)) return -1;
    if (entries > maker->offs_alloc) {
        const std::uint64_t want = grown_capacity(
            maker->offs_alloc, std::uint64_t{maker->offs_count} + kOffsetGrowthSlack, UINT32_MAX);
        if (want == 0 || strmaker_set_offsalloc(maker, static_cast<std::uint32_t>(want)) != 0) {
            return -1;
        }
    }
    std::memset(maker->data + maker->data_len, 0, start - maker->data_len);
    std::memset(maker->data + start + len, 0, end - start - len);
    maker->offsets[maker->offs_count] = static_cast<std::int32_t>(start);
    maker->offs_count += 1;
    maker->data_len = static_cast<std::uint32_t>(end);
    return 0;
}

void report_write_failure(std::int16_t flags) {
    if (reports(flags)) str_ferror("%s when writing STR file", lexcrib::errno_text());
}

}  // namespace lexcrib::codec

std::int16_t strmaker_add_entry(STR_Maker* maker, const std::uint8_t* bytes, std::int32_t len) {
    if (len < 0 || (len > 0 && bytes == nullptr)) return -1;
    const auto size = static_cast<std::uint64_t>(len);
    const std::uint64_t start = next_entry_start(maker);
    // An entry that would make the file unreadable is refused before the
    // block grows for it.
    if (align4(start + size) > data_block_room(std::uint64_t{maker->offs_count} + 1)) return -1;
    if (!reserve_data(maker, std::uint64_t{maker->data_len} + size + kEntryFillBytes,
                      kMaxStrFileSize)) {
        return -1;
    }
    if (len > 0) std::memcpy(maker->data + start, bytes, size);
    return append_entry_in_place(maker, size);
}

// An entry's extent never leaves the data block:
//   - an entry that starts beyond the end of the block has the negative size
//     (end of block - start), which the decoder reports as a structural error;
//   - an entry that starts inside the block but whose next offset lies beyond
//     it is cut at the end of the block.
std::int64_t lexcrib::entry_end(const STR_Maker& maker, std::uint32_t index,
                                std::int64_t block_len) {
    const std::int64_t start = maker.offsets[index];
    if (index + 1 < maker.offs_count) {
        const std::int64_t next = maker.offsets[index + 1];
        if (next >= start && next < block_len) return next;
    }
    return block_len;
}

std::int32_t lexcrib::entry_size(const STR_Maker& maker, std::uint32_t index,
                                 std::int64_t block_len) {
    if (index >= maker.offs_count) return 0;
    const std::int64_t start = maker.offsets[index];
    if (start < 0) return 0;
    if (start > block_len) return static_cast<std::int32_t>(block_len - start);
    return static_cast<std::int32_t>(entry_end(maker, index, block_len) - start);
}

std::int32_t strmaker_get_entry(const STR_Maker* maker, const std::uint8_t** entry,
                                std::uint32_t index, std::int16_t /*flags*/) {
    const std::int32_t size = lexcrib::entry_size(*maker, index, maker->data_len);
    const bool inside = index < maker->offs_count && maker->offsets[index] >= 0 && size >= 0;
    *entry = inside ? maker->data + maker->offsets[index] : nullptr;
    return size;
}

namespace {
// A read of the STR file came up short: at its end, or on an error.
void report_short_read(std::FILE* stream, std::int16_t flags) {
    if (reports(flags)) {
        str_ferror("%s when reading STR file",
                   std::feof(stream) ? "Sudden EOF" : lexcrib::errno_text());
    }
}
}  // namespace

std::int16_t lexcrib::strmaker_fread_offsets(STR_Maker* maker, std::FILE* stream, std::int16_t flags,
                                             std::uint32_t& block_len) {
    if (std::fread(maker->magic, 1, 4, stream) != 4 ||
        std::memcmp(maker->magic, kStrMagic, 4) != 0) {
        if (reports(flags)) str_ferror("File is not STR - bad magic value");
        return -1;
    }
    // The count is checked against the file's length before anything is sized
    // from it: a file cannot hold more offsets than it has bytes for.
    maker->file_size = file_length_opened(stream);
    maker->file_id = read_int32_le_file(stream);
    const std::int64_t count = read_int32_le_file(stream);
    const std::int64_t block_bytes = std::int64_t{maker->file_size} - kStrHeaderSize - 4 * count;
    if (maker->file_size < kStrHeaderSize || count < 0 || block_bytes <= 0) {
        if (reports(flags)) str_ferror("STR file too small");
        return -1;
    }
    if (strmaker_set_offsalloc(maker, static_cast<std::uint32_t>(count + kSpareOffsetsRead)) != 0) {
        if (reports(flags)) str_ferror("Cannot allocate memory for offsets array");
        return -1;
    }
    const auto entries = static_cast<std::uint32_t>(count);
    const std::span<std::int32_t> offsets(maker->offsets, entries);
    if (lexcrib::read_int32_le_values(stream, offsets) != entries) {
        report_short_read(stream, flags);
        return -1;
    }
    for (std::int32_t& offset : offsets) {
        offset = memory_offset(static_cast<std::uint32_t>(offset), entries);
    }
    maker->offs_count = entries;
    block_len = static_cast<std::uint32_t>(block_bytes);
    return 0;
}

std::int16_t lexcrib::strmaker_fread_block(STR_Maker* maker, std::FILE* stream,
                                           std::uint32_t block_len, std::int16_t flags) {
    // The block is read straight into fresh memory; only the spare bytes
    // past it are cleared, so that its pages are written once, by the read.
    const auto block_alloc = static_cast<std::uint32_t>(block_len + kSpareDataBytesRead);
    if (!resize_array(maker->data, block_alloc)) {
        if (reports(flags)) str_ferror("Can't malloc data block");
        return -1;
    }
    maker->data_alloc = block_alloc;
    maker->data_len = block_len;
    std::fill(maker->data + maker->data_len, maker->data + block_alloc, std::uint8_t{0});
    if (lexcrib::read_block(stream, {maker->data, maker->data_len}) != maker->data_len) {
        report_short_read(stream, flags);
        return -1;
    }
    return 0;
}

std::int16_t strmaker_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
    std::uint32_t block_len = 0;
    if (lexcrib::strmaker_fread_offsets(maker, stream, flags, block_len) != 0) return -1;
    return lexcrib::strmaker_fread_block(maker, stream, block_len, flags);
}

std::int16_t strmaker_fwrite(const STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
    (void)std::fwrite(kStrMagic, 1, 4, stream);  // a failure shows in ferror below
    write_int32_le_file(stream, maker->file_id);
    write_int32_le_file(stream, static_cast<std::int32_t>(maker->offs_count));
    // The offsets go out a block at a time, not a byte at a time.
    std::array<std::uint8_t, 4096> block{};
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < maker->offs_count; ++i) {
        store_le(std::span(block).subspan(used, 4),
                 stored_offset(maker->offsets[i], maker->offs_count));
        used += 4;
        if (used == block.size() || i + 1 == maker->offs_count) {
            (void)std::fwrite(block.data(), 1, used, stream);  // a short write shows in ferror
            used = 0;
        }
    }
    const bool written = maker->data_len == 0 ||
                         std::fwrite(maker->data, 1, maker->data_len, stream) == maker->data_len;
    // The header and offsets go through the stream's buffer; a failure among
    // them shows in its error state.
    if (!written || std::ferror(stream) != 0) {
        lexcrib::codec::report_write_failure(flags);
        return -1;
    }
    return 0;
}
