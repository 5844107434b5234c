// SPDX-License-Identifier: MIT
// The input as escaped entry text (UTF-16LE, up to the first 0 unit):
//   - encode, decode, encode again: both encodings must be identical;
//   - when the text is in the form the decoder writes, decoding its encoding
//     must give the text back unit for unit.
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "platform/memory.h"
#include "core/strmaker.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Encoded entry bytes, zero-filled to a multiple of 4 as the container stores
// them.
Bytes encode(const std::u16string& text) {
    std::uint8_t* bytes = nullptr;
    std::int32_t length = 0;
    if (str_data_encode_r(&bytes, &length, fuzz::table().data(), fuzz::table_len(), text.data(),
                          static_cast<std::int32_t>(text.size())) != 0)
        fuzz::broken("text not encoded");
    Bytes out(bytes, bytes + length);
    lexcrib::mem_free(bytes);
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

std::u16string decode(const Bytes& bytes) {
    char16_t* units = nullptr;
    std::int32_t length = 0;
    if (str_data_decode(&units, &length, fuzz::table().data(), fuzz::table_len(), bytes.data(),
                        static_cast<std::int32_t>(bytes.size())) != 0)
        fuzz::broken("encoded text not decoded");
    std::u16string text(units, static_cast<std::size_t>(length));
    lexcrib::mem_free(units);
    return text;
}

bool is_digit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// True when `text` is exactly what the decoder writes for some entry: every
// backslash starts \\, \n or \t; every percent sign starts %% or a parameter
// number from 1 to 16,777,216 without leading zeros; no raw line feed or tab
// (the decoder escapes them); every other unit is in the code page.
bool is_canonical(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const char16_t next = i + 1 < text.size() ? text[i + 1] : u'\0';
        if (unit == u'\\') {
            if (next != u'\\' && next != u'n' && next != u't') return false;
            ++i;
        } else if (unit == u'%' && next == u'%') {
            ++i;
        } else if (unit == u'%') {
            if (!is_digit(next) || next == u'0') return false;
            std::uint64_t number = 0;
            while (i + 1 < text.size() && is_digit(text[i + 1])) {
                number = number * 10 + (text[++i] - u'0');
                if (number > 0xFFFFFF + 1) return false;
            }
        } else if (unit == u'\n' || unit == u'\t' || !fuzz::in_table(unit)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_stdout();
    const std::u16string text = fuzz::units_until_zero(data, size);
    const Bytes first = encode(text);
    const std::u16string decoded = decode(first);
    if (encode(decoded) != first) fuzz::broken("encode(decode(encode(text))) != encode(text)");
    if (is_canonical(text) && decoded != text)
        fuzz::broken("decode(encode(text)) != text for a text in decoder form");
    return 0;
}
