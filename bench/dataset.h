// SPDX-License-Identifier: MIT
// dataset: the one generator of the tables that lexcrib is timed on, by the
// benchmarks (lexcrib_bench) and, through make_dataset, by
// bench/run_timings.py and bench/time_po.sh. Its entries are those of
// fixtures::GameTexts: the same count and seed give the same table, byte for
// byte, on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fixtures.h"
#include "game_text.h"

namespace dataset {

inline constexpr std::int32_t kFileId = 4207;

// What the texts' words are made of.
enum class Letters {
    game,     // the game words, every character in fixtures::game_code_page()
    missing,  // private-use units, which no code page here holds
};

// Calls visit(i, entry) for the entries i = 0 to count - 1 of the table of
// `count` entries made from `seed`.
void for_each_entry(std::uint64_t count, std::uint64_t seed, Letters letters,
                    const std::function<void(std::uint64_t, const fixtures::GameEntry&)>& visit);

// That table's STR file as the tool writes it, each entry encoded through
// `code_page`, an absent entry stored with the offset 4 * count - 1.
fixtures::Bytes str_file(std::uint32_t count, std::uint64_t seed, Letters letters,
                         std::u16string_view code_page);

// The escaped entry text of `entry`, an absent one as the empty text that
// loading the STR file gives it.
std::u16string escaped(const fixtures::GameEntry& entry);

}  // namespace dataset
