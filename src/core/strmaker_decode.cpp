// SPDX-License-Identifier: MIT
// strmaker_decode: entry chunks (entry_codec.h) -> escaped entry text, and
// -> the shown form in UTF-8 that PO files carry. One walk over the chunks,
// ChunkDecoder, serves both: what the chunks yield goes to a sink of each
// form. The payload's bytes go through a table of what each byte yields at
// each escape level, built once with the code page, so that the loop over
// them is a lookup and a store per byte.
#include <algorithm>
#include <array>
#include <bit>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// That last row is repeated kRepeatedRows times after it (see for_each_cell).
constexpr std::size_t kRowBytes = 256;
// The payload bytes the decoder tests at once for escape bytes.
constexpr std::size_t kBlockBytes = 16;
constexpr std::size_t kRepeatedRows = kBlockBytes - 1;
std::size_t last_decoded_level(std::size_t table_len) {
    return (table_len + kIndexEscapeStep - 1) / kIndexEscapeStep;
}

// The rows of the table, repeated ones included.
std::size_t decoded_rows(std::size_t table_len) {
    return last_decoded_level(table_len) + 1 + kRepeatedRows;
}

std::size_t decoded_table_size(std::size_t table_len) { return decoded_rows(table_len) * kRowBytes; }

}  // namespace

bool lexcrib::codec::build_decoded_bytes(STR_DecodedByte*& rows, std::span<const char16_t> table) {
    const std::size_t levels = decoded_rows(table.size());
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

// Which of the kBlockBytes bytes at `bytes` are escape bytes: bit i for byte
// i. One vector compare where the machine has it.
std::uint32_t escape_bits(const std::uint8_t* bytes) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i escapes = _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kIndexEscape)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(escapes));
#else
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < kBlockBytes; ++i)
        bits |= static_cast<std::uint32_t>(bytes[i] == kIndexEscape) << i;
    return bits;
#endif
}

#if defined(__SSE2__)
// The deepest escape level that block_cells counts: code pages of up to
// 762 units (kVectorLevels * 254) have no deeper one.
constexpr std::size_t kVectorLevels = 3;

// The cell of each of the kBlockBytes bytes at `block` in the rows of a
// table, as the index level * kRowBytes + byte, into `cells`: its level is
// the escape bytes right before it, up to `last_level` (at most
// kVectorLevels), `pending` of them before the block. The levels of all
// sixteen are counted at once: a byte is at level k or deeper where the k
// bytes before it are escape bytes, and the level's byte above the byte
// itself is its cell's index.
inline void block_cells(const std::uint8_t* block, std::uint64_t pending, std::size_t last_level,
                        std::array<std::uint16_t, kBlockBytes>& cells) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i escapes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kIndexEscape)));
    // The escape bytes carried in, as the last lanes of the block before.
    const __m128i carried =
        _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(std::min<std::uint64_t>(pending, 16))),
                       _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    __m128i run = _mm_set1_epi8(-1);
    __m128i level = _mm_setzero_si128();
    const auto count = [&](__m128i escape_before) {
        run = _mm_and_si128(run, escape_before);
        level = _mm_sub_epi8(level, run);  // a lane of all ones is -1
    };
    static_assert(kVectorLevels == 3);
    count(_mm_or_si128(_mm_slli_si128(escapes, 1), _mm_srli_si128(carried, 15)));
    count(_mm_or_si128(_mm_slli_si128(escapes, 2), _mm_srli_si128(carried, 14)));
    count(_mm_or_si128(_mm_slli_si128(escapes, 3), _mm_srli_si128(carried, 13)));
    level = _mm_min_epu8(level, _mm_set1_epi8(static_cast<char>(last_level)));
    // Each byte beside its level makes its cell's index level * 256 + byte
    // as a 16-bit lane: byte low, level high, as x86 (little-endian) stores it.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.data()), _mm_unpacklo_epi8(bytes, level));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.data() + kBlockBytes / 2),
                     _mm_unpackhi_epi8(bytes, level));
}
#endif

// A plain block hook for for_each_cell that takes no block itself.
struct NoPlainBlocks {
    template <class Out>
    Out operator()(Out out, const std::uint8_t* /*block*/) const {
        return out;
    }
};

// Writes, from `out` on, what the cell of every code index of `payload`
// yields, in order, and returns the end of it: out = put(out, cell) for each,
// the output position kept in a local of the loop, which no store through it
// can change. The cells are those of the rows of `rows` (kRowBytes cells per
// escape level, the deepest last, which deeper levels read too, and
// kRepeatedRows copies of it): an index's cell is that of its completing
// byte in the row of its escape bytes. Escape bytes at the payload's end
// yield nothing.
//
// The payload is read in blocks of kBlockBytes, in one of three ways:
//
// A block at the first level with no escape byte (most of a Latin text) is
// first offered whole to out = plain(out, block), which writes it and
// returns the end of what it wrote, or takes it not and returns `out` (the
// shown form copies a block of plain ASCII as it is). A block it takes not
// is its cells of the first row, with no choice of row at all.
//
// In any other block, where SSE2 is at hand and the code page has at most
// kVectorLevels levels, block_cells counts the level of all its bytes at
// once, and each byte is its cell, an escape byte's yielding nothing: a step
// per byte with no branch on the bytes.
//
// Otherwise a mask says which bytes complete an index, and the loop goes from
// one to the next: the escape level of an index is how far its completing
// byte lies past the one before, so text in a script behind escape bytes
// costs a step per character instead of one per byte, and no step waits for
// a byte's cell to know the next one's row. The escape bytes carried into a
// block count at most to the deepest level, and within the block a level
// reaches at most kRepeatedRows further, into the copies of the deepest row:
// so a level is never clamped.
template <class Cell, class Out, class Put, class Plain = NoPlainBlocks>
Out for_each_cell(std::span<const Cell> rows, std::span<const std::uint8_t> payload, Out out,
                  Put put, Plain plain = {}) {
    const Cell* const first_row = rows.data();
    const std::size_t last_level = rows.size() / kRowBytes - 1 - kRepeatedRows;
    // The escape bytes read of the index not yet completed.
    std::uint64_t pending = 0;
    // The cells of the indices whose completing bytes are the bits of
    // `completing`, in the `size` bytes at `block`. Positions are unsigned
    // and taken modulo 2^64: an index that began in an earlier block began
    // `pending` bytes before this one, at 0 - pending.
    auto put_completed = [&](const std::uint8_t* block, std::uint64_t completing,
                             std::uint64_t size) {
        // Where the index being read began.
        std::uint64_t begin = 0 - std::min<std::uint64_t>(pending, last_level);
        while (completing != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(completing));
            completing &= completing - 1;
            out = put(out, first_row[(at - begin) * kRowBytes + block[at]]);
            begin = at + 1;
        }
        pending = size - begin;
    };
    // The cells of the first `size` bytes of `block`, which has escape bytes
    // where `escapes` has bits or follows some.
    auto put_escaped = [&](const std::uint8_t* block, std::uint32_t escapes, std::size_t size) {
#if defined(__SSE2__)
        if (last_level <= kVectorLevels) {
            std::array<std::uint16_t, kBlockBytes> cells;
            block_cells(block, pending, last_level, cells);
            for (std::size_t i = 0; i < size; ++i) out = put(out, first_row[cells[i]]);
            // The escape bytes at the block's end, with those before it when
            // it is all escape bytes: `ending` has the block's bits at its
            // top, so its leading ones are the escape bytes that end it.
            const std::uint32_t ending = escapes << (32 - size);
            const std::uint32_t all_escapes = ~std::uint32_t{0} << (32 - size);
            pending = ending == all_escapes ? pending + size
                                            : static_cast<std::uint64_t>(std::countl_one(ending));
            return;
        }
#endif
        put_completed(block, ~std::uint64_t{escapes} & ((std::uint64_t{1} << size) - 1), size);
    };
    std::size_t pos = 0;
    for (; payload.size() - pos >= kBlockBytes; pos += kBlockBytes) {
        const std::uint8_t* const block = payload.data() + pos;
        const std::uint32_t escapes = escape_bits(block);
        if (escapes == 0 && pending == 0) {
            if (const Out written = plain(out, block); written != out) {
                out = written;
            } else {
                for (std::size_t i = 0; i < kBlockBytes; ++i) out = put(out, first_row[block[i]]);
            }
            continue;
        }
        put_escaped(block, escapes, kBlockBytes);
    }
    const std::size_t rest = payload.size() - pos;
    if (rest == 0) return out;
    // The last bytes as a block of their own, the bits past them cleared.
    std::array<std::uint8_t, kBlockBytes> last{};
    std::memcpy(last.data(), payload.data() + pos, rest);
    put_escaped(last.data(), escape_bits(last.data()) & ((std::uint32_t{1} << rest) - 1), rest);
    return out;
}

// decode_payload through a container's table.
std::size_t decode_payload(std::span<char16_t> out, const TableDecoding& decoding,
                           std::span<const std::uint8_t> payload) {
    char16_t* next = out.data();
    const std::span<const DecodedByte> rows(decoding.rows,
                                            (decoding.last_level + 1 + kRepeatedRows) * kRowBytes);
    next = for_each_cell(rows, payload, next, [](char16_t* at, const DecodedByte& decoded) {
        std::memcpy(at, decoded.units, sizeof decoded.units);
        return at + decoded.advance;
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

// The most units (or bytes) the chunks of `bytes` can decode to, terminator
// included: `per_byte` a payload byte and `per_parameter` a parameter, up to
// the end chunk or the first chunk the decoder refuses. Only the headers are
// read. An entry followed by an absent one runs on to the end of the data
// block, so its size alone would ask for room for the whole rest of the block.
std::uint64_t most_decoded(std::span<const std::uint8_t> bytes, std::uint64_t per_byte,
                           std::uint64_t per_parameter) {
    std::uint64_t most = 1;
    std::size_t pos = 0;
    while (const std::optional<std::uint32_t> header = le_at(bytes, pos, 4)) {
        pos += 4;
        const std::uint32_t size = chunk_size(*header);
        switch (chunk_type(*header)) {
            case kChunkText:
                if (size > bytes.size() - pos) return most;
                most += per_byte * size;
                pos += size;
                break;
            case kChunkParameter: most += per_parameter; break;
            default: return most;
        }
        pos = static_cast<std::size_t>(align4(pos));
    }
    return most;
}

// The most units of escaped entry text the chunks of `bytes` decode to.
std::uint64_t most_decoded_units(std::span<const std::uint8_t> bytes) {
    return most_decoded(bytes, 2, kParameterUnits);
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

// Decodes the `size` bytes at `entry` (size 0: an absent or empty entry; a
// negative size: an entry that starts beyond the data block) through the
// container's code page, saying nothing when `reporting` is false.
std::int32_t decode_entry_bytes(const STR_Maker* maker, char16_t** text, const std::uint8_t* entry,
                                std::int32_t size, std::int16_t flags, bool reporting) {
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

// strmaker_get_unicode_entry, saying nothing when `reporting` is false.
std::int32_t unicode_entry(const STR_Maker* maker, char16_t** text, std::uint32_t index,
                           std::int16_t flags, bool reporting) {
    *text = nullptr;
    const std::uint8_t* entry = nullptr;
    const std::int16_t entry_flags = reporting ? flags : std::int16_t{0};
    const std::int32_t size = strmaker_get_entry(maker, &entry, index, entry_flags);
    if (reporting && shows_progress(flags)) std::printf("Got entry, size %d\n", size);
    return decode_entry_bytes(maker, text, entry, size, flags, reporting);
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

std::int32_t lexcrib::decode_bytes_quietly(const STR_Maker* maker, char16_t** text,
                                           std::span<const std::uint8_t> bytes) {
    *text = nullptr;
    return decode_entry_bytes(maker, text, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0,
                              false);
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

// Copies a block of kBlockBytes payload bytes at the first level to `out`
// as they are, when each is ASCII and none a percent sign (whose shown form
// is doubled): on a code page that holds ASCII at its own indices, that is
// their shown form, one copy instead of a cell each. Returns the end of the
// copy, or `out`, with nothing written, for any other block. `out` has room
// for kBlockBytes, as decode_shown sizes it.
char* copy_plain_ascii(char* out, const std::uint8_t* block) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i percents = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(escapes::kPercent));
    if (_mm_movemask_epi8(_mm_or_si128(bytes, percents)) != 0) return out;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
#else
    namespace wordscan = lexcrib::wordscan;
    const std::uint64_t low = wordscan::load(block);
    const std::uint64_t high = wordscan::load(block + wordscan::kPerWord<char>);
    if (!wordscan::all_ascii<char>(low | high) || wordscan::has_unit<char>(low, escapes::kPercent) ||
        wordscan::has_unit<char>(high, escapes::kPercent)) {
        return out;
    }
    std::memcpy(out, block, kBlockBytes);
#endif
    return out + kBlockBytes;
}

// The sink of the shown form, writing into the room made for the whole
// entry (most_decoded, kShownPerByte a payload byte). With `kMarks` it looks
// for the marks of surrogates, which only a code page that holds some has.
constexpr std::uint64_t kShownPerByte = 3;  // and one more, as a cell is stored whole
// The largest entry whose room is reckoned from its size alone.
constexpr std::size_t kShownSizedRoom = 4096;

template <bool kMarks>
struct ShownSink {
    std::span<const lexcrib::ShownByte> rows;
    bool ascii_as_is;  // the code page holds ASCII at its own indices
    char* next;
    bool plain = true;
    bool after_parameter = false;

    bool text(std::span<const std::uint8_t> payload) {
        char* const begin = next;
        unsigned not_plain = 0;
        const auto put = [&](char* at, const lexcrib::ShownByte& shown) {
            std::memcpy(at, shown.bytes, sizeof shown.bytes);
            if constexpr (kMarks) not_plain |= shown.not_plain;
            return at + shown.advance;
        };
        char* const out =
            ascii_as_is ? for_each_cell(rows, payload, next, put, copy_plain_ascii)
                        : for_each_cell(rows, payload, next, put);
        // Digits right after a parameter are read with its number by the
        // encoder, which keeps only 24 bits of it: the escaped text tells.
        if (out != begin && after_parameter && escapes::is_digit(*begin)) not_plain = 1;
        if (out != begin) after_parameter = false;
        plain = plain && not_plain == 0;
        next = out;
        return true;
    }
    bool parameter(std::uint32_t number) {
        next = escapes::put_parameter(next, number);
        after_parameter = true;
        return true;
    }
    void terminate() {}
};

// ShownEntryDecoder::decode of the entry `bytes` into `out`.
template <bool kMarks>
bool decode_shown(std::string& out, std::span<const lexcrib::ShownByte> rows, bool ascii_as_is,
                  std::span<const std::uint8_t> bytes, std::int32_t size) {
    // Each chunk takes at least its payload and a header of 4 bytes, and
    // 4 * kShownPerByte bytes hold a parameter; so the entry's size bounds the
    // room but for an entry that runs on to the end of the data block.
    static_assert(4 * kShownPerByte >= escapes::kParameterMostUnits);
    const std::uint64_t most =
        bytes.size() <= kShownSizedRoom
            ? kShownPerByte * bytes.size() + 1
            : most_decoded(bytes, kShownPerByte, escapes::kParameterMostUnits);
    // Grown only, so that the bytes the last entry left are not cleared again.
    if (out.size() < most) out.resize(most);
    ShownSink<kMarks> sink{rows, ascii_as_is, out.data()};
    ChunkDecoder<ShownSink<kMarks>> decoder{bytes, sink, false};
    const bool decoded = decoder.run(size) == ChunkResult::end && sink.plain;
    out.resize(static_cast<std::size_t>(sink.next - out.data()));
    return decoded;
}

}  // namespace

lexcrib::ShownEntryDecoder::ShownEntryDecoder(const STR_Maker& maker) {
    if (maker.mb2uni == nullptr) {  // text chunks yield nothing, as for the entry decoder
        rows_.assign((1 + kRepeatedRows) * kRowBytes, ShownByte{});
        return;
    }
    const std::span<const char16_t> table = units_span(maker.mb2uni, maker.mb2uni_len);
    const std::size_t levels = decoded_rows(table.size());
    rows_.reserve(levels * kRowBytes);
    for (std::size_t level = 0; level < levels; ++level) {
        for (std::size_t byte = 0; byte < kRowBytes; ++byte)
            rows_.push_back(shown_byte(table, level, static_cast<std::uint8_t>(byte)));
    }
    has_marks_ = std::any_of(rows_.begin(), rows_.end(),
                             [](const ShownByte& shown) { return shown.not_plain != 0; });
    constexpr std::size_t kAscii = 0x80;
    ascii_as_is_ = table.size() >= kAscii;
    for (std::size_t i = 0; i < kAscii && ascii_as_is_; ++i) ascii_as_is_ = table[i] == i;
}

bool lexcrib::ShownEntryDecoder::decode(std::string& out, const STR_Maker& maker,
                                        std::uint32_t index) const {
    const std::uint8_t* entry = nullptr;
    const std::int32_t size = strmaker_get_entry(&maker, &entry, index, 0);
    if (size <= 0) {
        out.clear();
        return size == 0;
    }
    const std::span<const std::uint8_t> bytes(entry, static_cast<std::size_t>(size));
    try {
        return has_marks_ ? decode_shown<true>(out, rows_, ascii_as_is_, bytes, size)
                          : decode_shown<false>(out, rows_, ascii_as_is_, bytes, size);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
