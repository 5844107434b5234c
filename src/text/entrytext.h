// SPDX-License-Identifier: MIT
// entrytext: an entry as the game shows it, the form PO files carry.
//
// A string table holds every entry in escaped entry text (escapes.h): a
// tab, a line feed and a backslash as two-unit escapes, a percent sign as
// "%%", a parameter as "%N". The shown form has real tab, line feed and
// backslash characters and keeps "%%" and "%N", so that translators see the
// text with its parameters in the notation Qt's format strings use.
//
// Reading escaped entry text here follows the entry encoder exactly, so the
// shown form tells what the game gets: a backslash before anything but n, t
// or a backslash is a low line, a "%" without digits is parameter 1, and a
// parameter's number is its digits' value as the encoder stores it.
// Reading the shown form is the translator's side: "%%" and a "%" that no
// digit follows are both a percent sign, "%N" a parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/escapes.h"

namespace lexcrib {

// The shown form of an entry held in escaped entry text.
std::u16string shown_from_escaped(std::u16string_view escaped);
// The escaped entry text of a shown form.
std::u16string escaped_from_shown(std::u16string_view shown);
// The same two conversions appending to `out`, for callers that convert many
// entries through one buffer.
void append_shown(std::u16string& out, std::u16string_view escaped);
void append_escaped(std::u16string& out, std::u16string_view shown);
// The shown form in UTF-8, as PO files carry it, straight from escaped entry
// text. Returns kConverted (utf8.h), or the position in `escaped` of the first
// unpaired surrogate, which UTF-8 cannot carry; `out` then holds the shown
// form of what stands before it.
std::size_t append_shown_utf8(std::string& out, std::u16string_view escaped);
// The escaped entry text of a shown form given in UTF-8. Returns kConverted,
// or the offset in `shown` of the first ill-formed UTF-8 sequence; `out` then
// holds the escaped text of what stands before it.
std::size_t append_escaped_utf8(std::u16string& out, std::string_view shown);

// The parameter numbers of a shown form, ascending, each once; the UTF-8
// form's are the same as the UTF-16 form's.
std::vector<std::uint32_t> shown_parameters(std::u16string_view shown);
std::vector<std::uint32_t> shown_parameters(std::string_view shown);
// Whether a shown form in UTF-8 holds any parameter: shown_parameters(shown)
// is not empty, without making the list.
bool has_shown_parameter(std::string_view shown);

// Whether Qt's format string rules would read parameters in the shown form
// that are not there: "%%" followed by a digit, or by "L" and a digit, holds a
// Qt directive. Such a message must not carry the qt-format flag.
bool misleads_qt_format(std::u16string_view shown);
bool misleads_qt_format(std::string_view shown);

// One character of a shown form that is not a parameter: its code point and
// the units it takes (one, or a surrogate pair's two).
struct ShownChar {
    char32_t code_point;
    std::u16string_view units;
};
// Calls `visit` for every character of `shown` outside its parameters, a
// "%%" counting as one percent sign.
template <class Visit>
void for_each_shown_char(std::u16string_view shown, Visit&& visit);

// ---- The escaped entry text's pitfalls, for text files edited by hand.
struct EscapeFault {
    std::size_t unit;  // position in the escaped entry text
    enum Kind { meaningless_backslash, bare_percent } kind;
};
// The backslashes before a unit other than n, t or a backslash (the encoder
// writes a low line for them) and the "%" signs followed by neither a digit
// nor another "%" (the encoder makes parameter 1 of them).
std::vector<EscapeFault> escape_faults(std::u16string_view escaped);

// ---------------------------------------------------------------------------

template <class Visit>
void for_each_shown_char(std::u16string_view shown, Visit&& visit) {
    for (std::size_t i = 0; i < shown.size();) {
        const char16_t unit = shown[i];
        if (unit == escapes::kPercent) {
            const escapes::ShownPercent percent = escapes::shown_percent_at(shown, i);
            if (!percent.parameter) visit(ShownChar{U'%', shown.substr(i, 1)});
            i += percent.length;
            if (percent.parameter) (void)escapes::read_parameter(shown, i);  // past its digits
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 &&
            shown[i + 1] <= 0xDFFF) {
            const char32_t cp =
                0x10000 + ((char32_t{unit} - char32_t{0xD800}) << 10U) + (shown[i + 1] - 0xDC00);
            visit(ShownChar{cp, shown.substr(i, 2)});
            i += 2;
            continue;
        }
        visit(ShownChar{unit, shown.substr(i, 1)});
        ++i;
    }
}

}  // namespace lexcrib
