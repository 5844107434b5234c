// SPDX-License-Identifier: MIT
// Finding the first of a few wanted units: blocks of units are tested at
// once, so a wanted unit must be found wherever it falls against a block's
// edges, and a unit that is none of them never stops the search.
#include "text/unitscan.h"

#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace
