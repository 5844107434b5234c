// SPDX-License-Identifier: MIT
// strmaker_decode: entry chunks (entry_codec.h) -> escaped entry text, and
// -> the shown form in UTF-8 that PO files carry. One walk over the chunks,
// ChunkDecoder, serves both: what the chunks yield goes to a sink of each
// form. The payload's bytes go through a table of what each byte yields at
// each escape level, built once with the code page, so that the loop over
// them is a lookup and a store per byte.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/entry_codec.h"
#include "core/lbfileio.h"
#include "core/strmaker.h"
#include "platform/memory.h"
#include "text/escapes.h"
#include "text/utf8.h"
#include "text/wordscan.h"

namespace escapes = lexcrib::escapes;
using lexcrib::le_at;
using lexcrib::MemHolder;
using lexcrib::reports;
using lexcrib::resize_array;
using lexcrib::shows_progress;
using namespace lexcrib::codec;  // what strmaker's files share

namespace {
// What an index at or past the end of the table stands for.
constexpr char16_t kPastTableUnit = u'_';
// A parameter in escaped entry text: a percent sign and up to eight digits
// (its number is at most 2^24).
constexpr std::size_t kParameterUnits = 9;
}  // namespace

// Both units of the escaped form are always stored, the second one 0 for a
// character written as itself, so that a decoder writes them without a
// branch on the byte and moves on by `advance`: 0 for an escape byte, else 1
// or 2. Eight bytes, so that a cell's address is one scaled index.
struct STR_DecodedByte {
    char16_t units[2];
    std::uint16_t advance;
    std::uint16_t unused;
};
static_assert(sizeof(STR_DecodedByte) == 8);

namespace {

using DecodedByte = STR_DecodedByte;

// The unit that `byte` completes after `level` escape bytes, or U+005F for
// an index past the table (meaningless for the escape byte itself).
char16_t unit_of(std::span<const char16_t> table, std::uint64_t level, std::uint8_t byte) {
    const std::uint64_t index = kIndexEscapeStep * level + byte;
    return index < table.size() ? table[index] : kPastTableUnit;
}

// What `byte` yields after `level` escape bytes: the rule of the payload
// format (entry_codec.h), in one place. Mixed text makes every per-byte test
// (escape byte or not, escaped unit or not) hard to predict, so none is a
// branch.
DecodedByte decoded_byte(std::span<const char16_t> table, std::uint64_t level, std::uint8_t byte) {
    const bool completes = byte != kIndexEscape;
    const escapes::EscapedForm form = escapes::escaped_form(unit_of(table, level, byte));
    return {{form.first, form.second},
            static_cast<std::uint16_t>(completes ? 1u + (form.second != 0) : 0u),
            0};
}

// A decoding table holds one row of 256 bytes per escape level, up to the
// first level at which every index lies past the table: there every byte
// yields U+005F, and so it does at every deeper level, which reads that row.
constexpr std::size_t kRowBytes = 256;
std::size_t last_decoded_level(std::size_t table_len) {
    return (table_len + kIndexEscapeStep - 1) / kIndexEscapeStep;
}

std::size_t decoded_table_size(std::size_t table_len) {
    return (last_decoded_level(table_len) + 1) * kRowBytes;
}

}  // namespace

bool lexcrib::codec::build_decoded_bytes(STR_DecodedByte*& rows, std::span<const char16_t> table) {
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

namespace {

// The two ways of telling what a byte yields: looked up in a container's
// decoding table, or worked out for each byte when the decoder is handed a
// bare code page table (building a table would then cost more than most
// entries do).
struct TableDecoding {
    const DecodedByte* rows;  // decoded_table_size(table_len) cells
    std::size_t last_level;   // last_decoded_level(table_len)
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

// Calls put(cell) for the cell of every byte of `payload`, in order, in the
// rows of `rows` (kRowBytes cells per escape level, the deepest last, which
// deeper levels read too). The escape level is carried as the row it
// selects, so that a byte is a load of its cell and the choice of the next
// row, which waits for a compare of the byte, not for the load of its cell.
// Eight bytes at the first level with no escape byte among them (most of a
// Latin text) need no choice at all: each is its cell of the first row.
template <class Cell, class Put>
void for_each_cell(std::span<const Cell> rows, std::span<const std::uint8_t> payload, Put&& put) {
    constexpr std::size_t kWord = lexcrib::wordscan::kPerWord<char>;
    constexpr char kEscapeChar = static_cast<char>(kIndexEscape);
    const Cell* const first_row = rows.data();
    const Cell* const last_row = rows.data() + (rows.size() - kRowBytes);
    const Cell* row = first_row;
    auto put_at_level = [&](std::uint8_t byte) {
        put(row[byte]);
        const Cell* const deeper = row == last_row ? row : row + kRowBytes;
        row = byte == kIndexEscape ? deeper : first_row;
    };
    std::size_t pos = 0;
    for (; payload.size() - pos >= kWord; pos += kWord) {
        const std::span<const std::uint8_t, kWord> word = payload.subspan(pos).first<kWord>();
        if (row == first_row &&
            !lexcrib::wordscan::has_unit<char>(lexcrib::wordscan::load(word.data()), kEscapeChar)) {
            for (const std::uint8_t byte : word) put(first_row[byte]);
        } else {
            for (const std::uint8_t byte : word) put_at_level(byte);
        }
    }
    for (const std::uint8_t byte : payload.subspan(pos)) put_at_level(byte);
}

// decode_payload through a container's table.
std::size_t decode_payload(std::span<char16_t> out, const TableDecoding& decoding,
                           std::span<const std::uint8_t> payload) {
    char16_t* next = out.data();
    const std::span<const DecodedByte> rows(decoding.rows, (decoding.last_level + 1) * kRowBytes);
    for_each_cell(rows, payload, [&](const DecodedByte& decoded) {
        std::memcpy(next, decoded.units, sizeof decoded.units);
        next += decoded.advance;
    });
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

// Decoded text in a room of a fixed size, which is never outgrown: for an
// entry whose room is known before it is decoded.
struct FixedText {
    std::span<char16_t> units;
    std::size_t length = 0;

    bool reserve(std::uint64_t more) const { return length + more <= units.size(); }
    void terminate() { units[length] = u'\0'; }
    std::span<char16_t> rest() { return units.subspan(length); }
};

// Appends a percent sign and `number` in decimal (at most eight digits).
template <class Text>
void put_parameter(Text& text, std::uint32_t number) {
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
template <class Decoding, class Text = DecodedText>
struct EscapedTextSink {
    const Decoding* decoding;  // null: text chunks yield nothing
    Text out;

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

// The most units an entry is decoded into on the stack before its string is
// had (most_decoded_units): every game text fits.
constexpr std::size_t kStackUnits = 4096;

// Decodes a sound entry of at most `most` units (most_decoded_units) on the
// stack and makes the text its string of the exact size, in one allocation.
// Returns 0 with the string in `*text`, -1 after a failed allocation
// (reported as a failed start under `reports`), or 1 when the entry has a
// fault, for the plain way to decode it again and say where.
template <class Decoding>
std::int16_t decode_on_stack(char16_t** text, std::int32_t* text_len, const Decoding* decoding,
                             std::span<const std::uint8_t> bytes, std::int32_t entry_size,
                             std::uint64_t most, bool reports) {
    std::array<char16_t, kStackUnits> room;  // only what the decoder writes is read
    EscapedTextSink<Decoding, FixedText> sink{decoding, {std::span(room).first(most)}};
    ChunkDecoder<EscapedTextSink<Decoding, FixedText>> decoder{bytes, sink, false};
    sink.out.terminate();
    if (decoder.run(entry_size) != ChunkResult::end) return 1;
    const std::size_t length = sink.out.length;
    char16_t* units = nullptr;
    if (!resize_array(units, std::uint64_t{length} + 1)) {
        if (reports) str_error("Can't allocate memory to start decoding STR entry to Unicode");
        return -1;
    }
    std::memcpy(units, room.data(), (length + 1) * sizeof(char16_t));
    *text = units;
    *text_len = static_cast<std::int32_t>(length);
    return 0;
}

// str_data_decode through `decoding` (null: text chunks yield nothing); with
// `reports` false it says nothing of a fault or a failed allocation.
//
// The text's string is had at the start with room for the most the entry
// can decode to and cut to its length at the end. An entry whose most is
// its first room (every entry but one with many parameters) never needs
// more, and one that fits the stack is decoded there first: its string is
// then had once, at its exact size, where glibc's cutting of a string
// leaves a remainder on a free list for every entry.
template <class Decoding>
std::int16_t decode_entry(char16_t** text, std::int32_t* text_len, const Decoding* decoding,
                          const std::uint8_t* entry, std::int32_t entry_size, bool reports = true) {
    *text = nullptr;
    const std::size_t size = entry_size > 0 ? static_cast<std::size_t>(entry_size) : 0;
    EscapedTextSink<Decoding> sink{decoding, {}};
    ChunkDecoder<EscapedTextSink<Decoding>> decoder{{entry, size}, sink, reports};
    const std::uint64_t most = most_decoded_units(decoder.bytes);
    const std::uint64_t first_size = std::min(2 * std::uint64_t{size} + 1, most);
    if (first_size == most && most <= kStackUnits) {
        const std::int16_t status =
            decode_on_stack(text, text_len, decoding, decoder.bytes, entry_size, most, reports);
        if (status <= 0) return status;
    }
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
lexcrib::ShownByte shown_byte(std::span<const char16_t> table, std::uint64_t level,
                              std::uint8_t byte) {
    lexcrib::ShownByte shown{};
    if (byte == kIndexEscape) return shown;
    const char16_t unit = unit_of(table, level, byte);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        shown.not_plain = 1;
    } else if (unit == escapes::kPercent) {  // a percent sign stays doubled
        shown = {{escapes::kPercent, escapes::kPercent}, 2, 0, {}};
    } else {
        shown.advance =
            static_cast<std::uint8_t>(lexcrib::put_code_point(shown.bytes, unit) - shown.bytes);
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
        unsigned not_plain = 0;
        for_each_cell(rows, payload, [&](const lexcrib::ShownByte& shown) {
            std::memcpy(next, shown.bytes, sizeof shown.bytes);
            next += shown.advance;
            not_plain |= shown.not_plain;
        });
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
