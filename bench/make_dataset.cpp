// SPDX-License-Identifier: MIT
// Writes a large game-like data set for timing the tool:
//
//   make_dataset <directory> <name> <entries> [seed]
//
// gives <directory>/MBToUni.dat, the code page of the game texts (624 units,
// so that code indices take zero, one and two escape bytes), and
// <directory>/<name>.str, the table of dataset.h: texts of 0 to 400
// characters in English, German, Polish, Greek and Russian, with parameters,
// percent signs, tabs, line feeds, the odd backslash and carriage return; a
// few entries empty (an empty text chunk) and a few absent (a stored offset
// below the offset table's size), laid out as the tool writes them. The
// seed defaults to 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dataset.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::printf("usage: make_dataset <directory> <name> <entries> [seed]\n");
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const std::uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
    const std::u16string table = fixtures::game_code_page();
    std::filesystem::create_directories(dir);
    fixtures::write_file(dir / "MBToUni.dat", fixtures::code_page_file(table));
    fixtures::write_file(dir / (name + ".str"),
                         dataset::str_file(count, seed, dataset::Letters::game, table));
    return 0;
}
