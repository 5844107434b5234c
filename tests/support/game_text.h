// SPDX-License-Identifier: MIT
// Random game texts: the one generator of varied entries, for the tests'
// round trips and for the tables that the benchmarks and the timing scripts
// run on. The same seed gives the same texts on every platform: the random
// source is our own (splitmix64), not a standard distribution.
//
// A text is 1 to 400 characters long (half of them up to 70, a fifth over
// 220), with parameters (mostly %1 to %3), " 100%", tabs, line feeds, the odd
// backslash and carriage return, and commas and full stops between its
// words. Its words are either those of a game in English, German, Polish,
// Greek or Russian, or runs of units drawn from an alphabet that the caller
// gives (the units of a code page, say). Texts are in the encoder's shape:
// no text after a parameter starts with a digit, which would join the
// parameter's number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace fixtures {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1.
    std::uint32_t below(std::uint64_t bound) { return static_cast<std::uint32_t>(next() % bound); }
    // true with the chance `per_mille` / 1000.
    bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }

private:
    std::uint64_t state_;
};

// The code page that holds every character of the game words, 624 units, so
// that code indices take zero, one and two escape bytes:
//   0-255    U+0000-U+00FF  Latin-1
//   256-383  U+0100-U+017F  Latin Extended-A (Polish, Czech, ...)
//   384-527  U+0370-U+03FF  Greek
//   528-623  U+0400-U+045F  Cyrillic
std::u16string game_code_page();

// One entry of a generated table.
struct GameEntry {
    bool absent = false;        // no entry at all: a stored offset inside the offset table
    std::vector<Piece> pieces;  // none: an empty text
};

class GameTexts {
public:
    // Texts of game words.
    explicit GameTexts(std::uint64_t seed);
    // Texts whose words are runs of 1 to 8 units of `alphabet` (U+0000 left
    // out), whose parameters' numbers reach 16,777,216 now and then.
    GameTexts(std::uint64_t seed, std::u16string_view alphabet);

    // The next text.
    std::vector<Piece> text();
    // The next entry of a table: 3 in 1,000 absent, 4 in 1,000 empty, the
    // others a text.
    GameEntry entry();

private:
    Random random_;
    std::u16string alphabet_;  // empty: game words
};

}  // namespace fixtures
