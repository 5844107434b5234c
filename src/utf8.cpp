// SPDX-License-Identifier: MIT
// utf8: strict UTF-8 <-> UTF-16 conversion.
#include "utf8.h"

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
