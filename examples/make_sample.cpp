// SPDX-License-Identifier: MIT
// Writes the sample data set into the directory given as its argument:
//   MBToUni.dat  a code page of our own (ASCII, Latin-1, Latin Extended-A,
//                Cyrillic), so that code indices above 254 occur;
//   sample.str   a dozen game-like entries laid out as lexcrib writes them;
//   sample.txt   the text file that exporting sample.str gives.
// The tests run it again and compare its output with the shipped files.
#include <cstdio>

#include "fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: make_sample <directory>\n");
        return 1;
    }
    fixtures::write_sample(argv[1]);
    return 0;
}
