// SPDX-License-Identifier: MIT
// The UTF-8 a console is given, decoded to the UTF-16 it is shown in: the
// same text however the stream's writes cut it, and each ill-formed part as
// one U+FFFD. (The console itself is tested under Wine, by
// tests/apps/console_e2e.sh.)
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// U+FFFD, for the expectations.
const std::u16string R(1, u'\uFFFD');

struct DecodeCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold the byte 0 and still know its
    // length.
    std::string bytes;
    std::u16string shown;
};

const std::vector<DecodeCase>& decode_cases() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid for every test.
    static const std::vector<DecodeCase> cases = {
        {"ascii", "Hi!\r\n", u"Hi!\r\n"},
        {"a name with a letter beyond ASCII", "Daten \xC3\x9C\\fehlt.str: error",
         u"Daten \u00DC\\fehlt.str: error"},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80",
         u"\u00E9\u20AC\u4E2D\U0001F600"},
        {"the ends of the ranges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         u"\u0080\u07FF\u0800\uD7FF\uE000\U00010000\U0010FFFF"},
        {"the byte 0", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"stray continuation bytes", "x\x80\xBFy", u"x" + R + R + u"y"},
        {"lead bytes that start nothing", "\xC0\xC1\xF5\xFF", R + R + R + R},
        {"overlong slash", "\xC0\xAF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"encoded surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"cut short by ASCII", "\xE2\x82(", R + u"("},
        {"cut short by another lead", "\xF0\x9F\xC3\xA9", R + u"\u00E9"},
        // The example of Unicode's chapter 3 on U+FFFD for maximal subparts.
        {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a" + R + R + R + u"b" + R + u"c" + R + R + u"d"},
        {"cut short at the end", "ok\xF0\x9F\x98", u"ok" + R},
    };
    return cases;
}

// Feeds one decoder the pieces between the cuts, then the rest. The cuts must ascend and lie
// within `bytes`, or `cut - from` would wrap round.
std::u16string decode_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    lexcrib::ConsoleTextDecoder decoder;
    std::u16string shown;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        const std::size_t before = shown.size();
        decoder.decode(bytes.substr(from, cut - from), shown);
        // One unit more than the bytes, since a piece may also end a character begun before it. In
        // "maximal subparts", a byte at a time, \x62 alone gives two units: U+FFFD for the pending
        // \xC2, then "b".
        EXPECT_LE(shown.size() - before, cut - from + 1) << "more than the room a read is given";
        from = cut;
    }
    decoder.decode(bytes.substr(from), shown);
    // Without this a text that ends inside a character, such as "ok\xF0\x9F\x98", would lose its
    // last U+FFFD.
    decoder.finish(shown);
    return shown;
}

TEST(ConsoleTextDecoder, ShowsWellFormedTextAndEachIllFormedPartAsOneReplacement) {
    for (const DecodeCase& c : decode_cases()) EXPECT_EQ(decode_in_pieces(c.bytes, {}), c.shown) << c.name;
}

TEST(ConsoleTextDecoder, ShowsTheSameTextWhereverTheWritesCutIt) {
    for (const DecodeCase& c : decode_cases()) {
        // Cuts at 0 and at the full size give an empty first or last piece, which must add
        // nothing.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
            EXPECT_EQ(decode_in_pieces(c.bytes, {cut}), c.shown) << c.name << ", cut at " << cut;
        std::vector<std::size_t> every_byte;
        // The last byte needs no cut of its own: it goes in as the rest after the loop.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(decode_in_pieces(c.bytes, every_byte), c.shown) << c.name << ", a byte at a time";
    }
}

TEST(ConsoleTextDecoder, FinishEndsTheUnfinishedCharacterAndStartsAfresh) {
    lexcrib::ConsoleTextDecoder decoder;
    std::u16string shown;
    decoder.decode("\xE2\x82", shown);
    // Two bytes of the three of U+20AC are held back, as the next write may bring \xAC.
    EXPECT_EQ(shown, u"");
    decoder.finish(shown);
    EXPECT_EQ(shown, R);
    // The literal is in two parts because "a" would otherwise be read as another digit of the hex
    // escape.
    decoder.decode("\xAC" "a", shown);  // the old character's rest is now a stray byte
    decoder.finish(shown);
    EXPECT_EQ(shown, R + R + u"a");
}

}  // namespace
