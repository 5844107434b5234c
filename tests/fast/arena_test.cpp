// SPDX-License-Identifier: MIT
// Strings kept end to end in large blocks: every view stays valid and
// unchanged while more strings are added, each copy is terminated, and a
// string larger than a block gets a block of its own.
#include "fast/arena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(StringArena, ViewsStayValidAndTerminatedAsBlocksAreAdded) {
    lexcrib::StringArena<char16_t> arena;
    std::vector<std::u16string> originals;
    std::vector<std::u16string_view> views;
    // Enough strings to fill several blocks of a mebibyte of units, with a
    // string larger than a block among them and empty ones.
    for (std::size_t i = 0; i < 3000; ++i) {
        std::u16string text(i % 7 == 0 ? 0 : 1 + (i * 977) % 2500,
                            static_cast<char16_t>(u'a' + i % 26));
        if (i == 1500) text.assign((std::size_t{1} << 20) + 5, u'\u0436');
        views.push_back(arena.add(text));
        originals.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
        ASSERT_TRUE(views[i] == originals[i]) << "string " << i;
        ASSERT_EQ(views[i].data()[views[i].size()], u'\0') << "string " << i;
    }
}

TEST(StringArena, KeepsBytesAsWellAsUnits) {
    lexcrib::StringArena<char> arena;
    const std::string_view first = arena.add("msgid");
    const std::string_view second = arena.add("");
    const std::string_view third = arena.add(std::string_view("a\0b", 3));
    EXPECT_EQ(first, "msgid");
    EXPECT_EQ(second, "");
    EXPECT_EQ(third, std::string_view("a\0b", 3));
    EXPECT_EQ(first.data()[5], '\0');
    EXPECT_EQ(third.data()[3], '\0');
}

}  // namespace
