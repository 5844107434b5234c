// SPDX-License-Identifier: MIT
// entrytext: escaped entry text <-> the entry as the game shows it.
#include "text/entrytext.h"

#include <algorithm>

#include "text/utf8.h"
#include "text/wordscan.h"

namespace lexcrib {

namespace {

template <class Char>
bool is_digit(Char unit) {
    return unit >= '0' && unit <= '9';
}

// The encoder keeps a parameter as (number - 1) modulo 2^24, and 0 for the
// number 0 or no digits; the parameter it stands for is one more.
constexpr std::uint32_t kParameterMask = 0xFFFFFF;

// Reads the digits at `text[pos]` as the encoder does; advances past them.
template <class Char>
std::uint32_t encoded_parameter(std::basic_string_view<Char> text, std::size_t& pos) {
    std::uint32_t low = 0;
    bool above_zero = false;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        const auto digit = static_cast<std::uint32_t>(text[pos] - '0');
        low = (low * 10 + digit) & kParameterMask;
        above_zero = above_zero || digit != 0;
    }
    const std::uint32_t stored = above_zero ? ((low - 1) & kParameterMask) : 0;
    return stored + 1;
}

// Appends the run of plain characters that `text` starts with, up to the
// first of `Stops`, in the output's encoding; it ends early (`bad`) at a unit
// or byte that has no form there (an unpaired surrogate, an ill-formed UTF-8
// sequence). Finding the run's end and converting it is one pass, and the
// run is taken whole, which costs far less than a unit at a time.
template <char... Stops>
ConvertedRun append_run(std::u16string& out, std::u16string_view text) {
    const std::size_t end = wordscan::find_any<Stops...>(text, 0);
    out.append(text.substr(0, end));
    return {end, false};
}
template <char... Stops>
ConvertedRun append_run(std::string& out, std::u16string_view text) {
    return append_utf8_until<Stops...>(out, text);
}
template <char... Stops>
ConvertedRun append_run(std::u16string& out, std::string_view text) {
    return append_utf16_until<Stops...>(out, text);
}

// Appends ASCII characters to a string of either encoding.
template <class Out>
void append_ascii(Out& out, std::string_view ascii) {
    out.append(ascii.begin(), ascii.end());
}

void append_parameter(auto& out, std::uint32_t number) {
    char digits[12] = {'%'};
    std::size_t length = 1;
    char reversed[10];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) digits[length++] = reversed[--count];
    append_ascii(out, std::string_view(digits, length));
}

// The shown form of `escaped`, appended to `shown` in its encoding (UTF-16 or
// UTF-8). The escapes and parameters give ASCII, so only the runs between
// them need converting, and a surrogate pair never spans two runs.
template <class Out>
std::size_t shown_into(Out& shown, std::u16string_view escaped) {
    for (std::size_t i = 0; i < escaped.size();) {
        const ConvertedRun run = append_run<'\\', '%'>(shown, escaped.substr(i));
        if (run.bad) return i + run.end;
        i += run.end;
        if (i == escaped.size()) break;
        const char16_t unit = escaped[i];
        if (unit == u'\\') {
            const char16_t next = i + 1 < escaped.size() ? escaped[i + 1] : u'\0';
            shown.push_back(next == u'n'    ? '\n'
                            : next == u't'  ? '\t'
                            : next == u'\\' ? '\\'
                                            : '_');
            i += 2;
        } else if (unit == u'%' && i + 1 < escaped.size() && escaped[i + 1] == u'%') {
            append_ascii(shown, "%%");
            i += 2;
        } else {
            ++i;
            append_parameter(shown, encoded_parameter(escaped, i));
        }
    }
    return kConverted;
}

// The escaped entry text of `shown`, given in UTF-16 or UTF-8, appended to
// `escaped`. The characters it escapes are ASCII, which no UTF-8 sequence of
// another character holds, so the runs between them convert on their own.
template <class Char>
std::size_t escaped_into(std::u16string& escaped, std::basic_string_view<Char> shown) {
    escaped.reserve(escaped.size() + shown.size() + shown.size() / 8);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ConvertedRun run = append_run<'\\', '\n', '\t', '%'>(escaped, shown.substr(i));
        if (run.bad) return i + run.end;
        i += run.end;
        if (i == shown.size()) break;
        switch (shown[i]) {
            case '\\': escaped.append(u"\\\\"); break;
            case '\n': escaped.append(u"\\n"); break;
            case '\t': escaped.append(u"\\t"); break;
            case '%':
                if (i + 1 < shown.size() && is_digit(shown[i + 1])) {
                    escaped.push_back(u'%');
                } else {
                    escaped.append(u"%%");
                    if (i + 1 < shown.size() && shown[i + 1] == '%') ++i;
                }
                break;
            default: break;  // not reached: the run ends at one of the units above
        }
    }
    return kConverted;
}

// The parameter numbers of a shown form in either encoding (parameters are ASCII).
template <class Char>
std::vector<std::uint32_t> parameters_of(std::basic_string_view<Char> shown) {
    std::vector<std::uint32_t> numbers;
    // From one "%" to the next: most of a text has none.
    for (std::size_t i = shown.find('%'); i < shown.size(); i = shown.find('%', i)) {
        const bool percent = i + 1 < shown.size();
        if (percent && shown[i + 1] == '%') {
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

template <class Char>
bool qt_misreads(std::basic_string_view<Char> shown) {
    for (std::size_t i = 0; i + 2 < shown.size(); ++i) {
        if (shown[i] != '%') continue;
        if (shown[i + 1] != '%') {
            continue;  // a parameter, or a percent sign that Qt reads alike
        }
        const Char after = shown[i + 2];
        if (is_digit(after) || (after == 'L' && i + 3 < shown.size() && is_digit(shown[i + 3])))
            return true;
        ++i;  // past the pair
    }
    return false;
}

}  // namespace

std::u16string shown_from_escaped(std::u16string_view escaped) {
    std::u16string shown;
    append_shown(shown, escaped);
    return shown;
}

void append_shown(std::u16string& shown, std::u16string_view escaped) { shown_into(shown, escaped); }

std::size_t append_shown_utf8(std::string& shown, std::u16string_view escaped) {
    return shown_into(shown, escaped);
}

std::u16string escaped_from_shown(std::u16string_view shown) {
    std::u16string escaped;
    append_escaped(escaped, shown);
    return escaped;
}

void append_escaped(std::u16string& escaped, std::u16string_view shown) { escaped_into(escaped, shown); }

std::size_t append_escaped_utf8(std::u16string& escaped, std::string_view shown) {
    return escaped_into(escaped, shown);
}

std::vector<std::uint32_t> shown_parameters(std::u16string_view shown) { return parameters_of(shown); }
std::vector<std::uint32_t> shown_parameters(std::string_view shown) { return parameters_of(shown); }

bool misleads_qt_format(std::u16string_view shown) { return qt_misreads(shown); }
bool misleads_qt_format(std::string_view shown) { return qt_misreads(shown); }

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
