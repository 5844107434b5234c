// SPDX-License-Identifier: MIT
// The escape tables and the parameter rules that every reader and writer of
// the tool's texts takes from text/escapes.h.
#include "text/escapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace escapes = lexcrib::escapes;

TEST(Escapes, EntryTextWritesBackslashLineFeedTabAndPercentAsTwoUnits) {
    struct Case {
        char16_t unit;
        char16_t first;
        char16_t second;  // 0: the unit stands for itself
    };
    // The carriage return has no escape in entry text, so it passes as one unit, unlike in the
    // text file's escapes tested below. The unpaired surrogate 0xD800 also stands for itself: this
    // step does not judge whether units are well-formed.
    const Case cases[] = {
        {u'\\', u'\\', u'\\'}, {u'\n', u'\\', u'n'}, {u'\t', u'\\', u't'}, {u'%', u'%', u'%'},
        {u'\r', u'\r', 0},     {u'a', u'a', 0},      {u'_', u'_', 0},      {0x7F, 0x7F, 0},
        {0x20AC, 0x20AC, 0},   {0xD800, 0xD800, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        const escapes::EscapedForm form = escapes::escaped_form(c.unit);
        EXPECT_EQ(form.first, c.first);
        EXPECT_EQ(form.second, c.second);
    }
}

TEST(Escapes, AnEscapeOfEntryTextStandsForItsCharacterALowLineOrAParameter) {
    struct Case {
        std::u16string_view text;  // the escape at 0
        escapes::EntryEscape::Kind kind;
        char16_t character;
    };
    // A backslash before a letter other than n or t, or at the end of the text, reads as a low
    // line. A percent sign needs no digit to count as a parameter here, whereas in the shown form
    // it does.
    const Case cases[] = {
        {u"\\\\", escapes::EntryEscape::pair, u'\\'},
        {u"\\n", escapes::EntryEscape::pair, u'\n'},
        {u"\\t", escapes::EntryEscape::pair, u'\t'},
        {u"%%", escapes::EntryEscape::pair, u'%'},
        {u"\\r", escapes::EntryEscape::meaningless, u'_'},
        {u"\\", escapes::EntryEscape::meaningless, u'_'},
        {u"%1", escapes::EntryEscape::parameter, 0},
        {u"%", escapes::EntryEscape::parameter, 0},
        {u"%x", escapes::EntryEscape::parameter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        const escapes::EntryEscape escape = escapes::entry_escape_at(c.text, 0);
        EXPECT_EQ(escape.kind, c.kind);
        // The 0 in the parameter rows only fills the field and is never compared.
        if (c.kind != escapes::EntryEscape::parameter) {
            EXPECT_EQ(escape.character, c.character);
        }
    }
}

TEST(Escapes, AParameterReadsAsTheEncoderStoresItAndPrintsBack) {
    struct Case {
        std::string_view digits;
        std::uint32_t stored;  // (number - 1) mod 2^24, 0 for none or 0
        std::size_t read;      // digits taken
    };
    // Storing number - 1 wraps at 24 bits: 16777217 gives 16777216 mod 2^24 = 0, the same as "1".
    // Leading zeros are all taken, so the 21 digits of the last row still give 3 - 1 = 2.
    const Case cases[] = {
        {"", 0, 0},
        {"x", 0, 0},
        {"0", 0, 1},
        {"1", 0, 1},
        {"2 Gold", 1, 1},
        {"12", 11, 2},
        {"16777216", 0xFFFFFF, 8},
        {"16777217", 0, 8},
        {"000000000000000000003", 2, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.digits));
        // The call moves `pos` past the digits it takes. Only this tells no digits (0 taken) from
        // "0" or "1" (1 taken), as all three store 0.
        std::size_t pos = 0;
        EXPECT_EQ(escapes::read_parameter(c.digits, pos), c.stored);
        EXPECT_EQ(pos, c.read);
    }
    // Printing takes the number itself, not the stored value, and does not wrap it: 4294967295
    // comes out with all ten digits.
    for (const std::uint32_t number : {1U, 9U, 10U, 16777216U, 4294967295U}) {
        // The longest case needs 11 units, the percent sign and ten digits. The returned end marks
        // how many were written, and the rest is cut off.
        std::string out(escapes::kParameterMostUnits, '\0');
        const char* end = escapes::put_parameter(out.data(), number);
        out.resize(static_cast<std::size_t>(end - out.data()));
        std::string expected(1, '%');
        expected += std::to_string(number);
        EXPECT_EQ(out, expected);
    }
    // Stored values are one below their numbers, so 0 turns back into parameter 1.
    EXPECT_EQ(escapes::parameter_number(0), 1U);
}

TEST(Escapes, ThePercentOfAShownFormBeginsAParameterOnlyBeforeADigit) {
    struct Case {
        std::string_view shown;  // the percent sign at 0
        bool parameter;
        std::size_t length;
    };
    // For a parameter the length covers the percent sign alone, without its digits. In "%%1" the
    // pair is taken first, which leaves the 1 as plain text.
    const Case cases[] = {{"%1", true, 1}, {"%%", false, 2}, {"%%1", false, 2}, {"% ", false, 1}, {"%", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown));
        const escapes::ShownPercent percent = escapes::shown_percent_at(c.shown, 0);
        EXPECT_EQ(percent.parameter, c.parameter);
        EXPECT_EQ(percent.length, c.length);
    }
}

TEST(Escapes, TheTextFileEscapesBackslashLineBreaksAndTabAndTakesAnyOtherLetterAsItself) {
    struct Case {
        char16_t character;
        char16_t letter;  // 0: written as itself
    };
    const Case cases[] = {{u'\\', u'\\'}, {u'\n', u'n'}, {u'\r', u'r'}, {u'\t', u't'}, {u'%', 0}, {u'a', 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.character));
        EXPECT_EQ(escapes::file_escape_letter(c.character), c.letter);
        // Characters written as themselves have no letter to turn back, so only the four escaped
        // ones make the round trip.
        if (c.letter != 0) {
            EXPECT_EQ(escapes::file_unescaped(c.letter), c.character);
        }
    }
    EXPECT_EQ(escapes::file_unescaped(u'x'), u'x');
    EXPECT_EQ(escapes::file_unescaped(u'%'), u'%');
}

}  // namespace
