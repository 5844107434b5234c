// SPDX-License-Identifier: MIT
// UTF-8 to UTF-16 and back: well-formed text converts whole, and the first
// ill-formed sequence or unpaired surrogate is named where it stands,
// wherever it falls against the words the converters take at once.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using lexcrib::kConverted;

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t bad;        // first ill-formed byte, or kConverted
    std::u16string prefix;  // what converts before it
};

TEST(Utf8, DecodesWellFormedAndStopsAtTheFirstIllFormedSequence) {
    const std::vector<Utf8Case> cases = {
        {"ascii", "Hi!", kConverted, u"Hi!"},
        {"two to four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", kConverted, u"é中\U0001F600"},
        {"largest code point", "\xF4\x8F\xBF\xBF", kConverted, u"\U0010FFFF"},
        {"overlong slash", "a\xC0\xAF", 1, u"a"},
        {"overlong three bytes", "a\xE0\x80\xAF", 1, u"a"},
        {"encoded surrogate", "ab\xED\xA0\x80", 2, u"ab"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, u""},
        {"lead byte F5", "\xF5\x80\x80\x80", 0, u""},
        {"stray continuation", "x\x80y", 1, u"x"},
        {"cut short at the end", "ok\xE4\xB8", 2, u"ok"},
        {"cut short by ASCII", "\xE4(\xAD", 0, u""},
    };
    for (const Utf8Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(lexcrib::append_utf16(out, c.bytes), c.bad) << c.name;
        EXPECT_EQ(out, c.prefix) << c.name;
        EXPECT_EQ(lexcrib::first_invalid_utf8(c.bytes), c.bad) << c.name;
    }
}

TEST(Utf8, EncodesPairsAndNamesTheFirstUnpairedSurrogate) {
    struct Case {
        std::u16string units;
        std::size_t bad;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {u"A\u00E9\u4E2D", kConverted, "A\xC3\xA9\xE4\xB8\xAD"},
        {u"\U0001F600", kConverted, "\xF0\x9F\x98\x80"},
        {std::u16string(u"a") + char16_t(0xD800), 1, "a"},
        {std::u16string(u"ab") + char16_t(0xDC00) + u"c", 2, "ab"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", 0, ""},
        {std::u16string(u"x") + char16_t(0xDE00) + char16_t(0xD83D), 1, "x"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(lexcrib::append_utf8(out, c.units), c.bad);
        EXPECT_EQ(out, c.prefix);
    }
}

// The checker and the converters take ASCII and two-byte sequences eight
// bytes at a time: each kind of fault, and each kind of character, must be
// found at every place against those eight, with the right offset, and both
// directions must agree with each other and with the checker.
TEST(Utf8, MixedTextAtEveryAlignment) {
    const std::vector<std::string> pieces = {"a",        "\xC3\xA9",        "\xCE\xBA",
                                             "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xDF\xBF"};
    struct Fault {
        const char* name;
        std::string bytes;
    };
    const std::vector<Fault> faults = {
        {"none", ""},           {"overlong C0", "\xC0\xAF"}, {"overlong C1", "\xC1\xBF"},
        {"stray continuation", "\x80"}, {"lead before ASCII", "\xC3("}, {"surrogate", "\xED\xA0\x80"},
        {"lead F5", "\xF5\x80\x80\x80"}, {"lead at the end", "\xC3"},
    };
    for (const Fault& fault : faults) {
        for (const std::string& piece : pieces) {
            for (std::size_t before = 0; before <= 17; ++before) {
                std::string text;
                std::u16string units;
                for (std::size_t k = 0; k < before; ++k) {
                    const std::string& p = k % 2 == 0 ? piece : pieces[0];
                    text += p;
                    ASSERT_EQ(lexcrib::append_utf16(units, p), kConverted);
                }
                const std::size_t at = text.size();
                const bool at_end = std::string_view(fault.name) == "lead at the end";
                text += fault.bytes;
                if (!at_end) text += "\xC3\xA9xyz\xCE\xBA" "abcdefgh";  // more after the fault
                const std::size_t expected = fault.bytes.empty() ? kConverted : at;
                EXPECT_EQ(lexcrib::first_invalid_utf8(text), expected) << fault.name << " " << before;
                std::u16string out;
                EXPECT_EQ(lexcrib::append_utf16(out, text), expected) << fault.name << " " << before;
                if (expected != kConverted) {
                    EXPECT_EQ(out, units) << fault.name << " " << before;
                } else {
                    std::string back;
                    EXPECT_EQ(lexcrib::append_utf8(back, out), kConverted);
                    EXPECT_EQ(back, text) << before;
                }
            }
        }
    }
    // Runs of ASCII that end the text, or end just before a fault, wherever
    // a block of eight or sixteen bytes ends.
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string ascii(length, 'a');
        EXPECT_EQ(lexcrib::first_invalid_utf8(ascii), kConverted) << length;
        EXPECT_EQ(lexcrib::first_invalid_utf8("\xC3\xA9" + ascii), kConverted) << length;
        EXPECT_EQ(lexcrib::first_invalid_utf8(ascii + "\x80"), length) << length;
        EXPECT_EQ(lexcrib::first_invalid_utf8(ascii + "\xC3"), length) << length;
    }
}

// The first ill-formed sequence as one character after another finds it:
// what the checker's blocks of sixteen bytes must agree with.
std::size_t first_invalid_one_by_one(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const lexcrib::Utf8Char ch = lexcrib::utf8_char_at(bytes, pos);
        if (ch.length == 0) return pos;
        pos += ch.length;
    }
    return kConverted;
}

// The checker takes sixteen bytes at a time when they are well-formed:
// every kind of byte, whole or faulty, at every place against those sixteen
// (a lead byte last in a block with its continuations first in the next, a
// lead byte that narrows the range of the byte after it last in a block, a
// tail shorter than a block, a fault just past the last whole block), in a
// text of every length around them, among ASCII and two-byte letters and
// among the three- and four-byte characters of other scripts.
TEST(Utf8, ChecksBlocksAsCharacterByCharacter) {
    const std::vector<std::string> inserts = {
        "\xC3\xA9",         "\xCE\xBA\xD0\xB6", "\xDF\xBF",         "\xC2\x80",
        "\xE4\xB8\xAD",    "\xF0\x9F\x98\x80", "\xC0\xAF",         "\xC1\xBF",
        "\x80",              "\xBF",             "\xC3",             "\xC3(",
        "\xC3\xC3\xA9",    "\xED\xA0\x80",    "\xF5\x80\x80\x80", "\xFF",
        "\xE4\xB8",         "\xC3\xA9\x80",    std::string("\x7F\x00", 2),         "\xEF\xBB\xBF",
        // The lead bytes that narrow the byte after them, at both ends of
        // the narrowed range and just outside it.
        "\xE0\xA0\x80",     "\xE0\xBF\xBF",     "\xE0\x9F\xBF",     "\xED\x80\x80",
        "\xED\x9F\xBF",     "\xED\xBF\xBF",     "\xF0\x90\x80\x80", "\xF0\xBF\xBF\xBF",
        "\xF0\x8F\xBF\xBF", "\xF4\x80\x80\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        // Longer sequences cut short, run on, or begun inside another.
        "\xF0\x9F\x98",     "\xE4\xB8\xAD\xBF", "\xE4\xE4\xB8\xAD", "\xF0\x9F\xE4\xB8\xAD",
        "\xF8\x88\x80\x80\x80",
    };
    const std::vector<std::string> backgrounds = {
        "abcdefgh", "a\xC3\xA9z\xCE\xBA", "\xD0\xB6\xD0\xB8",
        "\xE4\xB8\xAD\xE6\x96\x87",                     // CJK
        "a\xE0\xA4\xB9\xED\x95\x9C",                 // Devanagari and Hangul, after E0 and ED
        "b\xF0\x9F\x98\x80\xE2\x80\x9E\xC3\xA9",  // an emoji, a quotation mark, a letter
    };
    for (const std::string& background : backgrounds) {
        for (const std::string& insert : inserts) {
            for (std::size_t at = 0; at <= 34; ++at) {
                for (std::size_t after = 0; after <= 20; after += 5) {
                    std::string text;
                    while (text.size() < at) text += background;
                    text.resize(at);  // may cut a character: a fault before the insert
                    text += insert;
                    for (std::size_t k = 0; k < after; ++k) text += background[k % background.size()];
                    EXPECT_EQ(lexcrib::first_invalid_utf8(text), first_invalid_one_by_one(text))
                        << insert.size() << " bytes at " << at << ", " << after << " after";
                }
            }
        }
    }
}

// Texts of random pieces, whole characters of every length with now and
// then a faulty one, so that sequences of every kind meet at block ends in
// combinations the tables above do not list: the checker must agree with
// the character test on each.
TEST(Utf8, ChecksRandomTextsAsCharacterByCharacter) {
    const std::vector<std::string> pieces = {
        "a",        "bc",           "\xC3\xA9",     "\xD0\xB6",         "\xE4\xB8\xAD",
        "\xE0\xA4\xB9", "\xED\x95\x9C", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
    };
    const std::vector<std::string> faults = {"\x80", "\xC3", "\xE4\xB8", "\xE0\x80\x80", "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80", "\xFF"};
    std::mt19937 random(2026);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const std::size_t count = random() % 40;
        for (std::size_t k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
        // At any byte: it may cut the character it lands in.
        if (random() % 2 == 0) text.insert(random() % (text.size() + 1), faults[random() % faults.size()]);
        EXPECT_EQ(lexcrib::first_invalid_utf8(text), first_invalid_one_by_one(text)) << "text " << n;
    }
}

// Well-formed text of every script is taken sixteen bytes at a time, and
// its last bytes as one padded block, never character by character: that
// is what the blocks are for. A lead byte that narrows the range of the
// byte after it (E0, ED, F0, F4) lies last in some of these blocks.
TEST(Utf8, WellFormedTextOfEveryScriptIsCheckedInBlocks) {
    const std::vector<std::string> characters = {
        "a",         "\xC3\xA9",         "\xDF\xBF",         "\xE4\xB8\xAD",     "\xE2\x80\x9E",
        "\xE0\xA4\xB9", "\xED\x95\x9C",    "\xEF\xBF\xBD",    "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        "a\xE4\xB8\xAD\xC3\xA9\xF0\x9F\x98\x80",
    };
    for (const std::string& character : characters) {
        for (const std::size_t count : {1, 5, 16, 33}) {
            std::string text;
            for (std::size_t k = 0; k < count; ++k) text += character;
            EXPECT_TRUE(lexcrib::utf8_detail::checked_by_blocks(text)) << count << " of " << character.size() << " bytes";
            EXPECT_EQ(lexcrib::first_invalid_utf8(text), kConverted);
        }
    }
}

// The vector test of a block and the plain one (the only one on a machine
// without vectors) must find the same kinds of bytes: every byte value at
// every place of a block, among ASCII and among other bytes, before and
// after each lead byte that narrows the byte after it.
TEST(Utf8, VectorAndPlainBlockTestsAgree) {
    for (const unsigned char fill : {0x41, 0x80, 0x9F, 0xC3, 0xE0, 0xE4, 0xED, 0xF0, 0xF4}) {
        for (unsigned value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at < 16; ++at) {
                unsigned char block[16];
                for (unsigned char& b : block) b = fill;
                block[at] = static_cast<unsigned char>(value);
                EXPECT_TRUE(lexcrib::utf8_detail::block_marks_agree(reinterpret_cast<const char*>(block)))
                    << value << " at " << at << " among " << unsigned{fill};
            }
        }
    }
}

}  // namespace
