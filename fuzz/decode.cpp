// SPDX-License-Identifier: MIT
// The input as the bytes of one entry: decode it; when that succeeds, encode
// the text and decode again, which must give the same text (unless a
// parameter number runs past the 24-bit size field, see below). Decoded
// straight to the shown form in UTF-8, it must give what the escaped text's
// shown form is, or leave the entry to that way (as it must for a faulty one).
#include <string>
#include <vector>

#include "text/entrytext.h"
#include "fuzz_helpers.h"
#include "platform/memory.h"
#include "core/strmaker.h"
#include "text/utf8.h"

namespace {

// True when a decoded text holds a parameter whose number is above
// 16,777,216. The decoder writes each parameter's number right before the
// next chunk's characters, so a digit character after a parameter joins its
// number; a joined number too large for the size field cannot come back.
bool has_oversized_parameter(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool two_unit_escape =
            text[i] == u'\\' || (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u'%');
        if (two_unit_escape) {
            ++i;
        } else if (text[i] == u'%') {
            std::uint64_t number = 0;
            while (i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') {
                number = number * 10 + (text[++i] - u'0');
                if (number > 0xFFFFFF + 1) return true;
            }
        }
    }
    return false;
}

std::u16string decode(const std::uint8_t* bytes, std::int32_t size, bool& ok) {
    char16_t* units = nullptr;
    std::int32_t length = 0;
    ok =
        str_data_decode(&units, &length, fuzz::table().data(), fuzz::table_len(), bytes, size) == 0;
    std::u16string text;
    if (ok) text.assign(units, static_cast<std::size_t>(length));
    lexcrib::mem_free(units);
    return text;
}

// The shown-form decoder's view of the same bytes, as the only entry of a
// container that points at them (and owns nothing: it is never freed).
bool decode_shown(const std::uint8_t* bytes, std::size_t size, std::string& shown) {
    static std::vector<char16_t> units = fuzz::table();
    std::int32_t offset = 0;
    STR_Maker maker{};
    maker.offs_count = 1;
    maker.offsets = &offset;
    maker.data_len = static_cast<std::uint32_t>(size);
    maker.data = const_cast<std::uint8_t*>(bytes);  // read only
    maker.mb2uni = units.data();
    maker.mb2uni_len = fuzz::table_len();
    static const lexcrib::ShownEntryDecoder decoder(maker);
    return decoder.decode(shown, maker, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_stdout();
    if (size == 0 || size > INT32_MAX) return 0;
    bool ok = false;
    const std::u16string text = decode(data, static_cast<std::int32_t>(size), ok);
    std::string shown;
    if (decode_shown(data, size, shown)) {
        std::string slow;
        if (!ok) fuzz::broken("shown form decoded from a faulty entry");
        if (lexcrib::append_shown_utf8(slow, text) != lexcrib::kConverted || slow != shown)
            fuzz::broken("shown form differs from the escaped text's");
    }
    if (!ok || has_oversized_parameter(text)) return 0;

    std::uint8_t* bytes = nullptr;
    std::int32_t bytes_len = 0;
    if (str_data_encode_r(&bytes, &bytes_len, fuzz::table().data(), fuzz::table_len(), text.data(),
                          static_cast<std::int32_t>(text.size())) != 0)
        fuzz::broken("decoded text not encoded");
    // Stored as the container stores it: zero fill up to a multiple of 4.
    std::vector<std::uint8_t> stored(bytes, bytes + bytes_len);
    lexcrib::mem_free(bytes);
    stored.resize((stored.size() + 3) / 4 * 4, 0);
    const std::u16string again =
        decode(stored.data(), static_cast<std::int32_t>(stored.size()), ok);
    if (!ok) fuzz::broken("encoded text not decoded");
    if (again != text) fuzz::broken("decode(encode(decoded text)) differs from the decoded text");
    return 0;
}
