// SPDX-License-Identifier: MIT
// The shown form of entries, the form PO files carry, against escaped entry
// text: both directions, in UTF-16 and straight to and from UTF-8, and what a
// shown form's parameters and escapes mean.
#include "text/entrytext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace {

using lexcrib::kConverted;

TEST(EntryText, ShownFormReadsEscapedTextAsTheEncoderDoes) {
    struct Case {
        std::u16string escaped, shown;
    };
    const std::vector<Case> cases = {
        {u"A\\tB\\nC\\\\D", u"A\tB\nC\\D"},
        {u"100%%", u"100%%"},
        {u"%1 hits %2", u"%1 hits %2"},
        {u"%l", u"%1l"},             // a "%" without digits is parameter 1
        {u"50% off", u"50%1 off"},
        {u"%0 and %01", u"%1 and %1"},
        {u"%16777217", u"%1"},       // the stored value wraps at 24 bits
        {u"%16777216", u"%16777216"},
        {u"a\\rb\\", u"a_b_"},       // meaningless backslashes become low lines
        {u"\r", u"\r"},
    };
    for (const Case& c : cases) EXPECT_EQ(lexcrib::shown_from_escaped(c.escaped), c.shown);
}

TEST(EntryText, EscapedFormOfWhatTranslatorsType) {
    struct Case {
        std::u16string shown, escaped;
    };
    const std::vector<Case> cases = {
        {u"A\tB\nC\\D", u"A\\tB\\nC\\\\D"},
        {u"100%%", u"100%%"},
        {u"100%", u"100%%"},           // a "%" that no digit follows is a percent sign
        {u"100% sicher", u"100%% sicher"},
        {u"%2 und %1", u"%2 und %1"},
        {u"%%1", u"%%1"},
    };
    for (const Case& c : cases) EXPECT_EQ(lexcrib::escaped_from_shown(c.shown), c.escaped);
}

// What a shown form's parameters are, and whether Qt would misread it, is
// the same in its UTF-16 form and its UTF-8 form.
TEST(EntryText, ParametersAndQtMisreadingsOfBothForms) {
    struct Case {
        std::u16string shown;
        std::vector<std::uint32_t> parameters;
        bool misleads_qt;
    };
    const std::vector<Case> cases = {
        {u"%3 %1 %%2 %3 100%", {1, 3}, true},
        {u"no %% here", {}, false},
        {u"%1 is %%5", {1}, true},
        {u"%1 at %%L1", {1}, true},
        {u"%%%%5 %1", {1}, true},
        {u"%1 is 100%%", {1}, false},
        {u"%%%1", {1}, false},
        {u"\u00E9%2 \u0416%1 \U0001F600%%7", {1, 2}, true},
        {u"%16777216 %0 %16777217", {1, 16777216}, false},  // numbers as the encoder stores them
    };
    for (const Case& c : cases) {
        std::string utf8;
        ASSERT_EQ(lexcrib::append_utf8(utf8, c.shown), kConverted);
        SCOPED_TRACE(utf8);
        EXPECT_EQ(lexcrib::shown_parameters(c.shown), c.parameters);
        EXPECT_EQ(lexcrib::shown_parameters(std::string_view(utf8)), c.parameters);
        EXPECT_EQ(lexcrib::misleads_qt_format(c.shown), c.misleads_qt);
        EXPECT_EQ(lexcrib::misleads_qt_format(std::string_view(utf8)), c.misleads_qt);
    }
}

TEST(EntryText, EscapeFaultsAreTheBackslashesAndPercentSignsTheEncoderMisreads) {
    const auto faults = lexcrib::escape_faults(u"a\\xb\\n%%c%d%2\\");
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[0].unit, 1u);
    EXPECT_EQ(faults[0].kind, lexcrib::EscapeFault::meaningless_backslash);
    EXPECT_EQ(faults[1].unit, 9u);
    EXPECT_EQ(faults[1].kind, lexcrib::EscapeFault::bare_percent);
    EXPECT_EQ(faults[2].unit, 13u);
    EXPECT_EQ(faults[2].kind, lexcrib::EscapeFault::meaningless_backslash);
}

// The UTF-8 forms are made in one pass, a word of ASCII at a time: they must
// agree with the UTF-16 forms converted afterwards, wherever an escape, a
// parameter or a character beyond ASCII falls against the word boundaries.
TEST(EntryText, Utf8FormsAgreeWithTheUtf16FormsAtEveryPosition) {
    const std::vector<std::u16string> specials = {u"\\n", u"\\t", u"\\\\", u"\\q", u"%%", u"%",
                                                  u"%12", u"\u00E9", u"\u4E2D", u"\U0001F600"};
    for (const std::u16string& special : specials) {
        for (std::size_t before = 0; before <= 17; ++before) {
            const std::u16string escaped =
                std::u16string(before, u'a') + special + std::u16string(17 - before, u'b');
            const std::u16string shown = lexcrib::shown_from_escaped(escaped);
            std::string shown_utf8;
            ASSERT_EQ(lexcrib::append_utf8(shown_utf8, shown), kConverted);
            std::string got;
            EXPECT_EQ(lexcrib::append_shown_utf8(got, escaped), kConverted);
            EXPECT_EQ(got, shown_utf8) << before;

            std::u16string back;
            EXPECT_EQ(lexcrib::append_escaped_utf8(back, shown_utf8), kConverted);
            EXPECT_EQ(back, lexcrib::escaped_from_shown(shown)) << before;
        }
    }
}

TEST(EntryText, Utf8FormsStopAtTheFirstUnitThatHasNoForm) {
    for (std::size_t at = 0; at <= 17; ++at) {
        // An unpaired surrogate after escapes and ASCII: named by its place
        // in the escaped text, with the shown form before it kept.
        std::u16string escaped = u"\\n%1" + std::u16string(at, u'x');
        const std::size_t unit = escaped.size();
        escaped += char16_t(0xDC00);
        escaped += u"tail";
        std::string shown;
        EXPECT_EQ(lexcrib::append_shown_utf8(shown, escaped), unit) << at;
        EXPECT_EQ(shown, "\n%1" + std::string(at, 'x')) << at;

        // An ill-formed byte in a translation: named by its offset.
        const std::string bytes = "a\t%" + std::string(at, 'y') + "\xC3(" + "zz";
        std::u16string out;
        EXPECT_EQ(lexcrib::append_escaped_utf8(out, bytes), 3 + at) << at;
        EXPECT_EQ(out, u"a\\t%%" + std::u16string(at, u'y')) << at;
    }
}

}  // namespace
