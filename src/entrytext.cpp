// SPDX-License-Identifier: MIT
// entrytext: escaped entry text <-> the entry as the game shows it.
#include "entrytext.h"

#include <algorithm>

namespace lexcrib {

namespace {

bool is_digit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// The encoder keeps a parameter as (number - 1) modulo 2^24, and 0 for the
// number 0 or no digits; the parameter it stands for is one more.
constexpr std::uint32_t kParameterMask = 0xFFFFFF;

// Reads the digits at `text[pos]` as the encoder does; advances past them.
std::uint32_t encoded_parameter(std::u16string_view text, std::size_t& pos) {
    std::uint32_t low = 0;
    bool above_zero = false;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        const std::uint32_t digit = text[pos] - u'0';
        low = (low * 10 + digit) & kParameterMask;
        above_zero = above_zero || digit != 0;
    }
    const std::uint32_t stored = above_zero ? ((low - 1) & kParameterMask) : 0;
    return stored + 1;
}

// Where the first unit at or after `pos` that `special` picks stands, or the
// end. The conversions copy the runs between such units whole, which costs
// far less than a push_back per unit.
template <class Special>
std::size_t next_special(std::u16string_view text, std::size_t pos, Special special) {
    while (pos < text.size() && !special(text[pos])) ++pos;
    return pos;
}

void append_parameter(std::u16string& out, std::uint32_t number) {
    out.push_back(u'%');
    const std::string digits = std::to_string(number);
    out.append(digits.begin(), digits.end());
}

}  // namespace

std::u16string shown_from_escaped(std::u16string_view escaped) {
    std::u16string shown;
    append_shown(shown, escaped);
    return shown;
}

void append_shown(std::u16string& shown, std::u16string_view escaped) {
    shown.reserve(shown.size() + escaped.size());
    for (std::size_t i = 0; i < escaped.size();) {
        const std::size_t run_end =
            next_special(escaped, i, [](char16_t unit) { return unit == u'\\' || unit == u'%'; });
        shown.append(escaped.substr(i, run_end - i));
        i = run_end;
        if (i == escaped.size()) break;
        const char16_t unit = escaped[i];
        if (unit == u'\\') {
            const char16_t next = i + 1 < escaped.size() ? escaped[i + 1] : u'\0';
            shown.push_back(next == u'n'    ? u'\n'
                            : next == u't'  ? u'\t'
                            : next == u'\\' ? u'\\'
                                            : u'_');
            i += 2;
        } else if (unit == u'%' && i + 1 < escaped.size() && escaped[i + 1] == u'%') {
            shown.append(u"%%");
            i += 2;
        } else {
            ++i;
            append_parameter(shown, encoded_parameter(escaped, i));
        }
    }
}

std::u16string escaped_from_shown(std::u16string_view shown) {
    std::u16string escaped;
    append_escaped(escaped, shown);
    return escaped;
}

void append_escaped(std::u16string& escaped, std::u16string_view shown) {
    escaped.reserve(escaped.size() + shown.size() + shown.size() / 8);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::size_t run_end = next_special(shown, i, [](char16_t unit) {
            return unit == u'\\' || unit == u'\n' || unit == u'\t' || unit == u'%';
        });
        escaped.append(shown.substr(i, run_end - i));
        i = run_end;
        if (i == shown.size()) break;
        const char16_t unit = shown[i];
        switch (unit) {
            case u'\\': escaped.append(u"\\\\"); break;
            case u'\n': escaped.append(u"\\n"); break;
            case u'\t': escaped.append(u"\\t"); break;
            case u'%':
                if (i + 1 < shown.size() && is_digit(shown[i + 1])) {
                    escaped.push_back(u'%');
                } else {
                    escaped.append(u"%%");
                    if (i + 1 < shown.size() && shown[i + 1] == u'%') ++i;
                }
                break;
            default: break;  // not reached: the run ends at one of the units above
        }
    }
}

std::vector<std::uint32_t> shown_parameters(std::u16string_view shown) {
    std::vector<std::uint32_t> numbers;
    for (std::size_t i = 0; i < shown.size();) {
        const bool percent = shown[i] == u'%' && i + 1 < shown.size();
        if (percent && shown[i + 1] == u'%') {
            i += 2;
        } else if (percent && is_digit(shown[i + 1])) {
            ++i;
            numbers.push_back(encoded_parameter(shown, i));
        } else {
            ++i;
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

bool misleads_qt_format(std::u16string_view shown) {
    for (std::size_t i = 0; i + 2 < shown.size(); ++i) {
        if (shown[i] != u'%') continue;
        if (shown[i + 1] != u'%') {
            continue;  // a parameter, or a percent sign that Qt reads alike
        }
        const char16_t after = shown[i + 2];
        if (is_digit(after) || (after == u'L' && i + 3 < shown.size() && is_digit(shown[i + 3])))
            return true;
        ++i;  // past the pair
    }
    return false;
}

std::vector<EscapeFault> escape_faults(std::u16string_view escaped) {
    std::vector<EscapeFault> faults;
    for (std::size_t i = 0; i < escaped.size();) {
        const char16_t unit = escaped[i];
        if (unit == u'\\') {
            const char16_t next = i + 1 < escaped.size() ? escaped[i + 1] : u'\0';
            if (next != u'n' && next != u't' && next != u'\\')
                faults.push_back({i, EscapeFault::meaningless_backslash});
            i += 2;
        } else if (unit == u'%') {
            const char16_t next = i + 1 < escaped.size() ? escaped[i + 1] : u'\0';
            if (next == u'%') {
                i += 2;
                continue;
            }
            if (!is_digit(next)) faults.push_back({i, EscapeFault::bare_percent});
            ++i;
        } else {
            ++i;
        }
    }
    return faults;
}

}  // namespace lexcrib
