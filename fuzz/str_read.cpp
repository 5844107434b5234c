// SPDX-License-Identifier: MIT
// The input as an STR file: read it, decode every entry with a fixed code
// page, and check that writing the container back gives the input unchanged.
#include <vector>

#include "fuzz_helpers.h"
#include "platform/memory.h"
#include "core/strmaker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_stdout();
    std::FILE* in = fuzz::file_with(data, size);
    if (in == nullptr) return 0;
    auto* maker = lexcrib::mem_new<STR_Maker>();
    strmaker_clear(maker);
    const bool loaded = strmaker_fread(maker, in, 3) == 0;
    (void)std::fclose(in);
    if (loaded && lexcrib::resize_array(maker->mb2uni, fuzz::table().size())) {
        std::memcpy(maker->mb2uni, fuzz::table().data(), fuzz::table().size() * 2);
        maker->mb2uni_len = fuzz::table_len();
        for (std::uint32_t i = 0; i < maker->offs_count; ++i) {
            char16_t* text = nullptr;
            strmaker_get_unicode_entry(maker, &text, i, 3);
            lexcrib::mem_free(text);
        }
        fuzz::OutputStream out;
        if (out.get() != nullptr) {
            if (strmaker_fwrite(maker, out.get(), 1) != 0) fuzz::broken("STR file not written");
            if (out.bytes() != std::vector<std::uint8_t>(data, data + size))
                fuzz::broken("STR file read and written back differs");
        }
    }
    strmaker_free(maker);
    return 0;
}
