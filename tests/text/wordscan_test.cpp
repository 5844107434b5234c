// SPDX-License-Identifier: MIT
// Scanning text eight bytes at a time: the first stop is found wherever it
// stands in a word, and nothing that only resembles a stop stops the scan.
#include "text/wordscan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

template <class Char>
void expect_finds_stops_at_every_position() {
    for (std::size_t size = 0; size <= 19; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            std::basic_string<Char> text(size, static_cast<Char>('a'));
            if (at < size) text[at] = static_cast<Char>('%');
            // A byte or unit one off from each stop never stops the scan.
            if (size > 0 && at != 0) text[0] = static_cast<Char>('$');
            EXPECT_EQ((lexcrib::wordscan::find_any<'"', '%'>(std::basic_string_view<Char>(text), 0)), at)
                << size << " " << at;
        }
    }
}

TEST(WordScan, FindsTheFirstStopWhateverItsPlaceInAWord) {
    expect_finds_stops_at_every_position<char>();
    expect_finds_stops_at_every_position<char16_t>();
    // A unit whose two bytes are each the stop is not the stop.
    EXPECT_EQ((lexcrib::wordscan::find_any<'\\'>(std::u16string_view(u"abcd\u5C5Cefgh\\"), 0)), 9u);
    // A byte beyond ASCII, or a unit with the stop in its low byte, is not the stop either.
    EXPECT_EQ((lexcrib::wordscan::find_any<'%'>(std::string_view("\xA5\xE5\x25rest"), 0)), 2u);
    EXPECT_EQ((lexcrib::wordscan::find_any<'%'>(std::u16string_view(u"\u0125\u2525ab%"), 0)), 4u);
}

}  // namespace
