// SPDX-License-Identifier: MIT
// strmaker: the STR container, the code page tables, the entry codec and the
// failure-message channel.
#include "core/strmaker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/lbfileio.h"
#include "core/unitext.h"
#include "fast/codeindex.h"
#include "fast/threads.h"
#include "text/escapes.h"
#include "text/utf8.h"
#include "text/wordscan.h"

namespace escapes = lexcrib::escapes;
using lexcrib::le_at;
using lexcrib::mem_free;
using lexcrib::MemHolder;
using lexcrib::reports;
using lexcrib::resize_array;
using lexcrib::set_array_size;
using lexcrib::shows_progress;
using lexcrib::store_le;

// ===========================================================================
// Failure messages
// ===========================================================================

namespace {
// The most recent formatted message. A longer one is formatted into a block
// of its own length, so it is not cut short; only when even that block
// cannot be had is the first part printed.
char errmessage[256];
}  // namespace

int str_error(const char* text) {
    std::printf("STR Support: %s\n", text);
    return 1;
}

// A printf-style variadic function is this channel's interface; the format
// attribute in the header lets the compiler check every call.
std::int16_t str_ferror(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(errmessage, sizeof errmessage, format, args);
    va_end(args);
    if (needed >= static_cast<int>(sizeof errmessage)) {
        const auto size = static_cast<std::size_t>(needed) + 1;
        MemHolder<char> whole(static_cast<char*>(lexcrib::mem_resize(nullptr, size)));
        if (whole) {
            (void)std::vsnprintf(whole.get(), size, format, again);  // fits: sized by the first
            va_end(again);
            return static_cast<std::int16_t>(str_error(whole.get()));
        }
    }
    va_end(again);
    return static_cast<std::int16_t>(str_error(errmessage));
}

namespace {

std::uint64_t align4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// `length` units at `units` as a span; empty for a null pointer or a length
// of 0 or less.
std::span<const char16_t> units_span(const char16_t* units, std::int32_t length) {
    if (units == nullptr || length <= 0) return {};
    return {units, static_cast<std::size_t>(length)};
}

}  // namespace

// ===========================================================================
// The container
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
// ===========================================================================

namespace {
constexpr std::uint8_t kStrMagic[4] = {'B', 'F', 'S', 'T'};
constexpr std::int64_t kStrHeaderSize = 12;
// Every offset and the file's length must stay a signed 32-bit number.
constexpr std::int64_t kMaxStrFileSize = INT32_MAX;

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

namespace {

// The most bytes the data block may hold once the container has `entries`
// entries: past 2 GiB the file's offsets would no longer fit the signed 32-bit
// fields. 0 when not even the offset table fits.
std::uint64_t data_block_room(std::uint64_t entries) {
    const std::int64_t room =
        kMaxStrFileSize - kStrHeaderSize - 4 * static_cast<std::int64_t>(entries);
    return room > 0 ? static_cast<std::uint64_t>(room) : 0;
}

// Makes the data block hold at least `size` bytes, and at most `cap`. The
// room grows geometrically, so a long series of appends copies the block
// O(1) times per byte; the new bytes hold 0, as strmaker_set_dataalloc leaves
// them. False (the block unchanged) when `size` exceeds `cap` or memory runs
// out.
bool reserve_data(STR_Maker* maker, std::uint64_t size, std::uint64_t cap) {
    if (size <= maker->data_alloc) return true;
    if (size > cap) return false;
    const std::uint64_t least = std::min(size + kDataGrowthSlack, cap);
    const std::uint64_t want = lexcrib::grown_capacity(maker->data_alloc, least, cap);
    if (want == 0 || want > UINT32_MAX) return false;
    return strmaker_set_dataalloc(maker, static_cast<std::uint32_t>(want)) == 0;
}

// Where the next entry starts in the data block.
std::uint64_t next_entry_start(const STR_Maker* maker) { return align4(maker->data_len); }

// Makes the `len` bytes that stand at next_entry_start() in the data block the
// next entry: zero bytes before and after them up to multiples of 4, and an
// offset slot. Returns 0, or -1 (nothing appended) when the file would grow
// past 2,147,483,647 bytes or memory runs out.
std::int16_t append_entry_in_place(STR_Maker* maker, std::uint64_t len) {
    const std::uint64_t start = next_entry_start(maker);
    const std::uint64_t end = align4(start + len);
    const std::uint64_t entries = std::uint64_t{maker->offs_count} + 1;
    if (end > data_block_room(entries) || !reserve_data(maker, end, kMaxStrFileSize)) return -1;
    if (entries > maker->offs_alloc) {
        const std::uint64_t want = lexcrib::grown_capacity(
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

}  // namespace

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
std::int32_t strmaker_get_entry(const STR_Maker* maker, const std::uint8_t** entry,
                                std::uint32_t index, std::int16_t /*flags*/) {
    *entry = nullptr;
    if (index >= maker->offs_count) return 0;
    const std::int64_t start = maker->offsets[index];
    if (start < 0) return 0;
    const std::int64_t block_end = maker->data_len;
    if (start > block_end) return static_cast<std::int32_t>(block_end - start);
    std::int64_t end = block_end;
    if (index + 1 < maker->offs_count) {
        const std::int64_t next = maker->offsets[index + 1];
        if (next >= start && next < block_end) end = next;
    }
    *entry = maker->data + start;
    return static_cast<std::int32_t>(end - start);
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

std::int16_t strmaker_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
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
    const std::int64_t block_len = std::int64_t{maker->file_size} - kStrHeaderSize - 4 * count;
    if (maker->file_size < kStrHeaderSize || count < 0 || block_len <= 0) {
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
    // The block is read straight into fresh memory; only the spare bytes
    // past it are cleared, so that its pages are written once, by the read.
    const auto block_alloc = static_cast<std::uint32_t>(block_len + kSpareDataBytesRead);
    if (!resize_array(maker->data, block_alloc)) {
        if (reports(flags)) str_ferror("Can't malloc data block");
        return -1;
    }
    maker->data_alloc = block_alloc;
    maker->data_len = static_cast<std::uint32_t>(block_len);
    std::fill(maker->data + maker->data_len, maker->data + block_alloc, std::uint8_t{0});
    if (lexcrib::read_block(stream, {maker->data, maker->data_len}) != maker->data_len) {
        report_short_read(stream, flags);
        return -1;
    }
    return 0;
}

std::int16_t strmaker_fwrite(const STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
    (void)std::fwrite(kStrMagic, 1, 4, stream);  // a failure shows in ferror below
    write_int32_le_file(stream, maker->file_id);
    write_int32_le_file(stream, static_cast<std::int32_t>(maker->offs_count));
    // The offsets go out a block at a time, not a byte at a time.
    std::array<std::uint8_t, 4096> block{};
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < maker->offs_count; ++i) {
        store_le(std::span(block).subspan(used, 4), stored_offset(maker->offsets[i], maker->offs_count));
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
        if (reports(flags)) str_ferror("%s when writing STR file", lexcrib::errno_text());
        return -1;
    }
    return 0;
}

// ===========================================================================
// Code page tables
//
// "MBToUni.dat" (Mb2Uni) and its reverse twin (Uni2Mb), little-endian:
//
//   offset  size        contents
//   0       4           signature "BFMU" (Mb2Uni) or "BFUM" (Uni2Mb)
//   4       2           a 16-bit field, read past and not used
//   6       length - 6  the table: one 16-bit unit per code index, index 0 first
//
// The whole file is 8 to 65538 bytes long, so the table holds 1 to 32766
// units; an odd last byte belongs to no unit.
// ===========================================================================

namespace {

// The two table files differ only in their signature and in the name their
// messages give them.
struct CodeTableKind {
    const char* magic;
    const char* name;
};

constexpr CodeTableKind kMb2Uni{"BFMU", "Mb2Uni"};
constexpr CodeTableKind kUni2Mb{"BFUM", "Uni2Mb"};

// The signature and the 16-bit field before the first unit.
constexpr std::int32_t kCodeTableHeaderSize = 6;
constexpr std::int32_t kCodeTableMinFile = 8;
constexpr std::int32_t kCodeTableMaxFile = 65538;

std::int16_t read_code_table(std::FILE* stream, std::int16_t flags, const CodeTableKind& kind,
                             char16_t*& units, std::int32_t& units_len) {
    std::uint8_t magic[4] = {};
    if (std::fread(magic, 1, 4, stream) != 4 || std::memcmp(magic, kind.magic, 4) != 0) {
        if (reports(flags)) str_ferror("File is not %s - bad magic value", kind.name);
        return -1;
    }
    read_int16_le_file(stream);
    const std::int32_t length = file_length_opened(stream);
    if (length < kCodeTableMinFile || length > kCodeTableMaxFile) {
        if (reports(flags)) str_ferror("Bad %s file - wrong size", kind.name);
        return -1;
    }
    const auto table_bytes = static_cast<std::size_t>(length - kCodeTableHeaderSize);
    // One unit more when the length is odd, so the stray byte has a place.
    if (!resize_array(units, (table_bytes + 1) / 2)) {
        if (reports(flags)) str_ferror("Can't malloc codepage conversion array");
        return -1;
    }
    std::memset(units, 0, table_bytes);
    const std::size_t got = std::fread(units, 1, table_bytes, stream);
    units_len = static_cast<std::int32_t>(table_bytes / 2);
    lexcrib::units_from_le_bytes(units, static_cast<std::size_t>(units_len));
    if (got != table_bytes) {
        if (reports(flags)) {
            str_ferror("%s when reading %s file", lexcrib::errno_text(), kind.name);
        }
        return -1;
    }
    return 0;
}

// The decoder's table of what each payload byte yields (see the entry
// decoder below).
bool build_decoded_bytes(STR_DecodedByte*& rows, std::span<const char16_t> table);

}  // namespace

std::int16_t str_mb2uni_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
    // Both maps are made from the table: neither may outlive it.
    mem_free(maker->mb2uni_decoded);
    maker->mb2uni_decoded = nullptr;
    mem_free(maker->uni_index);
    maker->uni_index = nullptr;
    if (read_code_table(stream, flags, kMb2Uni, maker->mb2uni, maker->mb2uni_len) != 0) return -1;
    if (!build_decoded_bytes(maker->mb2uni_decoded, units_span(maker->mb2uni, maker->mb2uni_len))) {
        if (reports(flags)) str_ferror("Can't malloc codepage conversion array");
        return -1;
    }
    return 0;
}

std::int16_t str_uni2mb_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
    return read_code_table(stream, flags, kUni2Mb, maker->uni2mb, maker->uni2mb_len);
}

const char* filename_from_path(const char* path) {
    if (path == nullptr) return nullptr;
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// ===========================================================================
// Entry chunk format
//
// An entry is a sequence of chunks read from its first byte; every chunk
// header stands at a multiple of 4 counted from that first byte. A header is
// one little-endian 32-bit word W:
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
// Escaped entry text, the form every entry has in memory: backslash, line
// feed and tab are written as backslash + backslash, n or t; a percent sign as
// two percent signs; a parameter as a percent sign and its number in decimal;
// every other unit (carriage return included) as itself.
// ===========================================================================

namespace {

// A chunk header word: the type in its low 8 bits, the size above them.
constexpr std::uint32_t chunk_type(std::uint32_t header) { return header & 0xFFu; }
constexpr std::uint32_t chunk_size(std::uint32_t header) { return header >> 8; }
constexpr std::uint32_t kChunkEnd = 0;
constexpr std::uint32_t kChunkText = 1;
constexpr std::uint32_t kChunkParameter = 2;
constexpr std::uint32_t kMaxChunkSize = 0xFFFFFF;
constexpr std::uint8_t kIndexEscape = 0xFF;
constexpr std::uint32_t kIndexEscapeStep = 254;
constexpr std::uint32_t kMissingCharacterIndex = 95;
// What an index at or past the end of the table stands for.
constexpr char16_t kPastTableUnit = u'_';
// Percent sign and up to eight digits.
constexpr std::size_t kParameterUnits = 9;
// The longest text or entry whose length is still a signed 32-bit number.
constexpr std::uint64_t kMaxLength = INT32_MAX;

static_assert(kMaxChunkSize == escapes::kParameterMask);

}  // namespace

// Both units of the escaped form are always stored, the second one 0 for a
// character written as itself, so that a decoder writes them without a
// branch on the byte and moves on by `advance`: 0 for an escape byte, else 1
// or 2.
struct STR_DecodedByte {
    char16_t units[2];
    std::uint16_t advance;
};

namespace {

using DecodedByte = STR_DecodedByte;

// The unit that `byte` completes after `level` escape bytes, or U+005F for
// an index past the table (meaningless for the escape byte itself).
char16_t unit_of(std::span<const char16_t> table, std::uint64_t level, std::uint8_t byte) {
    const std::uint64_t index = kIndexEscapeStep * level + byte;
    return index < table.size() ? table[index] : kPastTableUnit;
}

// What `byte` yields after `level` escape bytes: the rule of the payload
// format above, in one place. Mixed text makes every per-byte test (escape
// byte or not, escaped unit or not) hard to predict, so none is a branch.
DecodedByte decoded_byte(std::span<const char16_t> table, std::uint64_t level, std::uint8_t byte) {
    const bool completes = byte != kIndexEscape;
    const escapes::EscapedForm form = escapes::escaped_form(unit_of(table, level, byte));
    return {{form.first, form.second},
            static_cast<std::uint16_t>(completes ? 1u + (form.second != 0) : 0u)};
}

// A decoding table holds one row of 256 bytes per escape level, up to the
// first level at which every index lies past the table: there every byte
// yields U+005F, and so it does at every deeper level, which reads that row.
constexpr std::size_t kRowBytes = 256;
std::size_t last_decoded_level(std::size_t table_len) {
    return (table_len + kIndexEscapeStep - 1) / kIndexEscapeStep;
}

// The escape level of the byte after `byte`, at `level` of a table whose
// deepest row is `last_level`. It is worked out from the byte rather than
// kept in the table: the decoder's next lookup then waits for a compare, not
// for the load of this byte's cell.
constexpr std::size_t next_escape_level(std::size_t level, std::uint8_t byte, std::size_t last_level) {
    const std::size_t deeper = std::min(level + 1, last_level);
    return byte == kIndexEscape ? deeper : 0;
}
std::size_t decoded_table_size(std::size_t table_len) {
    return (last_decoded_level(table_len) + 1) * kRowBytes;
}

// Builds the decoding table of `table` into `rows`, replacing what it held.
// False, with `rows` unchanged, when memory runs out.
bool build_decoded_bytes(STR_DecodedByte*& rows, std::span<const char16_t> table) {
    const std::size_t levels = last_decoded_level(table.size()) + 1;
    if (!resize_array(rows, decoded_table_size(table.size()))) return false;
    for (std::size_t level = 0; level < levels; ++level) {
        for (std::size_t byte = 0; byte < kRowBytes; ++byte) {
            rows[level * kRowBytes + byte] =
                decoded_byte(table, level, static_cast<std::uint8_t>(byte));
        }
    }
    return true;
}

// The two ways of telling what a byte yields: looked up in a container's
// decoding table, or worked out for each byte when the decoder is handed a
// bare code page table (building a table would then cost more than most
// entries do).
struct TableDecoding {
    const DecodedByte* rows;  // decoded_table_size(table_len) cells
    std::size_t last_level;   // last_decoded_level(table_len)

    DecodedByte operator()(std::size_t level, std::uint8_t byte) const {
        return rows[level * kRowBytes + byte];
    }
    std::size_t next_level(std::size_t level, std::uint8_t byte) const {
        return next_escape_level(level, byte, last_level);
    }
};

struct WorkedOutDecoding {
    std::span<const char16_t> table;

    DecodedByte operator()(std::size_t level, std::uint8_t byte) const {
        return decoded_byte(table, level, byte);
    }
    // Counted here: a payload's escape bytes may outrun any table.
    static std::size_t next_level(std::size_t level, std::uint8_t byte) {
        return byte == kIndexEscape ? level + 1 : 0;
    }
};

// The escaped characters of one payload and a terminator; `out` holds at least
// two units per payload byte plus one. The escape level is the only state
// carried from one byte to the next, so the loop is a lookup, two stores and
// an add per byte.
template <class Decoding>
std::size_t decode_payload(std::span<char16_t> out, const Decoding& decoding,
                           std::span<const std::uint8_t> payload) {
    char16_t* next = out.data();
    std::size_t level = 0;
    for (const std::uint8_t byte : payload) {
        const DecodedByte decoded = decoding(level, byte);
        next[0] = decoded.units[0];
        next[1] = decoded.units[1];
        next += decoded.advance;
        level = decoding.next_level(level, byte);
    }
    *next = u'\0';
    return static_cast<std::size_t>(next - out.data());
}

// The growing output of the decoder: `length` units and a terminator.
struct DecodedText {
    MemHolder<char16_t> units;
    std::size_t capacity = 0;
    std::size_t length = 0;

    bool reserve(std::uint64_t more) {
        const std::uint64_t needed = length + more;
        if (needed <= capacity) return true;
        const std::uint64_t want = lexcrib::grown_capacity(capacity, needed, kMaxLength + 1);
        if (want == 0 || !lexcrib::resize_held(units, want)) return false;
        capacity = static_cast<std::size_t>(want);
        return true;
    }
    void terminate() { units.get()[length] = u'\0'; }
    std::span<char16_t> rest() { return {units.get() + length, capacity - length}; }
};

// Appends a percent sign and `number` in decimal (at most eight digits).
void put_parameter(DecodedText& text, std::uint32_t number) {
    char16_t* const out = text.rest().data();
    text.length += static_cast<std::size_t>(escapes::put_parameter(out, number) - out);
}

}  // namespace

std::int32_t str_data_strchunk_decode(char16_t* out, const char16_t* table, std::int32_t table_len,
                                      const std::uint8_t* payload, std::int32_t payload_len) {
    if (table == nullptr) {
        *out = u'\0';
        return -1;
    }
    const std::size_t bytes = payload_len > 0 ? static_cast<std::size_t>(payload_len) : 0;
    return static_cast<std::int32_t>(decode_payload(
        {out, 2 * bytes + 1}, WorkedOutDecoding{units_span(table, table_len)}, {payload, bytes}));
}

namespace {

// What reading one chunk left the decoder with.
enum class ChunkResult { next, end, fault, no_memory };

// One pass over an entry's chunks, a method per chunk type; `pos` is the
// position after the chunk header being handled. What the chunks yield goes
// to a sink, which has
//   bool text(std::span<const std::uint8_t> payload)   false: out of memory
//   bool parameter(std::uint32_t number)               false: out of memory
//   void terminate()                                   after every chunk
// A fault is reported only when `reports` is set.
template <class Sink>
struct ChunkDecoder {
    std::span<const std::uint8_t> bytes;
    Sink& sink;
    bool reports = true;
    std::size_t pos = 0;

    ChunkResult text_chunk(std::uint32_t payload_size) {
        if (payload_size > bytes.size() - pos) {
            if (reports) str_error("Entry length exceeds file size");
            return ChunkResult::fault;
        }
        if (payload_size == 0) return ChunkResult::next;
        if (!sink.text(bytes.subspan(pos, payload_size))) return ChunkResult::no_memory;
        pos += payload_size;
        return ChunkResult::next;
    }

    ChunkResult parameter_chunk(std::uint32_t stored) {
        return sink.parameter(escapes::parameter_number(stored)) ? ChunkResult::next
                                                                  : ChunkResult::no_memory;
    }

    ChunkResult end_chunk(std::uint32_t size) const {
        if (size == 0) return ChunkResult::end;
        if (reports) str_error("Entry end chunk has nonzero size");
        return ChunkResult::fault;
    }

    // Reads chunks up to the end chunk or the first fault.
    ChunkResult run(std::int32_t entry_size) {
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        for (;;) {
            const std::optional<std::uint32_t> header = le_at(bytes, pos, 4);
            if (!header) {
                if (reports) {
                    str_error("Data too short for next chunk header");
                    str_ferror("Last type %d, size %d, total %d", static_cast<int>(type),
                               static_cast<int>(size), entry_size);
                }
                return ChunkResult::fault;
            }
            pos += 4;
            type = chunk_type(*header);
            size = chunk_size(*header);
            ChunkResult result = ChunkResult::fault;
            switch (type) {
                case kChunkText: result = text_chunk(size); break;
                case kChunkParameter: result = parameter_chunk(size); break;
                case kChunkEnd: result = end_chunk(size); break;
                default:
                    if (reports) str_ferror("Bad STR chunk type %02x", static_cast<unsigned>(type));
                    break;
            }
            if (result != ChunkResult::no_memory) sink.terminate();
            if (result != ChunkResult::next) return result;
            pos = static_cast<std::size_t>(align4(pos));
        }
    }
};

// The sink of the entry decoder: escaped entry text in a growing buffer.
template <class Decoding>
struct EscapedTextSink {
    const Decoding* decoding;  // null: text chunks yield nothing
    DecodedText out;

    bool text(std::span<const std::uint8_t> payload) {
        if (!out.reserve(2 * std::uint64_t{payload.size()} + 1)) return false;
        if (decoding != nullptr) out.length += decode_payload(out.rest(), *decoding, payload);
        return true;
    }
    bool parameter(std::uint32_t number) {
        if (!out.reserve(kParameterUnits + 1)) return false;
        put_parameter(out, number);
        return true;
    }
    void terminate() { out.terminate(); }
};

// The most units the chunks of `bytes` can decode to, terminator included:
// two a payload byte and kParameterUnits a parameter, up to the end chunk or
// the first chunk the decoder refuses. Only the headers are read. An entry
// followed by an absent one runs on to the end of the data block, so its
// size alone would ask for room for the whole rest of the block.
std::uint64_t most_decoded_units(std::span<const std::uint8_t> bytes) {
    std::uint64_t units = 1;
    std::size_t pos = 0;
    while (const std::optional<std::uint32_t> header = le_at(bytes, pos, 4)) {
        pos += 4;
        const std::uint32_t size = chunk_size(*header);
        switch (chunk_type(*header)) {
            case kChunkText:
                if (size > bytes.size() - pos) return units;
                units += 2 * std::uint64_t{size};
                pos += size;
                break;
            case kChunkParameter: units += kParameterUnits; break;
            default: return units;
        }
        pos = static_cast<std::size_t>(align4(pos));
    }
    return units;
}

// str_data_decode through `decoding` (null: text chunks yield nothing); with
// `reports` false it says nothing of a fault or a failed allocation.
template <class Decoding>
std::int16_t decode_entry(char16_t** text, std::int32_t* text_len, const Decoding* decoding,
                          const std::uint8_t* entry, std::int32_t entry_size, bool reports = true) {
    *text = nullptr;
    const std::size_t size = entry_size > 0 ? static_cast<std::size_t>(entry_size) : 0;
    EscapedTextSink<Decoding> sink{decoding, {}};
    ChunkDecoder<EscapedTextSink<Decoding>> decoder{{entry, size}, sink, reports};
    const std::uint64_t first_size =
        std::min(2 * std::uint64_t{size} + 1, most_decoded_units(decoder.bytes));
    DecodedText& out = sink.out;
    if (!out.reserve(first_size)) {
        if (reports) str_error("Can't allocate memory to start decoding STR entry to Unicode");
        return -1;
    }
    out.terminate();
    switch (decoder.run(entry_size)) {
        case ChunkResult::end: break;
        case ChunkResult::fault:
            // A structural fault leaves the caller the text of the chunks before it.
            *text = out.units.release();
            return -1;
        default:
            if (reports) str_error("Can't allocate memory when decoding STR chunk to Unicode");
            return -1;
    }
    if (!lexcrib::resize_held(out.units, std::uint64_t{out.length} + 1)) {
        if (reports) {
            str_error("Can't allocate memory to end decoding STR entry to Unicode");
            str_ferror("wanted %d bytes", static_cast<int>((out.length + 1) * 2));
        }
        return -1;
    }
    *text = out.units.release();
    *text_len = static_cast<std::int32_t>(out.length);
    return 0;
}

// str_data_decode, saying nothing when `reports` is false.
std::int16_t decode_with_page(char16_t** text, std::int32_t* text_len, const char16_t* table,
                              std::int32_t table_len, const std::uint8_t* entry,
                              std::int32_t entry_size, bool reports) {
    const WorkedOutDecoding decoding{units_span(table, table_len)};
    return decode_entry(text, text_len, table != nullptr ? &decoding : nullptr, entry, entry_size,
                        reports);
}

}  // namespace

std::int16_t str_data_decode(char16_t** text, std::int32_t* text_len, const char16_t* table,
                             std::int32_t table_len, const std::uint8_t* entry,
                             std::int32_t entry_size) {
    return decode_with_page(text, text_len, table, table_len, entry, entry_size, true);
}

namespace {

// strmaker_get_unicode_entry, saying nothing when `reporting` is false.
std::int32_t unicode_entry(const STR_Maker* maker, char16_t** text, std::uint32_t index,
                           std::int16_t flags, bool reporting) {
    *text = nullptr;
    const std::uint8_t* entry = nullptr;
    const std::int16_t entry_flags = reporting ? flags : std::int16_t{0};
    const std::int32_t size = strmaker_get_entry(maker, &entry, index, entry_flags);
    if (reporting && shows_progress(flags)) std::printf("Got entry, size %d\n", size);
    if (size > 0) {
        std::int32_t length = 0;
        std::int16_t status = 0;
        if (maker->mb2uni_decoded != nullptr) {
            const auto table_len = static_cast<std::size_t>(maker->mb2uni_len);
            const TableDecoding decoding{maker->mb2uni_decoded, last_decoded_level(table_len)};
            status = decode_entry(text, &length, &decoding, entry, size, reporting);
        } else {
            status = decode_with_page(text, &length, maker->mb2uni, maker->mb2uni_len, entry, size,
                                      reporting);
        }
        return status == 0 ? length : -1;
    }
    char16_t* empty = nullptr;
    if (resize_array(empty, 1)) {
        *empty = u'\0';
        *text = empty;
    }
    if (size < 0) {
        if (reporting && reports(flags)) str_error("Error in STR structure");
        return -1;
    }
    return 0;
}

}  // namespace

std::int32_t strmaker_get_unicode_entry(const STR_Maker* maker, char16_t** text,
                                        std::uint32_t index, std::int16_t flags) {
    return unicode_entry(maker, text, index, flags, true);
}

std::int32_t lexcrib::decode_entry_quietly(const STR_Maker* maker, char16_t** text,
                                           std::uint32_t index) {
    return unicode_entry(maker, text, index, 0, false);
}


// ---------------------------------------------------------------------------
// The shown form in UTF-8 (see strmaker.h), with the decoder's chunk walk and a
// table of its own: each cell holds a byte's shown form, up to three bytes,
// stored as four so that the loop copies a cell without a branch and moves on
// by `advance`, as decode_payload does.
// ---------------------------------------------------------------------------

namespace {

// The shown form of one unit in UTF-8: the escapes of escaped entry text
// undone (a percent sign stays doubled); a surrogate, which UTF-8 cannot
// carry on its own, yields nothing and is marked.
lexcrib::ShownByte shown_byte(std::span<const char16_t> table, std::uint64_t level, std::uint8_t byte) {
    lexcrib::ShownByte shown{};
    if (byte == kIndexEscape) return shown;
    const char16_t unit = unit_of(table, level, byte);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        shown.not_plain = 1;
    } else if (unit == escapes::kPercent) {  // a percent sign stays doubled
        shown = {{escapes::kPercent, escapes::kPercent}, 2, 0};
    } else {
        shown.advance = static_cast<std::uint8_t>(lexcrib::put_code_point(shown.bytes, unit) - shown.bytes);
    }
    return shown;
}

struct ShownSink {
    std::span<const lexcrib::ShownByte> rows;
    std::string& out;
    bool plain = true;
    bool after_parameter = false;

    bool text(std::span<const std::uint8_t> payload) {
        const std::size_t start = out.size();
        out.resize(start + 3 * payload.size() + 1);  // a cell is stored whole, four bytes
        char* const begin = out.data() + start;
        char* next = begin;
        const std::size_t last_level = rows.size() / kRowBytes - 1;
        std::size_t level = 0;
        unsigned not_plain = 0;
        for (const std::uint8_t byte : payload) {
            const lexcrib::ShownByte& shown = rows[level * kRowBytes + byte];
            std::memcpy(next, shown.bytes, sizeof shown.bytes);
            next += shown.advance;
            not_plain |= shown.not_plain;
            level = next_escape_level(level, byte, last_level);
        }
        // Digits right after a parameter are read with its number by the
        // encoder, which keeps only 24 bits of it: the escaped text tells.
        if (next != begin && after_parameter && escapes::is_digit(*begin)) not_plain = 1;
        if (next != begin) after_parameter = false;
        plain = plain && not_plain == 0;
        out.resize(start + static_cast<std::size_t>(next - begin));
        return true;
    }
    bool parameter(std::uint32_t number) {
        char digits[escapes::kParameterMostUnits];
        out.append(digits, escapes::put_parameter(digits, number));
        after_parameter = true;
        return true;
    }
    void terminate() {}
};

}  // namespace

lexcrib::ShownEntryDecoder::ShownEntryDecoder(const STR_Maker& maker) {
    if (maker.mb2uni == nullptr) {  // text chunks yield nothing, as for the entry decoder
        rows_.assign(kRowBytes, ShownByte{});
        return;
    }
    const std::span<const char16_t> table = units_span(maker.mb2uni, maker.mb2uni_len);
    const std::size_t last_level = last_decoded_level(table.size());
    rows_.reserve((last_level + 1) * kRowBytes);
    for (std::size_t level = 0; level <= last_level; ++level) {
        for (std::size_t byte = 0; byte < kRowBytes; ++byte)
            rows_.push_back(shown_byte(table, level, static_cast<std::uint8_t>(byte)));
    }
}

bool lexcrib::ShownEntryDecoder::decode(std::string& out, const STR_Maker& maker,
                                        std::uint32_t index) const {
    out.clear();
    const std::uint8_t* entry = nullptr;
    const std::int32_t size = strmaker_get_entry(&maker, &entry, index, 0);
    if (size <= 0) return size == 0;
    try {
        ShownSink sink{rows_, out};
        ChunkDecoder<ShownSink> decoder{{entry, static_cast<std::size_t>(size)}, sink, false};
        return decoder.run(size) == ChunkResult::end && sink.plain;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ===========================================================================
// Entry encoding: escaped entry text -> entry chunks, always in the shape
//   text chunk, { padding, parameter chunk, text chunk }*, end chunk
// with padding only before parameter chunks (the container's zero fill aligns
// the end chunk). Each character becomes the lowest code index that holds it,
// or 95, in the shortest index form.
// ===========================================================================

namespace {

// Closing a text chunk before another chunk: up to 3 zero bytes of padding,
// the next chunk's header and the header of the text chunk opened after it.
constexpr std::size_t kChunkBreakRoom = 3 + 4 + 4;
// A text chunk whose payload would pass the 24-bit size goes on in a new
// one: up to 3 zero bytes of padding and the new chunk's header.
constexpr std::size_t kChunkSplitRoom = 3 + 4;
// The end chunk. Every request for room includes it, so that ending the
// entry never grows the block.
constexpr std::size_t kEndChunkRoom = 4;
// The characters of a run are encoded a piece at a time, with room made once
// for each piece: as many characters as take at most this many bytes even
// when each takes the most a character of the code page can (at least one).
// That is far below a chunk's 16 MB, so a piece splits its chunk at most once.
constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

// The bytes the index takes: one escape byte for each full 254 it holds
// beyond the completing byte.
constexpr std::size_t index_bytes(std::uint32_t index) {
    return index > kIndexEscapeStep ? 1 + (index - 1) / kIndexEscapeStep : 1;
}

// The lowest index of the unit, or lexcrib::kNoCodeIndex for a unit the
// table lacks (the encoder writes index 95 for it). That mark is above every
// index a single byte holds, so the encoder's common case tests for it only
// on its way to escape bytes.
std::uint32_t code_index(const STR_EncoderMap* map, char16_t unit) { return map->index[unit]; }
std::uint32_t code_index(const lexcrib::TextIndex& index, char16_t unit) { return index.lookup(unit); }

// The bytes of each index of up to four bytes, as the full map keeps them
// (codeindex.h): escape bytes, then the completing byte. Text in a script
// above index 254 needs escape bytes at nearly every character, and a test
// per character of how many is a branch that mixed text keeps mispredicting;
// through these forms every character is one store of four bytes.
constexpr std::size_t kFormMostBytes = 4;
// Indices 0 to 1016: three escape bytes and a completing byte of at most 254.
constexpr std::size_t kFormIndices = kFormMostBytes * kIndexEscapeStep + 1;
static_assert(index_bytes(kFormIndices - 1) == kFormMostBytes &&
              index_bytes(kFormIndices) > kFormMostBytes);

std::uint64_t payload_form(std::uint32_t index) {
    const std::size_t escapes = index_bytes(index) - 1;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < escapes; ++k) bytes |= std::uint64_t{kIndexEscape} << (8 * k);
    bytes |= std::uint64_t{index - static_cast<std::uint32_t>(escapes) * kIndexEscapeStep} << (8 * escapes);
    return bytes | std::uint64_t{escapes + 1} << 32;
}

// Stores the four low bytes of `form`, first byte lowest, as one store.
void store_form(std::span<std::uint8_t, kFormMostBytes> out, std::uint64_t form) {
    auto bytes = static_cast<std::uint32_t>(form);
    if constexpr (std::endian::native == std::endian::big)
        bytes = (bytes >> 24) | ((bytes >> 8) & 0xFF00u) | ((bytes << 8) & 0xFF0000u) | (bytes << 24);
    std::memcpy(out.data(), &bytes, sizeof bytes);
}

// Builds the container's full map of `page`, with the forms of its indices.
bool build_container_map(STR_Maker* maker, std::span<const char16_t> page) {
    std::array<std::uint64_t, kFormIndices> forms{};
    const std::size_t indices = std::min(page.size(), forms.size());
    for (std::size_t i = 0; i < indices; ++i) forms[i] = payload_form(static_cast<std::uint32_t>(i));
    return lexcrib::build_encoder_map(maker->uni_index, page, std::span(forms).first(indices));
}

// The largest index a character of `table` can be given: its last one, or 95.
std::uint32_t largest_code_index(std::span<const char16_t> table) {
    return std::max<std::uint32_t>(kMissingCharacterIndex,
                                   table.empty() ? 0 : static_cast<std::uint32_t>(table.size() - 1));
}

// The units of a terminated text (null: an empty one).
std::span<const char16_t> text_units(const char16_t* text) {
    return units_span(text, unicode_strlen(text));
}

// The most room an encoding asks for beyond the bytes its entry may take,
// when a character takes up to `most_index_bytes`: one piece of characters
// and a split of its chunk, or a parameter, and the end chunk.
std::uint64_t encoding_overshoot(std::size_t most_index_bytes) {
    // A piece of UTF-8 is at least 4 bytes, one character of up to 2 units.
    return std::max(kPieceBytes, 4 * most_index_bytes) + kChunkBreakRoom + kEndChunkRoom;
}

// The UTF-16 units of UTF-8 bytes, as a range for the encoder's loop: a
// character beyond U+FFFF gives its surrogate pair, and a byte that does not
// start a well-formed character reads as U+FFFD.
class Utf8Units {
public:
    explicit Utf8Units(std::string_view bytes) : bytes_(bytes) {}

    struct End {};
    class Iterator {
    public:
        Iterator(const char* next, const char* end) : next_(next), end_(end) { read(); }
        char16_t operator*() const { return unit_; }
        Iterator& operator++() {
            if (low_ != 0) {  // the second unit of a pair, from the same bytes
                unit_ = low_;
                low_ = 0;
                return *this;
            }
            next_ += length_;
            read();
            return *this;
        }
        bool operator!=(End /*end*/) const { return next_ != end_; }

    private:
        void read() {
            if (next_ == end_) return;
            const auto lead = static_cast<unsigned char>(*next_);
            length_ = 1;
            unit_ = lead;
            if (lead < 0x80) return;
            const std::string_view rest(next_, static_cast<std::size_t>(end_ - next_));
            if (const char32_t two = lexcrib::two_byte_at(rest, 0); two != 0) {
                unit_ = static_cast<char16_t>(two);
                length_ = 2;
                return;
            }
            const lexcrib::Utf8Char ch = lexcrib::utf8_char_at(rest, 0);
            if (ch.length == 0) {
                unit_ = 0xFFFD;
                return;
            }
            length_ = ch.length;
            char16_t pair[2] = {};
            const char16_t* after = lexcrib::put_code_point(pair, ch.code_point);
            unit_ = pair[0];
            low_ = after - pair == 2 ? pair[1] : char16_t{0};
        }

        const char* next_;
        const char* end_;
        std::size_t length_ = 0;
        char16_t unit_ = 0;
        char16_t low_ = 0;
    };

    Iterator begin() const { return {bytes_.data(), bytes_.data() + bytes_.size()}; }
    static End end() { return {}; }

private:
    std::string_view bytes_;
};

// The block that an entry is encoded into: the container's data block, or a
// buffer of the entry's own. `limit` is the most bytes the entry may take;
// `grow` makes the block hold at least `size` bytes (counted from its start)
// and may move it.
class EntryBlock {
public:
    EntryBlock() = default;
    EntryBlock(const EntryBlock&) = delete;
    EntryBlock& operator=(const EntryBlock&) = delete;
    virtual ~EntryBlock() = default;
    virtual bool grow(std::uint64_t size) = 0;

    std::uint8_t* data = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t limit = 0;
};

// Where an encoding stopped for want of room: at the characters, at a
// parameter chunk or at the end chunk.
enum class EncodeResult { done, no_room_characters, no_room_parameter, no_room_end };

// Encodes one escaped entry text into `block` from byte `start` on, in the
// shape described above. The room for each piece of a run of plain characters
// is made once, so the loop over its characters only stores bytes.
// `index` is either map of codeindex.h; no character takes more than
// `most_index_bytes`.
template <class Index>
class EntryEncoder {
public:
    EntryEncoder(EntryBlock& block, std::uint64_t start, const Index& index,
                 std::size_t most_index_bytes)
        : block_(block),
          index_(index),
          most_index_bytes_(most_index_bytes),
          piece_units_(std::max<std::size_t>(1, kPieceBytes / most_index_bytes)),
          start_(start),
          length_(start) {}

    EncodeResult encode(std::span<const char16_t> text) {
        if (!room(4)) return EncodeResult::no_room_characters;
        open_text_chunk();
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t run = escapes::find_unit_in<escapes::EntryEscapeStarts>(
                text.data() + pos, text.size() - pos);
            if (!put_characters(text.subspan(pos, run))) return EncodeResult::no_room_characters;
            pos += run;
            if (pos == text.size()) break;
            const escapes::EntryEscape escape = escapes::entry_escape_at(text, pos);
            if (escape.kind == escapes::EntryEscape::parameter) {
                pos += 1;
                if (!put_parameter(escapes::read_parameter(text, pos))) {
                    return EncodeResult::no_room_parameter;
                }
                continue;
            }
            pos += 2;
            if (!put_characters({&escape.character, 1})) return EncodeResult::no_room_characters;
        }
        return finish() ? EncodeResult::done : EncodeResult::no_room_end;
    }

    // Encodes a shown form in UTF-8 (see lexcrib::add_shown_entry): a
    // percent sign followed by digits is a parameter, "%%" and any other one
    // a percent sign, and every other character itself, which is what the
    // escaped entry text escaped_from_shown makes of it reads as.
    EncodeResult encode_shown(std::string_view shown) {
        if (!room(4)) return EncodeResult::no_room_characters;
        open_text_chunk();
        std::size_t pos = 0;
        while (pos < shown.size()) {
            const std::size_t run = lexcrib::wordscan::find_any<escapes::kPercent>(shown, pos) - pos;
            if (!put_utf8_characters(shown.substr(pos, run))) return EncodeResult::no_room_characters;
            pos += run;
            if (pos == shown.size()) break;
            const escapes::ShownPercent percent = escapes::shown_percent_at(shown, pos);
            pos += percent.length;
            if (percent.parameter) {
                if (!put_parameter(escapes::read_parameter(shown, pos))) {
                    return EncodeResult::no_room_parameter;
                }
                continue;
            }
            const char16_t character = escapes::kPercent;
            if (!put_characters({&character, 1})) return EncodeResult::no_room_characters;
        }
        return finish() ? EncodeResult::done : EncodeResult::no_room_end;
    }

    // The entry's bytes so far.
    std::uint64_t length() const { return length_ - start_; }
    // Whether a unit the table lacks has been written as index 95.
    bool lacked_character() const { return lacked_character_; }

private:
    bool room(std::uint64_t more) {
        const std::uint64_t size = length_ + more + kEndChunkRoom;
        return size <= block_.capacity || block_.grow(size);
    }

    bool put_characters(std::span<const char16_t> units) {
        while (!units.empty()) {
            const std::span<const char16_t> piece = units.first(std::min(units.size(), piece_units_));
            units = units.subspan(piece.size());
            if (!room(piece.size() * most_index_bytes_ + kChunkSplitRoom)) return false;
            put_piece(piece);
            if (length() > block_.limit) return false;
        }
        return true;
    }

    // put_characters for a run of UTF-8, a piece of whole characters at a
    // time: a byte gives at most one unit, so room for the piece's bytes is
    // room for its units.
    bool put_utf8_characters(std::string_view bytes) {
        const std::size_t piece_bytes = std::max<std::size_t>(piece_units_, 4);
        while (!bytes.empty()) {
            const std::size_t cut = piece_end(bytes, std::min(bytes.size(), piece_bytes));
            if (!room(cut * most_index_bytes_ + kChunkSplitRoom)) return false;
            put_piece(Utf8Units(bytes.substr(0, cut)));
            if (length() > block_.limit) return false;
            bytes.remove_prefix(cut);
        }
        return true;
    }

    // Where a piece of `bytes` that should end at `target` (4 or more) ends:
    // there, or before the character that a reading from the start would
    // find running across it, so that the pieces read as the whole does.
    // Only continuation bytes can lie inside a character, at most 3 of them,
    // after a byte that is none; a continuation byte that no well-formed
    // character takes in reads as a character of its own.
    static std::size_t piece_end(std::string_view bytes, std::size_t target) {
        const auto continues = [&](std::size_t at) {
            return (static_cast<unsigned char>(bytes[at]) & 0xC0U) == 0x80U;
        };
        if (target == bytes.size() || !continues(target)) return target;
        std::size_t start = target - 1;
        while (start + 3 > target && continues(start)) --start;
        if (continues(start)) return target;  // four in a row: a stray one
        const std::size_t length = lexcrib::utf8_char_at(bytes, start).length;
        return start + length > target ? start : target;
    }

    // Stores the indices of `piece`, for which room has been made. Most are a
    // single byte in an open chunk with room left; the others take escape
    // bytes, or a new text chunk when the open one's 24-bit size would
    // overflow. The position stays in a local, as a byte store may alias any
    // member.
    //
    // Through the full map, a unit with a form whose four bytes fit the open
    // chunk is stored as those four bytes; the next unit overwrites those
    // past its own, and four bytes are cleared after the last unit. Both
    // stores stay within the room made for the piece: the end chunk's four
    // bytes, which every request for room includes (room()), lie past the
    // piece's bytes and its chunk split.
    template <class Units>  // a range of UTF-16 units
    void put_piece(const Units& piece) {
        constexpr bool kHasForms = std::is_pointer_v<Index>;
        const std::span<std::uint8_t> out(block_.data, static_cast<std::size_t>(block_.capacity));
        const IndexRef index = index_;  // a pointer map is copied into a register
        auto at = static_cast<std::size_t>(length_);
        std::size_t chunk_end = chunk_payload_end();
        for (const char16_t unit : piece) {
            if constexpr (kHasForms) {
                const std::uint64_t form = index->forms[unit];
                const auto bytes = static_cast<std::size_t>(form >> 32);
                if (bytes != 0 && at + kFormMostBytes <= chunk_end) {
                    store_form(out.subspan(at).template first<kFormMostBytes>(), form);
                    at += bytes;
                    continue;
                }
            }
            std::uint32_t code = code_index(index, unit);
            if (!kHasForms && code <= kIndexEscapeStep && at < chunk_end) {
                out[at++] = static_cast<std::uint8_t>(code);
                continue;
            }
            if (code == lexcrib::kNoCodeIndex) {
                code = kMissingCharacterIndex;
                lacked_character_ = true;
            }
            if (at + index_bytes(code) > chunk_end) {
                length_ = at;
                close_text_chunk_padded();
                open_text_chunk();
                at = static_cast<std::size_t>(length_);
                chunk_end = chunk_payload_end();
            }
            for (; code > kIndexEscapeStep; code -= kIndexEscapeStep) out[at++] = kIndexEscape;
            out[at++] = static_cast<std::uint8_t>(code);
        }
        if constexpr (kHasForms) store_form(out.subspan(at).template first<kFormMostBytes>(), 0);
        length_ = at;
    }

    // Closes the text chunk, pads it and adds a parameter chunk and a new text
    // chunk.
    bool put_parameter(std::uint32_t stored) {
        if (length() + kChunkBreakRoom > block_.limit || !room(kChunkBreakRoom)) {
            return false;
        }
        close_text_chunk_padded();
        put_header(length_, kChunkParameter, stored);
        length_ += 4;
        open_text_chunk();
        return true;
    }

    // Closes the last text chunk and adds the end chunk.
    bool finish() {
        put_header(open_header_, kChunkText, payload_length());
        if (length() + 4 > block_.limit || !room(4)) return false;
        put_header(length_, kChunkEnd, 0);
        length_ += 4;
        return true;
    }

    std::uint32_t payload_length() const {
        return static_cast<std::uint32_t>(length_ - open_header_ - 4);
    }
    std::size_t chunk_payload_end() const {
        return static_cast<std::size_t>(open_header_ + 4 + kMaxChunkSize);
    }

    void open_text_chunk() {
        open_header_ = length_;
        length_ += 4;
    }

    void close_text_chunk_padded() {
        put_header(open_header_, kChunkText, payload_length());
        while (length() % 4 != 0) block_.data[length_++] = 0;
    }

    void put_header(std::uint64_t at, std::uint32_t type, std::uint32_t size) {
        store_le(std::span<std::uint8_t>(block_.data + at, 4), type | (size << 8));
    }

    using IndexRef = std::conditional_t<std::is_pointer_v<Index>, const Index, const Index&>;

    EntryBlock& block_;
    IndexRef index_;
    const std::size_t most_index_bytes_;
    const std::size_t piece_units_;
    const std::uint64_t start_;   // the entry's first byte in the block
    std::uint64_t length_;        // the end of the bytes written, in the block
    std::uint64_t open_header_ = 0;  // the open text chunk's header, in the block
    bool lacked_character_ = false;  // a unit the table lacks was written as index 95
};

// A buffer of the entry's own, growing geometrically.
class OwnEntryBlock : public EntryBlock {
public:
    explicit OwnEntryBlock(std::size_t most_index_bytes)
        : cap_(kMaxLength + encoding_overshoot(most_index_bytes)) {
        limit = kMaxLength;
    }
    bool grow(std::uint64_t size) override {
        const std::uint64_t want = lexcrib::grown_capacity(capacity, size, cap_);
        return want != 0 && grow_exactly(want);
    }
    bool grow_exactly(std::uint64_t size) {
        if (!lexcrib::resize_held(bytes_, size)) return false;
        data = bytes_.get();
        capacity = size;
        return true;
    }
    std::uint8_t* release() { return bytes_.release(); }

private:
    MemHolder<std::uint8_t> bytes_;
    std::uint64_t cap_;
};

// The container's data block: the entry is written where the next entry
// starts, and becomes one only when append_entry_in_place takes it.
class DataBlock : public EntryBlock {
public:
    DataBlock(STR_Maker* maker, std::size_t most_index_bytes) : maker_(maker) {
        const std::uint64_t room = data_block_room(std::uint64_t{maker->offs_count} + 1);
        const std::uint64_t start = next_entry_start(maker);
        limit = room > start ? room - start : 0;
        cap_ = start + limit + encoding_overshoot(most_index_bytes);
        update();
    }
    bool grow(std::uint64_t size) override {
        const bool grown = reserve_data(maker_, size, cap_);
        update();
        return grown;
    }

private:
    void update() {
        data = maker_->data;
        capacity = maker_->data_alloc;
    }
    STR_Maker* maker_;
    std::uint64_t cap_;
};

}  // namespace

std::int16_t str_data_encode_r(std::uint8_t** bytes, std::int32_t* bytes_len, const char16_t* table,
                               std::int32_t table_len, const char16_t* text,
                               std::int32_t text_len) {
    *bytes = nullptr;
    const std::span<const char16_t> units = units_span(text, text_len);
    const std::span<const char16_t> page = units_span(table, table_len);
    const std::size_t most_index_bytes = index_bytes(largest_code_index(page));
    lexcrib::TextIndex index;
    OwnEntryBlock block(most_index_bytes);
    if (!index.build(page, units, escapes::kEntryEscapeResults) || !block.grow_exactly(units.size() + 8)) {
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

// The entry is encoded straight into the data block; running out of room
// there is the container's failure, as it was when entries were copied in.
namespace {

// Encodes one entry through the container's `mb2uni` straight into its data
// block, by `encode` (a call of an EntryEncoder's encode or encode_shown),
// and makes it the next entry; both forms of entry text come this way.
template <class Encode>
std::int16_t add_encoded_entry(STR_Maker* maker, std::int16_t flags, Encode encode) {
    const std::span<const char16_t> page = units_span(maker->mb2uni, maker->mb2uni_len);
    if (maker->uni_index == nullptr && !build_container_map(maker, page)) {
        str_error("Can't allocate memory to start encoding STR entry from Unicode");
        if (reports(flags)) str_error("Error on unicode string encoding");
        return -1;
    }
    const std::size_t most_index_bytes = index_bytes(largest_code_index(page));
    DataBlock block(maker, most_index_bytes);
    EntryEncoder encoder(block, next_entry_start(maker), maker->uni_index, most_index_bytes);
    if (encode(encoder) != EncodeResult::done || append_entry_in_place(maker, encoder.length()) != 0) {
        if (reports(flags)) str_error("Error on adding STR_Maker entry");
        return -1;
    }
    if (shows_progress(flags)) std::printf("Unicode entry added\n");
    return 0;
}

}  // namespace

std::int16_t strmaker_add_unicode_entry(STR_Maker* maker, const char16_t* text,
                                        std::int16_t flags) {
    return add_encoded_entry(maker, flags, [&](auto& encoder) {
        return encoder.encode(text_units(text));
    });
}

// ---------------------------------------------------------------------------
// Encoding many entries on threads
//
// Entries are encoded independently of where they stand: an entry's bytes
// are the same at any offset of the data block that is a multiple of 4, and
// every entry takes its bytes padded to a multiple of 4. So a batch can be
// measured in ranges at once (each entry encoded into a scratch block of its
// thread), and then, with each range's start known, written in ranges at once
// straight into a data block sized once for all of it. The encoder writes no
// byte past an entry's end chunk (the bytes a store takes beyond a unit are
// covered by what follows: the next unit, a chunk header or the end chunk),
// so the ranges' writes never meet.
// ---------------------------------------------------------------------------

namespace {

// A block the encoder writes into in place, which never moves: its room is
// what it has.
class FixedBlock : public EntryBlock {
public:
    FixedBlock(std::uint8_t* bytes, std::uint64_t size, std::uint64_t most) {
        data = bytes;
        capacity = size;
        limit = most;
    }
    bool grow(std::uint64_t size) override { return size <= capacity; }
};

// What the batch needs from the container, the same for every thread.
struct BatchEncoding {
    std::span<const char16_t* const> texts;
    const STR_EncoderMap* index;
    std::size_t most_index_bytes;
    std::uint64_t room;  // the most bytes the data block may hold
};

// The bytes entries [first, end) take in the data block, padding included,
// each encoded into a scratch block of this thread's; 0 (never the size of a
// range, as every entry takes at least 8 bytes) when one cannot be encoded
// or the range would not fit.
std::uint64_t measure_range(const BatchEncoding& batch, std::uint32_t first, std::uint32_t end) {
    OwnEntryBlock scratch(batch.most_index_bytes);
    std::uint64_t total = 0;
    for (std::uint32_t i = first; i < end; ++i) {
        EntryEncoder encoder(scratch, 0, batch.index, batch.most_index_bytes);
        if (encoder.encode(text_units(batch.texts[i])) != EncodeResult::done) return 0;
        total += align4(encoder.length());
        if (total > batch.room) return 0;
    }
    return total;
}

// Encodes entries [first, end) into the data block from byte `start` on, each
// padded with 0 to a multiple of 4, and stores their offsets. Returns where
// the range ended.
std::uint64_t write_range(const BatchEncoding& batch, STR_Maker& maker, std::uint32_t first,
                          std::uint32_t end, std::uint64_t start) {
    FixedBlock block(maker.data, maker.data_alloc, batch.room);
    std::uint64_t at = start;
    for (std::uint32_t i = first; i < end; ++i) {
        block.limit = batch.room - std::min(at, batch.room);
        EntryEncoder encoder(block, at, batch.index, batch.most_index_bytes);
        if (encoder.encode(text_units(batch.texts[i])) != EncodeResult::done) return 0;
        const std::uint64_t entry_end = at + encoder.length();
        const std::uint64_t next = align4(entry_end);
        std::memset(maker.data + entry_end, 0, next - entry_end);
        maker.offsets[i] = static_cast<std::int32_t>(at);
        at = next;
    }
    return at;
}

// The two passes over `threads` ranges of the batch into the empty container.
// False when the batch cannot be encoded so (an entry the encoder refuses,
// memory, a data block past the file's limit, no threads): the container is
// then empty again.
bool encode_on_threads(STR_Maker& maker, std::span<const char16_t* const> texts, unsigned threads) {
    const auto count = static_cast<std::uint32_t>(texts.size());
    const std::span<const char16_t> page = units_span(maker.mb2uni, maker.mb2uni_len);
    if (maker.uni_index == nullptr && !build_container_map(&maker, page)) return false;
    const BatchEncoding batch{texts, maker.uni_index, index_bytes(largest_code_index(page)),
                              data_block_room(count)};
    const auto range_start = [&](unsigned part) { return lexcrib::part_start(count, part, threads); };
    std::vector<std::uint64_t> ends;  // where each range ends in the data block
    std::vector<std::uint64_t> allocations;
    try {
        ends.resize(threads);
        allocations.resize(threads);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto measure = [&](unsigned part) {
        const lexcrib::AllocationTally tally;
        ends[part] = measure_range(batch, range_start(part), range_start(part + 1));
        allocations[part] = tally.count();
    };
    const bool measured = lexcrib::run_in_parts(threads, measure);
    std::uint64_t total = 0;
    bool fits = measured;
    for (unsigned part = 0; part < threads; ++part) {
        lexcrib::add_allocation_count(allocations[part]);
        fits = fits && ends[part] != 0;
        total += ends[part];
        ends[part] = total;
    }
    // Every byte of the block up to `total` is written by the second pass;
    // only the room past it is cleared, so the threads take the page faults.
    const std::uint64_t block_size = total + encoding_overshoot(batch.most_index_bytes);
    if (!fits || total > batch.room || block_size > UINT32_MAX ||
        (count > maker.offs_alloc && strmaker_set_offsalloc(&maker, count) != 0) ||
        !resize_array(maker.data, block_size)) {
        return false;
    }
    maker.data_alloc = static_cast<std::uint32_t>(block_size);
    std::memset(maker.data + total, 0, block_size - total);
    std::atomic<bool> whole{true};
    auto write = [&](unsigned part) {
        const std::uint64_t start = part == 0 ? 0 : ends[part - 1];
        if (write_range(batch, maker, range_start(part), range_start(part + 1), start) != ends[part])
            whole = false;
    };
    if (!lexcrib::run_in_parts(threads, write) || !whole) {
        std::fill(maker.offsets, maker.offsets + count, -1);
        std::memset(maker.data, 0, maker.data_alloc);
        return false;
    }
    maker.offs_count = count;
    maker.data_len = static_cast<std::uint32_t>(total);
    return true;
}

}  // namespace

std::int16_t lexcrib::add_unicode_entries(STR_Maker* maker, std::span<const char16_t* const> texts,
                                          std::int16_t flags) {
    const unsigned threads = shows_progress(flags) || texts.size() > UINT32_MAX
                                 ? 1
                                 : lexcrib::table_threads(static_cast<std::uint32_t>(texts.size()));
    if (threads > 1 && maker->offs_count == 0 && maker->data_len == 0 &&
        encode_on_threads(*maker, texts, threads)) {
        return 0;
    }
    for (const char16_t* text : texts) {
        if (strmaker_add_unicode_entry(maker, text, flags) != 0) return -1;
    }
    return 0;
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
