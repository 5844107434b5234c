// SPDX-License-Identifier: MIT
// The maps from a unit back to its lowest code index: the full map of a code
// page and the map of one text's units. Both must give the lowest index of a
// unit the table holds more than once, kNoCodeIndex for a unit it lacks, and
// the same answers as each other, whether a unit sits in TextIndex's direct
// array (below U+0100) or its hash, inside the object or on the heap.
#include "fast/codeindex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/memory.h"

namespace {

using lexcrib::kNoCodeIndex;

// The lowest index of `unit` in `table`, the slow way.
std::uint32_t lowest_index(std::u16string_view table, char16_t unit) {
    const std::size_t at = table.find(unit);
    return at == std::u16string_view::npos ? kNoCodeIndex : static_cast<std::uint32_t>(at);
}

// The full map of a table, released at the end.
struct FullMap {
    STR_EncoderMap* map = nullptr;
    FullMap() = default;
    FullMap(const FullMap&) = delete;
    FullMap& operator=(const FullMap&) = delete;
    ~FullMap() { lexcrib::mem_free(map); }
};

// A table with every kind of unit more than once: U+0000, Latin-1 units,
// units above U+00FF, and the largest unit.
const std::u16string& repeating_table() {
    static const std::u16string table = [] {
        std::u16string units = u"ab\u0104c";
        units += u'\0';
        units += u"a\u0104\uFFFF\u00E9b\uFFFF";
        units += u'\0';
        units += u"\u4E2D\u00E9\u4E2D";
        return units;
    }();
    return table;
}

// Units the repeating table lacks, each kind of them.
constexpr char16_t kLacking[] = {u'z', u'\u00FF', u'\u0100', u'\u4E2E', u'\uFFFE'};

TEST(EncoderMap, GivesEachUnitItsLowestIndexAndItsForm) {
    const std::u16string& table = repeating_table();
    // A form for every index but the last, which lies past `forms`.
    std::vector<std::uint64_t> forms;
    for (std::size_t k = 0; k + 1 < table.size(); ++k) forms.push_back(0x100 + k);
    FullMap full;
    ASSERT_TRUE(lexcrib::build_encoder_map(full.map, table, forms));
    for (const char16_t unit : table) {
        SCOPED_TRACE(testing::Message() << "unit " << std::hex << unsigned{unit});
        const std::uint32_t want = lowest_index(table, unit);
        EXPECT_EQ(full.map->index[unit], want);
        EXPECT_EQ(full.map->forms[unit], want < forms.size() ? forms[want] : 0);
    }
    for (const char16_t unit : kLacking) {
        EXPECT_EQ(full.map->index[unit], kNoCodeIndex) << unsigned{unit};
        EXPECT_EQ(full.map->forms[unit], 0U) << unsigned{unit};
    }
}

TEST(EncoderMap, AMapThatCannotBeHadLeavesTheOldOne) {
    FullMap full;
    ASSERT_TRUE(lexcrib::build_encoder_map(full.map, std::u16string_view(u"ab"), {}));
    STR_EncoderMap* const old = full.map;
    lexcrib::fail_nth_allocation(1);
    EXPECT_FALSE(lexcrib::build_encoder_map(full.map, std::u16string_view(u"ba"), {}));
    lexcrib::fail_nth_allocation(0);
    EXPECT_EQ(full.map, old);
    EXPECT_EQ(full.map->index[u'a'], 0U);
    EXPECT_EQ(full.map->index[u'b'], 1U);
}

TEST(TextIndex, GivesTheLowestIndexOfEachUnitOfTheTextAndOfAlso) {
    const std::u16string& table = repeating_table();
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string also;
    };
    std::u16string with_zero = u"b";
    with_zero += u'\0';
    const std::vector<Case> cases = {
        {"Latin-1 units", u"cab\u00E9a", u""},
        {"units of the hash", u"\u4E2D\uFFFF\u0104\u4E2D", u""},
        {"units only in also", u"a", u"\u0104\\%"},
        {"U+0000 and lacking units", with_zero + u"z\u00FF\u0100\u4E2E\uFFFE", u"\uFFFE"},
        {"no units at all", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lexcrib::TextIndex index;
        ASSERT_TRUE(index.build(table, c.text, c.also));
        for (const std::u16string* units : {&c.text, &c.also}) {
            for (const char16_t unit : *units) {
                EXPECT_EQ(index.lookup(unit), lowest_index(table, unit)) << unsigned{unit};
            }
        }
        // A unit the table holds but neither the text nor `also` was never
        // asked for.
        for (const char16_t unit : {u'c', u'\u4E2D'}) {
            const bool asked = (c.text + c.also).find(unit) != std::u16string::npos;
            if (!asked) {
                EXPECT_EQ(index.lookup(unit), kNoCodeIndex) << unsigned{unit};
            }
        }
    }
}

// `count` distinct units from `first` on.
std::u16string distinct_units(char16_t first, std::size_t count) {
    std::u16string units;
    for (std::size_t k = 0; k < count; ++k) units.push_back(static_cast<char16_t>(first + k));
    return units;
}

// A text with up to 682 units above U+00FF keeps its hash inside the object;
// a longer one takes its slots from the heap, where they answer alike, and
// slots that cannot be had fail the build.
TEST(TextIndex, ALongTextTakesItsSlotsFromTheHeap) {
    for (const std::size_t count : {std::size_t{682}, std::size_t{684}, std::size_t{40000}}) {
        SCOPED_TRACE(std::to_string(count) + " units above U+00FF");
        const std::u16string text = distinct_units(u'\u0400', count);
        // Every unit twice, its lower index in the first half, and the last
        // unit of the text first, so that the scan must reach the end of
        // the first half.
        std::u16string table(text.rbegin(), text.rend());
        table += text;
        const std::uint64_t before = lexcrib::allocation_count();
        lexcrib::TextIndex index;
        ASSERT_TRUE(index.build(table, text, {}));
        EXPECT_EQ(lexcrib::allocation_count() - before, count > 682 ? 1U : 0U);
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(index.lookup(text[k]), count - 1 - k) << unsigned{text[k]};
        }
        EXPECT_EQ(index.lookup(static_cast<char16_t>(u'\u0400' + count)), kNoCodeIndex);
        if (count > 682) {
            lexcrib::TextIndex starved;
            lexcrib::fail_nth_allocation(1);
            EXPECT_FALSE(starved.build(table, text, {}));
            lexcrib::fail_nth_allocation(0);
        }
    }
}

// The two maps answer alike for every unit of a text over a random table that
// holds many units more than once and lacks many others.
TEST(CodeIndexMaps, AgreeOnARandomTable) {
    std::mt19937 random(20240715);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Units from a range a little wider than the table, so that some
        // repeat and some are missing; some rounds stay below U+0100.
        const std::uint32_t span = round % 4 == 0 ? 256 : 1 + random() % 4000;
        const std::size_t length = 1 + random() % 3000;
        std::u16string table;
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint32_t offset = round % 4 == 0 ? 0 : random() % 0xF000;
            table.push_back(static_cast<char16_t>((offset + random() % span) & 0xFFFF));
        }
        std::u16string text;
        for (std::size_t k = random() % 2000; k > 0; --k) {
            text.push_back(random() % 2 == 0 ? table[random() % table.size()]
                                             : static_cast<char16_t>(random() % 0x10000));
        }
        FullMap full;
        ASSERT_TRUE(lexcrib::build_encoder_map(full.map, table, {}));
        lexcrib::TextIndex index;
        ASSERT_TRUE(index.build(table, text, {}));
        for (const char16_t unit : text) {
            ASSERT_EQ(index.lookup(unit), full.map->index[unit]) << unsigned{unit};
            ASSERT_EQ(full.map->index[unit], lowest_index(table, unit)) << unsigned{unit};
        }
    }
}

}  // namespace
