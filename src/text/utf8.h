// SPDX-License-Identifier: MIT
// utf8: conversion between UTF-8 bytes and UTF-16 units, the two encodings
// the PO side of lexcrib meets (PO files are UTF-8, string tables UTF-16).
//
// Both directions are strict: an unpaired surrogate unit has no UTF-8 form,
// and an ill-formed UTF-8 sequence (overlong, a surrogate, above U+10FFFF,
// cut short, a stray continuation byte) has no UTF-16 form. Neither is ever
// replaced silently; the functions say where the first one stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/wordscan.h"

namespace lexcrib {

// No position: the whole input was converted.
inline constexpr std::size_t kConverted = static_cast<std::size_t>(-1);

// Appends the UTF-8 form of `units` to `out`. Returns kConverted, or the index
// of the first unpaired surrogate unit; `out` then holds the units before it.
std::size_t append_utf8(std::string& out, std::u16string_view units);
// Appends the UTF-16 form of `bytes` to `out`. Returns kConverted, or the
// offset of the first byte of the first ill-formed sequence; `out` then holds
// the characters before it.
std::size_t append_utf16(std::u16string& out, std::string_view bytes);

// The offset of the first byte of the first ill-formed sequence in `bytes`,
// or kConverted when all of it is well-formed UTF-8.
std::size_t first_invalid_utf8(std::string_view bytes);

namespace utf8_detail {
// For the tests of first_invalid_utf8's blocks of sixteen bytes: whether
// its blocks, and the bytes after the last whole one, take all of `bytes`
// without a check character by character, as they should for well-formed
// text that holds no character across its end.
bool checked_by_blocks(std::string_view bytes);
// For the same tests: whether
// the kinds of the bytes at `block` (sixteen readable) that the vector test
// finds, where the machine has one, are those the plain test finds.
bool block_marks_agree(const char* block);
}  // namespace utf8_detail

// One character of well-formed UTF-8 at `pos`: its code point and its length
// in bytes (1 to 4). Length 0 when the bytes at `pos` are not a well-formed
// character or `pos` is at the end.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
};
// (Inline, as put_code_point: the conversions call them for every character
// beyond ASCII, which most texts of some languages are.)
inline Utf8Char utf8_char_at(std::string_view bytes, std::size_t pos);

// The range of the byte after the lead byte `lead` in a well-formed
// sequence: 80 to BF, but A0 to BF after E0 (no overlong form), 80 to 9F
// after ED (no surrogate), 90 to BF after F0 (no overlong form) and 80 to 8F
// after F4 (nothing above U+10FFFF).
struct ByteRange {
    unsigned char low;
    unsigned char high;
};
inline constexpr ByteRange second_byte_range(unsigned char lead) {
    switch (lead) {
        case 0xE0: return {0xA0, 0xBF};
        case 0xED: return {0x80, 0x9F};
        case 0xF0: return {0x90, 0xBF};
        case 0xF4: return {0x80, 0x8F};
        default: return {0x80, 0xBF};
    }
}

// The code point of a well-formed two-byte sequence (lead C2 to DF and a
// continuation byte) at `bytes[pos]`, or 0 when none stands there: the form
// most text beyond ASCII is made of, tested alone before utf8_char_at.
inline char32_t two_byte_at(std::string_view bytes, std::size_t pos) {
    if (bytes.size() - pos < 2) return 0;
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const auto next = static_cast<unsigned char>(bytes[pos + 1]);
    if (lead < 0xC2 || lead > 0xDF || (next & 0xC0U) != 0x80U) return 0;
    return (char32_t{lead} & 0x1FU) << 6U | (char32_t{next} & 0x3FU);
}

// Appends the UTF-8 form of one code point (below U+110000, no surrogate).
void append_code_point(std::string& out, char32_t code_point);
// Write the UTF-8 or UTF-16 form of one code point (below U+110000, no
// surrogate) at `out`, which has room for it; return the end of what they wrote.
inline char* put_code_point(char* out, char32_t code_point);
inline char16_t* put_code_point(char16_t* out, char32_t code_point);

// ---- Conversions that stop at chosen ASCII characters, for callers that
// treat these characters themselves and convert the runs between them (the
// escapes of entry text): finding a run's end and converting it is one pass.
// append_utf8 and append_utf16 are these with no characters to stop at.

// Where such a conversion ended.
struct ConvertedRun {
    std::size_t end;  // the units or bytes it converted; it stopped at input[end]
    bool bad;         // input[end] has no form in the other encoding
};

// Appends the UTF-8 form of `units` up to the first unit that is one of
// `Stops`, or an unpaired surrogate (then `bad`), or the end.
template <char... Stops>
ConvertedRun append_utf8_until(std::string& out, std::u16string_view units);
// Appends the UTF-16 form of `bytes` up to the first byte that is one of
// `Stops`, or the first byte of an ill-formed sequence (then `bad`), or the end.
template <char... Stops>
ConvertedRun append_utf16_until(std::u16string& out, std::string_view bytes);

// ---------------------------------------------------------------------------

// Well-formed sequences as Unicode's table of them gives them: the second
// byte's range depends on the first byte, so that overlong forms, surrogates
// and code points above U+10FFFF are all refused.
inline Utf8Char utf8_char_at(std::string_view bytes, std::size_t pos) {
    if (pos >= bytes.size()) return {0, 0};
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return {0, 0};
    }
    if (bytes.size() - pos < length) return {0, 0};
    const ByteRange second = second_byte_range(lead);
    if (at(1) < second.low || at(1) > second.high) return {0, 0};
    cp = (cp << 6) | (at(1) & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return {0, 0};  // not a continuation byte
        cp = (cp << 6) | (at(i) & 0x3F);
    }
    return {cp, length};
}

inline char* put_code_point(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

inline char16_t* put_code_point(char16_t* out, char32_t cp) {
    if (cp < 0x10000) {
        *out++ = static_cast<char16_t>(cp);
    } else {
        const char32_t v = cp - 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (v >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    return out;
}

namespace utf8_detail {
constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// Whether a well-formed two-byte sequence (a lead byte C2 to DF and a
// continuation byte) stands at bytes[pos], which is not the end.
// (Evaluated whole, without short cuts, so that it costs no branch.)
inline bool is_two_byte(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const bool has_next = pos + 1 < bytes.size();
    const auto next = static_cast<unsigned char>(bytes[has_next ? pos + 1 : pos]);
    return (lead >= 0xC2) & (lead <= 0xDF) & has_next & ((next & 0xC0) == 0x80);
}
template <class Char, char... Stops>
constexpr bool is_stop([[maybe_unused]] Char unit) {  // unused without stops
    return ((unit == static_cast<Char>(Stops)) || ...);
}
}  // namespace utf8_detail

// Both size the output for the longest form first and write through a
// pointer, which a string's push_back per unit costs several times; runs of
// ASCII without stops go a word at a time.
template <char... Stops>
ConvertedRun append_utf8_until(std::string& out, std::u16string_view units) {
    using namespace utf8_detail;
    const std::size_t start = out.size();
    // A unit takes at most 3 bytes; a surrogate pair, two units, takes 4.
    out.resize(start + 3 * units.size());
    char* const begin = out.data();
    char* end = begin + start;
    ConvertedRun run{units.size(), false};
    // Where the next word may be tried: the units of a word that was not
    // plain ASCII are taken one by one, which text in other scripts is.
    std::size_t next_word = 0;
    for (std::size_t i = 0; i < units.size();) {
        if (i >= next_word && units.size() - i >= wordscan::kPerWord<char16_t>) {
            const std::uint64_t word = wordscan::load(units.data() + i);
            if (wordscan::all_ascii<char16_t>(word) && !wordscan::has_any<char16_t, Stops...>(word)) {
                end = wordscan::narrow(end, word);
                i += wordscan::kPerWord<char16_t>;
                continue;
            }
            next_word = i + wordscan::kPerWord<char16_t>;
        }
        // The commonest cases first, together: ASCII (where the stops are)
        // and the two-byte forms of the Latin, Greek and Cyrillic letters.
        // Text that mixes them would mispredict a branch between the two at
        // nearly every letter; both bytes are written, and the end moves on
        // by one or two.
        const char16_t unit = units[i];
        if (unit < 0x800) {
            if (is_stop<char16_t, Stops...>(unit)) {
                run.end = i;
                break;
            }
            const bool two = unit >= 0x80;
            end[0] = static_cast<char>(two ? 0xC0 | (unit >> 6) : unit);
            end[1] = static_cast<char>(0x80 | (unit & 0x3F));
            end += two ? 2 : 1;
            ++i;
        } else if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            end = put_code_point(end, 0x10000 + ((char32_t{unit} - char32_t{0xD800}) << 10U) +
                                          (char32_t{units[i + 1]} - char32_t{0xDC00}));
            i += 2;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            run = {i, true};
            break;
        } else {
            end = put_code_point(end, unit);
            ++i;
        }
    }
    out.resize(static_cast<std::size_t>(end - begin));
    return run;
}

template <char... Stops>
ConvertedRun append_utf16_until(std::u16string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    // A byte gives at most one unit: four bytes give a surrogate pair.
    out.resize(start + bytes.size());
    char16_t* const begin = out.data();
    char16_t* end = begin + start;
    ConvertedRun run{bytes.size(), false};
    std::size_t next_word = 0;  // as in append_utf8_until
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (pos >= next_word && bytes.size() - pos >= wordscan::kPerWord<char>) {
            const std::uint64_t word = wordscan::load(bytes.data() + pos);
            if (wordscan::all_ascii<char>(word) && !wordscan::has_any<char, Stops...>(word)) {
                end = wordscan::widen(end, word);
                pos += wordscan::kPerWord<char>;
                continue;
            }
            next_word = pos + wordscan::kPerWord<char>;
        }
        // ASCII (where the stops are) and the two-byte forms, the commonest
        // after it, together and without a branch between them (see
        // append_utf8_until); the general decoder takes the others.
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        const bool two = utf8_detail::is_two_byte(bytes, pos);
        if (byte < 0x80 || two) {
            if (utf8_detail::is_stop<char, Stops...>(static_cast<char>(byte))) {
                run.end = pos;
                break;
            }
            const unsigned next = two ? static_cast<unsigned char>(bytes[pos + 1]) & 0x3Fu : 0;
            *end++ = static_cast<char16_t>(two ? ((byte & 0x1Fu) << 6) | next : byte);
            pos += two ? 2 : 1;
            continue;
        }
        const Utf8Char ch = utf8_char_at(bytes, pos);
        if (ch.length == 0) {
            run = {pos, true};
            break;
        }
        end = put_code_point(end, ch.code_point);
        pos += ch.length;
    }
    out.resize(static_cast<std::size_t>(end - begin));
    return run;
}

}  // namespace lexcrib
