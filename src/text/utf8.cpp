// SPDX-License-Identifier: MIT
// utf8: strict UTF-8 <-> UTF-16 conversion.
#include "text/utf8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

// The check looks at sixteen bytes at a time and asks of them only whether
// they are ASCII and whole two-byte sequences (the Latin, Greek and Cyrillic
// letters), which is what nearly all of a PO file is: ASCII runs and
// letters of two bytes mixed at nearly every character, which a test per
// character pays for with a mispredicted branch. A block that holds
// anything else, or that is faulty, is checked again character by
// character, which also says where the fault lies.
constexpr std::size_t kBlock = 16;

// The kinds of the bytes of a block, bit i for byte i.
struct BlockMarks {
    std::uint32_t high;          // 80 to FF
    std::uint32_t lead;          // C2 to DF, the lead bytes of two-byte sequences
    std::uint32_t continuation;  // 80 to BF
};

// Whether the block is ASCII and whole two-byte sequences, the first of
// them begun in the block before when `carried` is 1 (its lead byte was
// that block's last): every byte above ASCII leads or continues one (C0
// and C1 would lead overlong forms of ASCII, E0 and up longer sequences),
// every continuation byte follows a lead byte, and every lead byte is
// followed by one.
bool ascii_and_two_byte(const BlockMarks& marks, std::uint32_t carried) {
    const std::uint32_t expected = ((marks.lead << 1) | carried) & 0xFFFFu;
    return (marks.lead | marks.continuation) == marks.high && marks.continuation == expected;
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

#if defined(__SSE2__)
// The same with vector compares of signed bytes, in which 80 to BF are
// the ones below C0, and C2 to DF those above C1 and below E0; the mask
// takes the top bit of every byte.
BlockMarks block_marks(const char* block) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const auto byte = [](unsigned value) { return _mm_set1_epi8(static_cast<char>(value)); };
    const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(v, byte(0xC1)), _mm_cmplt_epi8(v, byte(0xE0)));
    const __m128i continuation = _mm_cmplt_epi8(v, byte(0xC0));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(v)), static_cast<std::uint32_t>(_mm_movemask_epi8(lead)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(continuation))};
}

std::uint32_t high_bytes(const char* block) {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block))));
}
#else
BlockMarks block_marks(const char* block) { return plain_block_marks(block); }

std::uint32_t high_bytes(const char* block) {
    return ((wordscan::load(block) | wordscan::load(block + 8)) & 0x8080808080808080u) != 0 ? 1 : 0;
}
#endif

// Where the blocks from `pos` on stop being ASCII and whole two-byte
// sequences: the start of the first character of the first block that is
// not, or of the bytes after the last whole block. The bytes before it are
// well-formed. `pos` is the start of a character.
std::size_t end_of_checked_blocks(std::string_view bytes, std::size_t pos) {
    std::uint32_t carried = 0;
    while (bytes.size() - pos >= kBlock) {
        const char* block = bytes.data() + pos;
        if (carried == 0 && high_bytes(block) == 0) {
            pos += kBlock;
            continue;
        }
        const BlockMarks marks = block_marks(block);
        if (!ascii_and_two_byte(marks, carried)) break;
        carried = marks.lead >> (kBlock - 1);
        pos += kBlock;
    }
    return pos - carried;
}

// The same end for the bytes of `bytes` from `pos`, fewer than a block,
// copied into a block after which only 0 bytes (ASCII) follow: the end of
// them when they are ASCII and whole two-byte sequences, else `pos`.
std::size_t end_of_checked_tail(std::string_view bytes, std::size_t pos) {
    char block[kBlock] = {};
    std::memcpy(block, bytes.data() + pos, bytes.size() - pos);
    return ascii_and_two_byte(block_marks(block), 0) ? bytes.size() : pos;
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

bool block_marks_agree(const char* block) {
    const BlockMarks fast = block_marks(block);
    const BlockMarks plain = plain_block_marks(block);
    return fast.high == plain.high && fast.lead == plain.lead && fast.continuation == plain.continuation;
}

}  // namespace utf8_detail

}  // namespace lexcrib
