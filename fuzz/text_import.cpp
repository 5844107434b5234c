// SPDX-License-Identifier: MIT
// The input as a text file: load it and make a table of it; when that works,
// export the table and import the export. The identifier and every entry must
// come back, followed by the one empty entry that the export's last line
// break adds, and exporting that gives the first export plus one CR LF.
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "platform/memory.h"
#include "core/strfile.h"
#include "core/unitext.h"

namespace {

// The table from the text file behind `stream`, or null.
STR_File* import(std::FILE* stream) {
    auto* text = lexcrib::mem_new<TXTUNI_File>();
    auto* table = lexcrib::mem_new<STR_File>();
    txtuni_clear(text);
    str_clear(table);
    const bool ok = txtuni_read(text, stream, 3) == 0 && str_from_txtuni(table, text, 3) == 0;
    txtuni_free(text);
    if (ok) return table;
    str_close(table, 0);
    return nullptr;
}

// An entry as the table's users see it: up to its first 0 unit.
std::u16string entry(const STR_File* table, std::uint32_t i) {
    const char16_t* units = table->entries[i];
    return units == nullptr ? std::u16string() : std::u16string(units);
}

// The text file of `table`, as str_write_unicode writes it.
std::vector<std::uint8_t> exported(const STR_File* table) {
    fuzz::OutputStream out;
    if (out.get() == nullptr || str_fwrite_unicode(table, out.get(), 1) != 0)
        fuzz::broken("table not exported");
    return out.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_stdout();
    std::FILE* in = fuzz::file_with(data, size);
    if (in == nullptr) return 0;
    STR_File* first = import(in);
    (void)std::fclose(in);
    if (first == nullptr) return 0;

    const std::vector<std::uint8_t> once = exported(first);
    in = fuzz::file_with(once.data(), once.size());
    STR_File* second = in == nullptr ? nullptr : import(in);
    if (in != nullptr) (void)std::fclose(in);
    if (second == nullptr) fuzz::broken("export not imported");
    if (second->file_id != first->file_id) fuzz::broken("identifier changed");
    if (second->entries_count != first->entries_count + 1)
        fuzz::broken("entry count is not one more");
    for (std::uint32_t i = 0; i < first->entries_count; ++i)
        if (entry(second, i) != entry(first, i)) fuzz::broken("entry changed");
    if (!entry(second, first->entries_count).empty()) fuzz::broken("added entry not empty");

    std::vector<std::uint8_t> expected = once;
    expected.insert(expected.end(), {0x0D, 0x00, 0x0A, 0x00});
    if (exported(second) != expected) fuzz::broken("second export is not the first plus CR LF");

    str_close(first, 0);
    str_close(second, 0);
    return 0;
}
