// SPDX-License-Identifier: MIT
// The input as a text file: load it and make a table of it; when that works,
// export the table and import the export. The identifier and every entry must
// come back, followed by the one empty entry that the export's last line
// break adds, and exporting that gives the first export plus one CR LF.
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "lbfileio.h"
#include "strfile.h"
#include "unitext.h"

namespace {

// The table from the text file behind `stream`, or null.
STR_File* import(std::FILE* stream) {
    TXTUNI_File* text = lexcrib::mem_new<TXTUNI_File>();
    STR_File* table = lexcrib::mem_new<STR_File>();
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

std::vector<std::uint8_t> file_bytes(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        bytes = fuzz::contents(file);
        std::fclose(file);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_stdout();
    static const fuzz::TempPath path("export.txt");
    std::FILE* in = fuzz::file_with(data, size);
    if (in == nullptr) return 0;
    STR_File* first = import(in);
    std::fclose(in);
    if (first == nullptr) return 0;

    if (str_write_unicode(first, path.c_str(), 1) != 0) fuzz::broken("table not exported");
    const std::vector<std::uint8_t> exported = file_bytes(path.c_str());
    STR_File* second = str_open_unicode(path.c_str(), 3);
    if (second == nullptr) fuzz::broken("export not imported");
    if (second->file_id != first->file_id) fuzz::broken("identifier changed");
    if (second->entries_count != first->entries_count + 1)
        fuzz::broken("entry count is not one more");
    for (std::uint32_t i = 0; i < first->entries_count; ++i)
        if (entry(second, i) != entry(first, i)) fuzz::broken("entry changed");
    if (!entry(second, first->entries_count).empty()) fuzz::broken("added entry not empty");

    if (str_write_unicode(second, path.c_str(), 1) != 0) fuzz::broken("import not exported");
    std::vector<std::uint8_t> expected = exported;
    expected.insert(expected.end(), {0x0D, 0x00, 0x0A, 0x00});
    if (file_bytes(path.c_str()) != expected)
        fuzz::broken("second export is not the first plus CR LF");

    str_close(first, 0);
    str_close(second, 0);
    return 0;
}
