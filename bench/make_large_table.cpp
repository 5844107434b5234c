// SPDX-License-Identifier: MIT
// Writes a large string table for timing whole runs of lexcrib and
// lexcrib-po: make_large_table DIR N writes DIR/MBToUni.dat (the sample's code
// page) and DIR/large.str with N game-like entries, a parameter in every
// third and an empty one in every tenth.
// bench/time_po.sh makes one and times lexcrib x, lexcrib-po export and
// lexcrib-po import on it side by side.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: make_large_table <directory> <entries>\n");
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::u16string table = fixtures::sample_code_page();
    std::vector<fixtures::Bytes> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        std::vector<fixtures::Piece> pieces;
        if (i % 10 != 9) {
            const std::string digits = std::to_string(i);
            const std::u16string number(digits.begin(), digits.end());
            pieces.push_back(fixtures::text(u"Entry " + number + u": the gate of \u00D6de is sealed,"));
            if (i % 3 == 0) pieces.push_back(fixtures::param(1));
            pieces.push_back(fixtures::text(u" find the warden's key."));
        }
        entries.push_back(fixtures::entry_chunks(pieces, table));
    }
    std::filesystem::create_directories(dir);
    fixtures::write_file(dir / "MBToUni.dat", fixtures::code_page_file(table));
    fixtures::write_file(dir / "large.str", fixtures::str_file(4207, entries));
    return 0;
}
