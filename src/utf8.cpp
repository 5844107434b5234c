// SPDX-License-Identifier: MIT
// utf8: strict UTF-8 <-> UTF-16 conversion.
#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace lexcrib {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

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

char16_t* put_code_point(char16_t* out, char32_t cp) {
    if (cp < 0x10000) {
        *out++ = static_cast<char16_t>(cp);
    } else {
        const char32_t v = cp - 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (v >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    return out;
}

void append_code_point(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(put_code_point(bytes, cp) - bytes));
}

std::size_t append_utf8(std::string& out, std::u16string_view units) {
    const ConvertedRun run = append_utf8_until<>(out, units);
    return run.bad ? run.end : kConverted;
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
    const ConvertedRun run = append_utf16_until<>(out, bytes);
    return run.bad ? run.end : kConverted;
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
