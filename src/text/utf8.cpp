// SPDX-License-Identifier: MIT
// utf8: strict UTF-8 <-> UTF-16 conversion.
#include "text/utf8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexcrib {

void append_code_point(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(put_code_point(bytes, cp) - bytes));
}

std::size_t append_utf8(std::string& out, std::u16string_view units) {
    const ConvertedRun run = append_utf8_until<>(out, units);
    return run.bad ? run.end : kConverted;
}

std::size_t append_utf16(std::u16string& out, std::string_view bytes) {
    const ConvertedRun run = append_utf16_until<>(out, bytes);
    return run.bad ? run.end : kConverted;
}

namespace {

// The check looks at sixteen bytes at a time. It first asks of them only
// whether they are ASCII and whole two-byte sequences (the Latin, Greek and
// Cyrillic letters), which is what nearly all of a European PO file is:
// ASCII runs and letters of two bytes mixed at nearly every character, which
// a test per character pays for with a mispredicted branch. A block that is
// not asks the whole table of well-formed sequences (three- and four-byte
// ones too: CJK, Indic and Korean text, typographic quotes). A block that is
// faulty is checked again character by character, which also says where the
// fault lies.
constexpr std::size_t kBlock = 16;
constexpr std::uint32_t kBlockBits = 0xFFFFu;

// The kinds of the bytes of a block that the first question needs, bit i
// for byte i.
struct BlockMarks {
    std::uint32_t high;          // 80 to FF
    std::uint32_t lead;          // C2 to DF, the lead bytes of two-byte sequences
    std::uint32_t continuation;  // 80 to BF
};

// The kinds the whole table needs, bit i for byte i. Four lead bytes narrow
// the range of the byte after them (second_byte_range of utf8.h), which the
// masks of `outside` spell out again for sixteen bytes at once.
struct FullMarks {
    std::uint32_t high;          // 80 to FF
    std::uint32_t continuation;  // 80 to BF
    std::uint32_t lead;          // C2 to F4, the lead bytes of all sequences
    std::uint32_t long_lead;     // E0 to F4, of three- and four-byte ones
    std::uint32_t lead4;         // F0 to F4, of four-byte ones
    std::uint32_t outside;       // a byte outside the range the byte before narrows it to
};

// Whether `byte` narrows the range of the byte after it: the leads that
// second_byte_range gives a range of its own, tested for every block.
constexpr bool narrows(unsigned char byte) { return byte == 0xE0 || byte == 0xED || byte == 0xF0 || byte == 0xF4; }
static_assert([] {
    for (unsigned lead = 0; lead < 256; ++lead) {
        const ByteRange range = second_byte_range(static_cast<unsigned char>(lead));
        if (narrows(static_cast<unsigned char>(lead)) != (range.low != 0x80 || range.high != 0xBF)) return false;
    }
    return true;
}());

// Whether the continuation byte `byte` lies in the range that the lead
// byte `lead` before it gives it.
bool in_narrowed_range(unsigned char lead, unsigned char byte) {
    const ByteRange range = second_byte_range(lead);
    return byte >= range.low && byte <= range.high;
}

// Whether the block is ASCII and whole two-byte sequences, beginning with
// the continuation bytes `carried` (bit i for byte i) that a sequence begun
// in the block before still needs: every byte above ASCII leads or
// continues one (C0 and C1 would lead overlong forms of ASCII, E0 and up
// longer sequences), every continuation byte follows a lead byte or is
// carried, and every lead byte is followed by one.
bool ascii_and_two_byte(const BlockMarks& marks, std::uint32_t carried) {
    const std::uint32_t expected = ((marks.lead << 1) | carried) & kBlockBits;
    return (marks.lead | marks.continuation) == marks.high && marks.continuation == expected;
}

// Where the continuation bytes of the block's sequences stand, those that
// run past its end in bits 16 to 18.
std::uint32_t continuations_wanted(const FullMarks& marks, std::uint32_t carried) {
    return (marks.lead << 1) | (marks.long_lead << 2) | (marks.lead4 << 3) | carried;
}

// Whether the block `marks` are of is well-formed UTF-8 as far as it goes,
// beginning with the continuation bytes `carried`: every byte above ASCII
// leads or continues a sequence, the continuation bytes are exactly those
// that the lead bytes (and `carried`) want, and none lies outside a range
// that the byte before narrows it to. (The first byte's range, which the
// block before narrows, is for the caller to check.)
bool well_formed(const FullMarks& marks, std::uint32_t carried) {
    return (marks.lead | marks.continuation) == marks.high &&
           marks.continuation == (continuations_wanted(marks, carried) & kBlockBits) && marks.outside == 0;
}

// The top bits of the eight bytes of `word`, the first of them lowest,
// as bits 0 to 7.
std::uint32_t top_bits(std::uint64_t word) {
    return static_cast<std::uint32_t>(((word & 0x8080808080808080u) * 0x0002040810204081u) >> 56);
}

// The eight bytes at `bytes` as a word with the first of them lowest.
std::uint64_t load_first_lowest(const char* bytes) {
    const std::uint64_t word = wordscan::load(bytes);
    if constexpr (std::endian::native == std::endian::little) return word;
    std::uint64_t swapped = 0;
    for (unsigned k = 0; k < 8; ++k) swapped |= ((word >> (8 * k)) & 0xFF) << (8 * (7 - k));
    return swapped;
}

// The marks of a block on any machine: bit 7, 6 and 5 of every byte
// shifted to its top and gathered, a word of eight bytes at a time.
BlockMarks plain_block_marks(const char* block) {
    std::uint32_t bit7 = 0;
    std::uint32_t bit6 = 0;
    std::uint32_t bit5 = 0;
    std::uint32_t bits4to1 = 0;  // some of bits 4 to 1 set
    for (std::size_t half = 0; half < 2; ++half) {
        const std::uint64_t w = load_first_lowest(block + 8 * half);
        const auto shift = static_cast<unsigned>(8 * half);
        bit7 |= top_bits(w) << shift;
        bit6 |= top_bits(w << 1) << shift;
        bit5 |= top_bits(w << 2) << shift;
        bits4to1 |= top_bits((w << 3) | (w << 4) | (w << 5) | (w << 6)) << shift;
    }
    return {bit7, bit7 & bit6 & ~bit5 & bits4to1, bit7 & ~bit6};
}

// Which bytes the byte before narrows to a range they lie outside of, from
// the marks of the four narrowing lead bytes and of the continuation bytes
// below A0 and below 90.
struct Narrowing {
    std::uint32_t e0, ed, f0, f4;
    std::uint32_t continuation, below_a0, below_90;
};

std::uint32_t outside_narrowed(const Narrowing& n) {
    return (((n.e0 << 1) & n.below_a0) | ((n.ed << 1) & n.continuation & ~n.below_a0) |
            ((n.f0 << 1) & n.below_90) | ((n.f4 << 1) & n.continuation & ~n.below_90)) &
           kBlockBits;
}

// The whole table's marks on any machine, byte by byte. What the byte
// before narrows comes from the shifted masks, by the formula the vector
// form uses too. (A form that carried the byte before through the loop
// gave wrong marks here once clang 14 optimised it without SSE2.)
FullMarks plain_full_marks(const char* block) {
    FullMarks marks{};
    Narrowing narrowing{};
    for (std::size_t i = 0; i < kBlock; ++i) {
        const auto byte = static_cast<unsigned char>(block[i]);
        const std::uint32_t bit = 1u << i;
        const auto mark = [&](std::uint32_t& kind, bool is) { kind |= is ? bit : 0; };
        mark(marks.high, byte >= 0x80);
        mark(marks.continuation, byte >= 0x80 && byte <= 0xBF);
        mark(marks.lead, byte >= 0xC2 && byte <= 0xF4);
        mark(marks.long_lead, byte >= 0xE0 && byte <= 0xF4);
        mark(marks.lead4, byte >= 0xF0 && byte <= 0xF4);
        mark(narrowing.e0, byte == 0xE0);
        mark(narrowing.ed, byte == 0xED);
        mark(narrowing.f0, byte == 0xF0);
        mark(narrowing.f4, byte == 0xF4);
        mark(narrowing.below_a0, byte >= 0x80 && byte <= 0x9F);
        mark(narrowing.below_90, byte >= 0x80 && byte <= 0x8F);
    }
    narrowing.continuation = marks.continuation;
    marks.outside = outside_narrowed(narrowing);
    return marks;
}

#if defined(__SSE2__)
// The same with vector compares of signed bytes, in which 80 to BF are the
// ones below C0, C2 to DF those above C1 and below E0, and so on; a mask
// takes the top bit of every byte.
__m128i splat(unsigned value) { return _mm_set1_epi8(static_cast<char>(value)); }

std::uint32_t mask_of(__m128i bytes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)); }

// The bytes of `v` above `low` and below `high`, as signed bytes.
__m128i between(__m128i v, unsigned low, unsigned high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, splat(low)), _mm_cmplt_epi8(v, splat(high)));
}

__m128i load_block(const char* block) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)); }

BlockMarks block_marks(const char* block) {
    const __m128i v = load_block(block);
    return {mask_of(v), mask_of(between(v, 0xC1, 0xE0)), mask_of(_mm_cmplt_epi8(v, splat(0xC0)))};
}

FullMarks full_marks(const char* block) {
    const __m128i v = load_block(block);
    const auto equal = [&](unsigned value) { return mask_of(_mm_cmpeq_epi8(v, splat(value))); };
    const std::uint32_t continuation = mask_of(_mm_cmplt_epi8(v, splat(0xC0)));
    const Narrowing narrowing{equal(0xE0),
                              equal(0xED),
                              equal(0xF0),
                              equal(0xF4),
                              continuation,
                              mask_of(_mm_cmplt_epi8(v, splat(0xA0))),
                              mask_of(_mm_cmplt_epi8(v, splat(0x90)))};
    return {mask_of(v),
            continuation,
            mask_of(between(v, 0xC1, 0xF5)),
            mask_of(between(v, 0xDF, 0xF5)),
            mask_of(between(v, 0xEF, 0xF5)),
            outside_narrowed(narrowing)};
}

std::uint32_t high_bytes(const char* block) { return mask_of(load_block(block)); }
#else
BlockMarks block_marks(const char* block) { return plain_block_marks(block); }

FullMarks full_marks(const char* block) { return plain_full_marks(block); }

std::uint32_t high_bytes(const char* block) {
    return ((wordscan::load(block) | wordscan::load(block + 8)) & 0x8080808080808080u) != 0 ? 1 : 0;
}
#endif

// What a block that passed hands on to the next: the continuation bytes it
// must begin with, how many bytes before it the character they finish
// began (0 when none runs across), its last byte when that is a lead byte
// that narrows the next one (else 0), and whether it held longer
// sequences, so that the next block, likely of the same script, asks the
// whole table at once. (Passed by value: the loop below keeps it in
// registers.)
struct Handover {
    std::uint32_t carried = 0;
    std::size_t started_before = 0;
    unsigned char narrowing_last = 0;
    bool long_sequences = false;
};

// What the block hands on when it is ASCII and whole two-byte sequences
// after `in`.
std::optional<Handover> as_two_byte(const char* block, Handover in) {
    const BlockMarks marks = block_marks(block);
    if (!ascii_and_two_byte(marks, in.carried)) return std::nullopt;
    const std::uint32_t carried = marks.lead >> (kBlock - 1);
    return Handover{carried, carried, 0, false};
}

// What the block hands on when it is well-formed as far as it goes after
// `in`.
std::optional<Handover> by_whole_table(const char* block, Handover in) {
    const FullMarks full = full_marks(block);
    const bool first_in_range =
        in.narrowing_last == 0 || in_narrowed_range(in.narrowing_last, static_cast<unsigned char>(block[0]));
    if (!well_formed(full, in.carried) || !first_in_range) return std::nullopt;
    const std::uint32_t carried = continuations_wanted(full, in.carried) >> kBlock;
    // A sequence that runs past the block begins at its last lead byte, bit
    // 31 - countl_zero(lead), which lies kBlock - that bit before the next.
    const std::size_t started_before =
        carried == 0 ? 0 : static_cast<std::size_t>(std::countl_zero(full.lead)) + kBlock - 31;
    const auto last = static_cast<unsigned char>(block[kBlock - 1]);
    return Handover{carried, started_before, narrows(last) ? last : static_cast<unsigned char>(0), full.long_lead != 0};
}

// Where the blocks from `pos` on stop being well-formed: the start of the
// first character of the first block that is not, or of the bytes after
// the last whole block. The bytes before it are well-formed. `pos` is the
// start of a character.
std::size_t end_of_checked_blocks(std::string_view bytes, std::size_t pos) {
    Handover handover;
    for (; bytes.size() - pos >= kBlock; pos += kBlock) {
        const char* block = bytes.data() + pos;
        if (handover.carried == 0 && high_bytes(block) == 0) continue;
        std::optional<Handover> next;
        if (!handover.long_sequences) next = as_two_byte(block, handover);
        if (!next) next = by_whole_table(block, handover);
        if (!next) break;
        handover = *next;
    }
    return pos - handover.started_before;
}

// The same end for the bytes of `bytes` from `pos`, fewer than a block,
// copied into a block after which only 0 bytes (ASCII) follow, so that a
// sequence cut short at their end wants a continuation byte where a 0 byte
// stands: the end of them when they are well-formed, else `pos`.
std::size_t end_of_checked_tail(std::string_view bytes, std::size_t pos) {
    char block[kBlock] = {};
    std::memcpy(block, bytes.data() + pos, bytes.size() - pos);
    return as_two_byte(block, Handover{}) || by_whole_table(block, Handover{}) ? bytes.size() : pos;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        pos = end_of_checked_blocks(bytes, pos);
        if (bytes.size() - pos < kBlock) pos = end_of_checked_tail(bytes, pos);
        // Character by character to the end of the block that stopped the
        // blocks (a character may run past it), then blocks again.
        const std::size_t block_end = std::min(pos + kBlock, bytes.size());
        while (pos < block_end) {
            const Utf8Char ch = utf8_char_at(bytes, pos);
            if (ch.length == 0) return pos;
            pos += ch.length;
        }
    }
    return kConverted;
}

namespace utf8_detail {

bool checked_by_blocks(std::string_view bytes) {
    const std::size_t end = end_of_checked_blocks(bytes, 0);
    return bytes.size() - end < kBlock && end_of_checked_tail(bytes, end) == bytes.size();
}

bool block_marks_agree(const char* block) {
    const BlockMarks fast = block_marks(block);
    const BlockMarks plain = plain_block_marks(block);
    const FullMarks full = full_marks(block);
    const FullMarks plain_full = plain_full_marks(block);
    return fast.high == plain.high && fast.lead == plain.lead && fast.continuation == plain.continuation &&
           full.high == plain_full.high && full.continuation == plain_full.continuation &&
           full.lead == plain_full.lead && full.long_lead == plain_full.long_lead && full.lead4 == plain_full.lead4 &&
           full.outside == plain_full.outside;
}

}  // namespace utf8_detail

}  // namespace lexcrib
