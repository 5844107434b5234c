// SPDX-License-Identifier: MIT
// The input both as UTF-8 bytes and as UTF-16LE units. Bytes that convert
// must come back unchanged from UTF-16, and the first bad byte must be the
// one the checker names; units that convert must come back unchanged from
// UTF-8, and conversion must stop at exactly the first unpaired surrogate.
#include <string>
#include <string_view>

#include "fuzz_helpers.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string units;
    const std::size_t bad = lexcrib::append_utf16(units, bytes);
    if (bad != lexcrib::first_invalid_utf8(bytes)) fuzz::broken("checker and converter disagree");
    std::string back;
    if (lexcrib::append_utf8(back, units) != lexcrib::kConverted) fuzz::broken("decoded units unpaired");
    const std::size_t good = bad == lexcrib::kConverted ? bytes.size() : bad;
    if (back != bytes.substr(0, good)) fuzz::broken("UTF-8 round trip changed the bytes");

    std::u16string input;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        input.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    std::string utf8;
    const std::size_t unpaired = lexcrib::append_utf8(utf8, input);
    std::u16string again;
    if (lexcrib::append_utf16(again, utf8) != lexcrib::kConverted) fuzz::broken("encoded bytes invalid");
    const std::size_t kept = unpaired == lexcrib::kConverted ? input.size() : unpaired;
    if (again != input.substr(0, kept)) fuzz::broken("UTF-16 round trip changed the units");
    if (unpaired != lexcrib::kConverted) {
        const char16_t u = input[unpaired];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        const bool paired = high && unpaired + 1 < input.size() && input[unpaired + 1] >= 0xDC00 &&
                            input[unpaired + 1] <= 0xDFFF;
        if ((!high && !low) || paired) fuzz::broken("stopped at a unit that converts");
    }
    return 0;
}
