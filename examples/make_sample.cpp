// Writes the sample data set into the directory given as its argument:
//   MBToUni.dat  a code page of our own (ASCII, Latin-1, Latin Extended-A,
//                Cyrillic), so that code indices above 254 occur;
//   sample.str   a dozen game-like entries laid out as lexcrib writes them;
//   sample.txt   the text file that exporting sample.str gives.
// The tests run it again and compare its output with the shipped files.
#include <cstdio>
#include <filesystem>

#include "fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: make_sample <directory>\n");
        return 1;
    }
    const std::filesystem::path dir = argv[1];
    const std::u16string table = fixtures::sample_code_page();
    std::vector<fixtures::Bytes> entries;
    std::vector<std::u16string> lines;
    for (const auto& pieces : fixtures::sample_entries()) {
        entries.push_back(fixtures::entry_chunks(pieces, table));
        lines.push_back(fixtures::escaped_entry_text(pieces));
    }
    fixtures::write_file(dir / "MBToUni.dat", fixtures::code_page_file(table));
    fixtures::write_file(dir / "sample.str", fixtures::str_file(fixtures::kSampleFileId, entries));
    fixtures::write_file(dir / "sample.txt", fixtures::text_file(fixtures::kSampleFileId, lines));
    return 0;
}
