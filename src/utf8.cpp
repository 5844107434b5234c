// SPDX-License-Identifier: MIT
// utf8: strict UTF-8 <-> UTF-16 conversion.
#include "utf8.h"

#include <cstdint>
#include <cstring>

#include "wordscan.h"

namespace lexcrib {

namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
// Writes the UTF-8 form of `cp` at `out`; returns the end of what it wrote.
char* put_code_point(char* out, char32_t cp) {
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

}  // namespace

void append_code_point(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(put_code_point(bytes, cp) - bytes));
}

// Both conversions size the output for the longest form first and write
// through a pointer, which a string's push_back per byte costs several times.
std::size_t append_utf8(std::string& out, std::u16string_view units) {
    const std::size_t start = out.size();
    // A unit takes at most 3 bytes; a surrogate pair, two units, takes 4.
    out.resize(start + 3 * units.size());
    char* const begin = out.data();
    char* end = begin + start;
    std::size_t result = kConverted;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Runs of ASCII, the most of game texts, four units at a time.
        while (units.size() - i >= wordscan::kPerWord<char16_t>) {
            const std::uint64_t word = wordscan::load(units.data() + i);
            if (!wordscan::all_ascii<char16_t>(word)) break;
            end = wordscan::narrow(end, word);
            i += wordscan::kPerWord<char16_t>;
        }
        if (i == units.size()) break;
        const char32_t unit = units[i];
        if (unit < 0x80) {
            *end++ = static_cast<char>(unit);
            continue;
        }
        if (is_low_surrogate(unit)) {
            result = i;
            break;
        }
        if (!is_high_surrogate(unit)) {
            end = put_code_point(end, unit);
            continue;
        }
        if (i + 1 == units.size() || !is_low_surrogate(units[i + 1])) {
            result = i;
            break;
        }
        const char32_t low = units[++i];
        end = put_code_point(end, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    }
    out.resize(static_cast<std::size_t>(end - begin));
    return result;
}

// Well-formed sequences as Unicode's table of them gives them: the second
// byte's range depends on the first byte, so that overlong forms, surrogates
// and code points above U+10FFFF are all refused.
Utf8Char utf8_char_at(std::string_view bytes, std::size_t pos) {
    if (pos >= bytes.size()) return {0, 0};
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0};
    }
    if (bytes.size() - pos < length) return {0, 0};
    if (at(1) < low || at(1) > high) return {0, 0};
    cp = (cp << 6) | (at(1) & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(at(i))) return {0, 0};
        cp = (cp << 6) | (at(i) & 0x3F);
    }
    return {cp, length};
}

std::size_t append_utf16(std::u16string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    // A byte gives at most one unit: four bytes give a surrogate pair.
    out.resize(start + bytes.size());
    char16_t* const begin = out.data();
    char16_t* end = begin + start;
    std::size_t result = kConverted;
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Runs of ASCII eight bytes at a time.
        if (bytes.size() - pos >= wordscan::kPerWord<char>) {
            const std::uint64_t word = wordscan::load(bytes.data() + pos);
            if (wordscan::all_ascii<char>(word)) {
                end = wordscan::widen(end, word);
                pos += wordscan::kPerWord<char>;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        if (byte < 0x80) {
            *end++ = byte;
            ++pos;
            continue;
        }
        const Utf8Char ch = utf8_char_at(bytes, pos);
        if (ch.length == 0) {
            result = pos;
            break;
        }
        if (ch.code_point < 0x10000) {
            *end++ = static_cast<char16_t>(ch.code_point);
        } else {
            const char32_t v = ch.code_point - 0x10000;
            *end++ = static_cast<char16_t>(0xD800 + (v >> 10));
            *end++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        pos += ch.length;
    }
    out.resize(static_cast<std::size_t>(end - begin));
    return result;
}

std::size_t first_invalid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        // ASCII runs are the common case; skip them without decoding, eight
        // bytes at a time where none of the eight has its top bit set.
        if (bytes.size() - pos >= wordscan::kPerWord<char> &&
            wordscan::all_ascii<char>(wordscan::load(bytes.data() + pos))) {
            pos += wordscan::kPerWord<char>;
            continue;
        }
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Char ch = utf8_char_at(bytes, pos);
        if (ch.length == 0) return pos;
        pos += ch.length;
    }
    return kConverted;
}

}  // namespace lexcrib
