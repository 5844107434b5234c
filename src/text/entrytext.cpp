// SPDX-License-Identifier: MIT
// entrytext: escaped entry text <-> the entry as the game shows it.
#include "text/entrytext.h"

#include <algorithm>

#include "text/escapes.h"
#include "text/utf8.h"
#include "text/wordscan.h"

namespace lexcrib {

namespace {

using escapes::is_digit;

// The number of the parameter whose digits start at `text[pos]`, read as
// the encoder reads it; advances past them.
template <class Char>
std::uint32_t parameter_at(std::basic_string_view<Char> text, std::size_t& pos) {
    return escapes::parameter_number(escapes::read_parameter(text, pos));
}

// Appends the run of plain characters that `text` starts with, up to the
// first of `Stops`, in the output's encoding; it ends early (`bad`) at a unit
// or byte that has no form there (an unpaired surrogate, an ill-formed UTF-8
// sequence). Finding the run's end and converting it is one pass, and the
// run is taken whole, which costs far less than a unit at a time.
template <char... Stops>
ConvertedRun append_run_until(std::u16string& out, std::u16string_view text) {
    const std::size_t end = wordscan::find_any<Stops...>(text, 0);
    out.append(text.substr(0, end));
    return {end, false};
}
template <char... Stops>
ConvertedRun append_run_until(std::string& out, std::u16string_view text) {
    return append_utf8_until<Stops...>(out, text);
}
template <char... Stops>
ConvertedRun append_run_until(std::u16string& out, std::string_view text) {
    return append_utf16_until<Stops...>(out, text);
}
// append_run_until the units of `Stops`, an escapes::CharSet.
template <class Stops, class Out, class Text>
ConvertedRun append_run(Out& out, Text text) {
    return Stops::pass_to([&]<char... Units>() { return append_run_until<Units...>(out, text); });
}

// Appends ASCII characters to a string of either encoding.
template <class Out>
void append_ascii(Out& out, std::string_view ascii) {
    out.append(ascii.begin(), ascii.end());
}

void append_parameter(auto& out, std::uint32_t number) {
    char digits[escapes::kParameterMostUnits];
    const char* const end = escapes::put_parameter(digits, number);
    append_ascii(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The shown form of `escaped`, appended to `shown` in its encoding (UTF-16 or
// UTF-8). The escapes and parameters give ASCII, so only the runs between
// them need converting, and a surrogate pair never spans two runs.
template <class Out>
std::size_t shown_into(Out& shown, std::u16string_view escaped) {
    for (std::size_t i = 0; i < escaped.size();) {
        const ConvertedRun run = append_run<escapes::EntryEscapeStarts>(shown, escaped.substr(i));
        if (run.bad) return i + run.end;
        i += run.end;
        if (i == escaped.size()) break;
        const escapes::EntryEscape escape = escapes::entry_escape_at(escaped, i);
        if (escape.kind == escapes::EntryEscape::parameter) {
            ++i;
            append_parameter(shown, parameter_at(escaped, i));
            continue;
        }
        // The shown form keeps a percent sign doubled.
        if (escape.character == escapes::kPercent) shown.push_back(escapes::kPercent);
        shown.push_back(static_cast<typename Out::value_type>(escape.character));
        i += 2;
    }
    return kConverted;
}

// The escaped entry text of `shown`, given in UTF-16 or UTF-8, appended to
// `escaped`. The characters it escapes are ASCII, which no UTF-8 sequence of
// another character holds, so the runs between them convert on their own.
template <class Char>
std::size_t escaped_into(std::u16string& escaped, std::basic_string_view<Char> shown) {
    escaped.reserve(escaped.size() + shown.size() + shown.size() / 8);
    for (std::size_t i = 0; i < shown.size();) {
        const ConvertedRun run = append_run<escapes::EntryEscaped>(escaped, shown.substr(i));
        if (run.bad) return i + run.end;
        i += run.end;
        if (i == shown.size()) break;
        if (shown[i] == escapes::kPercent) {
            const escapes::ShownPercent percent = escapes::shown_percent_at(shown, i);
            // A parameter's percent sign stays single; its digits are a run.
            escaped.append(percent.parameter ? 1 : 2, escapes::kPercent);
            i += percent.length;
            continue;
        }
        const escapes::EscapedForm form = escapes::escaped_form(static_cast<char16_t>(shown[i]));
        escaped.push_back(form.first);
        escaped.push_back(form.second);
        ++i;
    }
    return kConverted;
}

// Calls `take` with the number of each parameter of a shown form in either
// encoding (parameters are ASCII), in order, while it returns true. From one
// "%" to the next: most of a text has none.
template <class Char, class Take>
void visit_parameters(std::basic_string_view<Char> shown, Take take) {
    for (std::size_t i = shown.find(escapes::kPercent); i < shown.size();
         i = shown.find(escapes::kPercent, i)) {
        const escapes::ShownPercent percent = escapes::shown_percent_at(shown, i);
        i += percent.length;
        if (percent.parameter && !take(parameter_at(shown, i))) return;
    }
}

template <class Char>
std::vector<std::uint32_t> parameters_of(std::basic_string_view<Char> shown) {
    std::vector<std::uint32_t> numbers;
    visit_parameters(shown, [&](std::uint32_t number) {
        numbers.push_back(number);
        return true;
    });
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// From one "%" to the next, which memchr finds in UTF-8: most texts have
// none, and most of the others a few.
template <class Char>
bool qt_misreads(std::basic_string_view<Char> shown) {
    for (std::size_t i = shown.find(escapes::kPercent); i != std::basic_string_view<Char>::npos && i + 2 < shown.size();
         i = shown.find(escapes::kPercent, i)) {
        if (shown[i + 1] != '%') {
            ++i;  // a parameter, or a percent sign that Qt reads alike
            continue;
        }
        const Char after = shown[i + 2];
        if (is_digit(after) || (after == 'L' && i + 3 < shown.size() && is_digit(shown[i + 3])))
            return true;
        i += 2;  // past the pair
    }
    return false;
}

}  // namespace

std::u16string shown_from_escaped(std::u16string_view escaped) {
    std::u16string shown;
    shown_into(shown, escaped);
    return shown;
}
std::u16string escaped_from_shown(std::u16string_view shown) {
    std::u16string escaped;
    escaped_into(escaped, shown);
    return escaped;
}

void append_shown(std::u16string& shown, std::u16string_view escaped) {
    shown_into(shown, escaped);
}
void append_escaped(std::u16string& escaped, std::u16string_view shown) {
    escaped_into(escaped, shown);
}
std::size_t append_shown_utf8(std::string& shown, std::u16string_view escaped) {
    return shown_into(shown, escaped);
}
std::size_t append_escaped_utf8(std::u16string& escaped, std::string_view shown) {
    return escaped_into(escaped, shown);
}

std::vector<std::uint32_t> shown_parameters(std::u16string_view shown) {
    return parameters_of(shown);
}
std::vector<std::uint32_t> shown_parameters(std::string_view shown) { return parameters_of(shown); }

bool has_shown_parameter(std::string_view shown) {
    bool found = false;
    visit_parameters(shown, [&](std::uint32_t) {
        found = true;
        return false;
    });
    return found;
}

bool misleads_qt_format(std::u16string_view shown) { return qt_misreads(shown); }
bool misleads_qt_format(std::string_view shown) { return qt_misreads(shown); }

std::vector<EscapeFault> escape_faults(std::u16string_view escaped) {
    std::vector<EscapeFault> faults;
    for (std::size_t i = 0; i < escaped.size();) {
        if (escaped[i] != escapes::kBackslash && escaped[i] != escapes::kPercent) {
            ++i;
            continue;
        }
        switch (escapes::entry_escape_at(escaped, i).kind) {
            case escapes::EntryEscape::pair: i += 2; break;
            case escapes::EntryEscape::meaningless:
                faults.push_back({i, EscapeFault::meaningless_backslash});
                i += 2;
                break;
            case escapes::EntryEscape::parameter:
                if (i + 1 == escaped.size() || !is_digit(escaped[i + 1]))
                    faults.push_back({i, EscapeFault::bare_percent});
                ++i;
                break;
        }
    }
    return faults;
}

}  // namespace lexcrib
