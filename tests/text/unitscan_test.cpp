// SPDX-License-Identifier: MIT
// Finding the first of a few wanted units: blocks of units are tested at
// once, so a wanted unit must be found wherever it falls against a block's
// edges, and a unit that is none of them never stops the search.
#include "text/unitscan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

TEST(FindUnitOf, FindsTheFirstWantedUnitWhereverItFalls) {
    for (std::size_t count = 0; count <= 50; ++count) {
        for (std::size_t at = 0; at <= count; ++at) {
            SCOPED_TRACE(testing::Message() << count << " units, the wanted one at " << at);
            // Units one off from the wanted ones, and the wanted ones' bytes
            // swapped, around the one wanted unit.
            std::u16string units(count, u'\u0A0C');
            for (std::size_t i = 0; i < count; i += 3) units[i] = u'\u000B';
            if (at < count) units[at] = at % 2 == 0 ? u'\n' : u'\r';
            EXPECT_EQ((lexcrib::find_unit_of<u'\r', u'\n'>(units.data(), count)), at);
            // A second wanted unit after the first does not move the answer.
            if (at + 1 < count) units[at + 1] = u'\r';
            EXPECT_EQ((lexcrib::find_unit_of<u'\r', u'\n'>(units.data(), count)), at);
            // Nothing past `count` is read as found.
            EXPECT_EQ((lexcrib::find_unit_of<u'\r', u'\n'>(units.data(), at)), at);
        }
    }
}

TEST(FindUnitOf, TakesOneWantedUnitOrSeveral) {
    const std::u16string text = u"abc%def\\gh\u00FFij";
    EXPECT_EQ((lexcrib::find_unit_of<u'%'>(text.data(), text.size())), 3u);
    EXPECT_EQ((lexcrib::find_unit_of<u'\\'>(text.data(), text.size())), 7u);
    EXPECT_EQ((lexcrib::find_unit_of<u'\\', u'%'>(text.data(), text.size())), 3u);
    EXPECT_EQ((lexcrib::find_unit_of<u'\u00FF'>(text.data(), text.size())), 10u);
    EXPECT_EQ((lexcrib::find_unit_of<u'z'>(text.data(), text.size())), text.size());
}

// The length of a terminated string, four units a step: right wherever the
// terminator falls in a step, and nothing past it is read (the sanitizer
// build sees each string in an allocation of its exact size).
TEST(TerminatedLength, CountsTheUnitsBeforeTheTerminator) {
    for (std::size_t length = 0; length <= 20; ++length) {
        const std::unique_ptr<char16_t[]> text(new char16_t[length + 1]);
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'\uFF00' + i);
        text[length] = u'\0';
        EXPECT_EQ(lexcrib::terminated_length(text.get()), length);
    }
}

// The vector test of a block (where the machine has one) and the plain one
// mark the same units: every pattern of wanted and unwanted units in a
// block, the unwanted ones next to the wanted in value.
TEST(FindUnitOf, BlockTestsAgreeUnitForUnit) {
    using namespace lexcrib::unitscan_detail;
    static_assert(kBlock == 8);
    for (std::uint32_t pattern = 0; pattern < (1u << kBlock); ++pattern) {
        char16_t block[kBlock];
        for (std::size_t i = 0; i < kBlock; ++i) {
            const bool wanted = ((pattern >> i) & 1u) != 0;
            block[i] = wanted ? (i % 2 == 0 ? u'\\' : u'\uFFFE') : (i % 2 == 0 ? u'\u5C00' : u'\uFFFF');
        }
        SCOPED_TRACE(testing::Message() << "pattern " << pattern);
        const std::uint32_t plain = plain_block_hits<u'\\', u'\uFFFE'>(block);
        EXPECT_EQ(plain, pattern);
        const std::uint32_t hits = block_hits<u'\\', u'\uFFFE'>(block);
        for (std::size_t i = 0; i < kBlock; ++i)
            EXPECT_EQ((hits >> (i * kBitsPerUnit)) & 1u, (plain >> i) & 1u) << "unit " << i;
        if (pattern != 0) {
            EXPECT_EQ(first_hit(hits), static_cast<std::size_t>(std::countr_zero(pattern)));
        }
    }
}

}  // namespace
