// SPDX-License-Identifier: MIT
// utf8: strict UTF-8 <-> UTF-16 conversion.
#include "text/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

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

// The eight bytes at `bytes` as a word with the first of them lowest.
std::uint64_t load_first_lowest(const char* bytes) {
    const std::uint64_t word = wordscan::load(bytes);
    if constexpr (std::endian::native == std::endian::little) return word;
    std::uint64_t swapped = 0;
    for (unsigned k = 0; k < 8; ++k) swapped |= ((word >> (8 * k)) & 0xFF) << (8 * (7 - k));
    return swapped;
}

// How many of the eight bytes at `bytes` are well-formed UTF-8 that holds
// only ASCII and two-byte sequences, each whole within the eight, when they
// begin a character: 8, or 7 when the eighth is a lead byte whose
// continuation lies beyond; 0 when they hold anything else. Text in Greek,
// Cyrillic or a Latin script with accents mixes ASCII with such sequences at
// nearly every character, which a test per character pays for with a
// mispredicted branch; this tests eight bytes at once. It works on the top
// bit of every byte: `lead` marks the bytes 110xxxxx, `continuation` the
// bytes 10xxxxxx, and every continuation byte must follow a lead byte.
unsigned ascii_and_two_byte_prefix(const char* bytes) {
    constexpr std::uint64_t top = 0x8080808080808080u;
    const std::uint64_t w = load_first_lowest(bytes);
    const std::uint64_t bit7 = w & top;
    const std::uint64_t bit6 = (w << 1) & top;
    const std::uint64_t bit5 = (w << 2) & top;
    const std::uint64_t lead = bit7 & bit6 & ~bit5;
    const std::uint64_t continuation = bit7 & ~bit6;
    const std::uint64_t longer_lead = bit7 & bit6 & bit5;  // E0 and up
    // C0 and C1 lead overlong forms of ASCII: bits 4 to 1 all clear.
    const std::uint64_t low_bits = ((w << 3) | (w << 4) | (w << 5) | (w << 6)) & top;
    const std::uint64_t overlong = lead & ~low_bits;
    if (longer_lead != 0 || overlong != 0 || continuation != (lead << 8)) return 0;
    return (lead >> 56) != 0 ? 7 : 8;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Runs of ASCII sixteen bytes at a time (the keywords, references and
        // contexts of a PO file are all ASCII), then ASCII and two-byte
        // sequences eight bytes at a time.
        while (bytes.size() - pos >= 16 &&
               ((wordscan::load(bytes.data() + pos) | wordscan::load(bytes.data() + pos + 8)) &
                0x8080808080808080u) == 0)
            pos += 16;
        if (pos == bytes.size()) break;
        if (bytes.size() - pos >= 8) {
            const unsigned checked = ascii_and_two_byte_prefix(bytes.data() + pos);
            if (checked != 0) {
                pos += checked;
                continue;
            }
        }
        const Utf8Char ch = utf8_char_at(bytes, pos);
        if (ch.length == 0) return pos;
        pos += ch.length;
    }
    return kConverted;
}

}  // namespace lexcrib
