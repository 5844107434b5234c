// SPDX-License-Identifier: MIT
// Where a translation table and its template stop lining up.
#include "apps/lexcrib-po/line_up.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/entrytext.h"

namespace lexcrib::po_app {

namespace {

// Entry i as the game shows it. Made afresh at each call: only a table
// that does not line up needs it, and then a few times an entry at most.
std::u16string shown_text(const Table& table, std::size_t i) {
    std::u16string buffer;
    return shown_from_escaped(table.escaped_text(i, buffer));
}

// Whether two entries have the same shape: both empty or neither, with the
// same parameters. A translation keeps its source's shape; a table shifted
// by a line breaks it soon.
bool same_shape(std::u16string_view a, std::u16string_view b) {
    return a.empty() == b.empty() && shown_parameters(a) == shown_parameters(b);
}

std::string describe_shape(std::u16string_view shown) {
    if (shown.empty()) return "empty";
    const std::vector<std::uint32_t> parameters = shown_parameters(shown);
    if (parameters.empty()) return "no parameters";
    std::string list;
    for (std::uint32_t n : parameters) list += (list.empty() ? "%" : " %") + std::to_string(n);
    return list;
}

// How many entries from the start, and from the end, have the shape of the
// template's entry at the same distance from the start, or from the end.
std::size_t shapes_alike_from_start(const Table& translated, const Table& source) {
    const std::size_t common = std::min(translated.size(), source.size());
    std::size_t n = 0;
    while (n < common && same_shape(shown_text(translated, n), shown_text(source, n))) ++n;
    return n;
}
std::size_t shapes_alike_from_end(const Table& translated, const Table& source) {
    const std::size_t common = std::min(translated.size(), source.size());
    std::size_t n = 0;
    while (n < common && same_shape(shown_text(translated, translated.size() - 1 - n),
                                    shown_text(source, source.size() - 1 - n)))
        ++n;
    return n;
}

// The mark a text closes with, which a translation mostly keeps: 0 for
// none, else the mark.
char16_t closing_mark(std::u16string_view text) {
    const std::size_t last = text.find_last_not_of(u' ');
    if (last == text.npos) return 0;
    const char16_t unit = text[last];
    return std::u16string_view(u".!?:;").find(unit) != std::u16string_view::npos ? unit : 0;
}

// How unlike its source `source` a translation `translated` is: 0 for the
// same text (an entry left untranslated), else more the more their lengths
// differ and when they close differently.
double unlikeness(std::u16string_view translated, std::u16string_view source) {
    if (translated == source) return 0;
    const double lengths =
        std::abs(std::log((static_cast<double>(translated.size()) + 4) / (static_cast<double>(source.size()) + 4)));
    return 0.5 + lengths + (closing_mark(translated) != closing_mark(source) ? 0.5 : 0);
}

// Two lines as the one entry they were before Enter broke it.
std::u16string joined(std::u16string_view first, std::u16string_view second) {
    std::u16string text(first);
    if (!first.empty() && !second.empty()) text += u'\n';
    return text.append(second);
}

// The entry k whose texts fit the template best among [lo, hi], with
// cost(k) the unlikeness of the translation lined up around k; nothing for
// an empty range or where `fits` refuses every k.
template <class Fits, class Aligned, class Shifted, class AtK>
std::optional<std::size_t> best_fit(std::size_t lo, std::size_t hi, Fits fits, Aligned aligned, Shifted shifted,
                                    AtK at_k) {
    if (lo > hi) return std::nullopt;
    // Entries before k stand where they are, entries after it one off: the
    // sums of both over the range, so that each k costs a subtraction.
    std::vector<double> before(hi - lo + 2, 0.0);
    std::vector<double> after(hi - lo + 2, 0.0);
    for (std::size_t j = lo; j <= hi; ++j) before[j - lo + 1] = before[j - lo] + aligned(j);
    for (std::size_t j = hi + 1; j-- > lo;) after[j - lo] = after[j - lo + 1] + shifted(j);
    std::optional<std::size_t> best;
    double best_cost = 0;
    for (std::size_t k = lo; k <= hi; ++k) {
        if (!fits(k)) continue;
        const double cost = before[k - lo] + at_k(k) + after[k - lo + 1];
        if (!best || cost < best_cost) {
            best = k;
            best_cost = cost;
        }
    }
    return best;
}

// The entry of `source` that `translated`, one entry longer, has broken in
// two: its entries before it line up with the template's, its entries after
// it with the template's entries one before.
std::optional<std::size_t> broken_entry(const Table& translated, const Table& source) {
    const std::size_t n = source.size();
    if (n == 0) return std::nullopt;
    const std::size_t from_start = shapes_alike_from_start(translated, source);
    const std::size_t from_end = shapes_alike_from_end(translated, source);
    const std::size_t lo = from_end >= n - 1 ? 0 : n - 1 - from_end;
    const std::size_t hi = std::min(from_start, n - 1);
    const auto fits = [&](std::size_t k) {
        return same_shape(joined(shown_text(translated, k), shown_text(translated, k + 1)), shown_text(source, k));
    };
    return best_fit(
        lo, hi, fits, [&](std::size_t j) { return unlikeness(shown_text(translated, j), shown_text(source, j)); },
        [&](std::size_t j) { return unlikeness(shown_text(translated, j + 1), shown_text(source, j)); },
        [&](std::size_t k) {
            return unlikeness(joined(shown_text(translated, k), shown_text(translated, k + 1)), shown_text(source, k));
        });
}

// The entry of `source` that `translated`, one entry shorter, has lost:
// its entries before it line up with the template's, its entries from it on
// with the template's entries one after.
std::optional<std::size_t> lost_entry(const Table& translated, const Table& source) {
    const std::size_t t = translated.size();
    const std::size_t from_start = shapes_alike_from_start(translated, source);
    const std::size_t from_end = shapes_alike_from_end(translated, source);
    const std::size_t lo = from_end >= t ? 0 : t - from_end;
    const std::size_t hi = std::min(from_start, t);
    // Past the last entry of the translation, nothing stands for the template's.
    const auto shifted = [&](std::size_t j) {
        return j < t ? unlikeness(shown_text(translated, j), shown_text(source, j + 1)) : 0.0;
    };
    return best_fit(
        lo, hi, [](std::size_t) { return true; },
        [&](std::size_t j) { return j < t ? unlikeness(shown_text(translated, j), shown_text(source, j)) : 0.0; },
        shifted, shifted);
}

// Whether `translated` is `source` with empty entries after its last.
bool only_empty_entries_added(const Table& translated, const Table& source) {
    if (translated.size() <= source.size()) return false;
    for (std::size_t i = source.size(); i < translated.size(); ++i)
        if (translated.has_message(i)) return false;
    return shapes_alike_from_start(translated, source) == source.size();
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The report of a text file with empty lines after its last entry.
void report_empty_lines(Report& report, const Table& translated, const Table& source) {
    const std::size_t first = text_line(source.size());
    const std::size_t extra = translated.size() - source.size();
    const std::string lines = extra == 1 ? "line " + std::to_string(first) + " is an empty line"
                                         : "lines " + std::to_string(first) + " to " +
                                               std::to_string(first + extra - 1) + " are empty lines";
    report.error(translated.path, first,
                 lines + " after the last entry: the game would get " +
                     counted(translated.size(), "entry", "entries") + ", but " + source.path + " has " +
                     std::to_string(source.size()) + "; delete " + (extra == 1 ? "it" : "them"));
}

// The report where the first entry's shape differs, for any other case.
void report_first_difference(Report& report, const Table& translated, const Table& source,
                             const std::string& counts) {
    const std::size_t common = std::min(translated.size(), source.size());
    const std::size_t first = shapes_alike_from_start(translated, source);
    std::string text = counts;
    if (first < common) {
        text += "; entry " + std::to_string(first) + " is the first that does not line up (" +
                describe_shape(shown_text(translated, first)) + ", the template's " +
                describe_shape(shown_text(source, first)) + ")";
    } else {
        text += "; the entries line up up to entry " + std::to_string(first) + ", where one table ends";
    }
    report.error(translated.path, translated.from_text ? text_line(first) : 0, text);
}

}  // namespace

void report_count_mismatch(Report& report, const Table& translated, const Table& source) {
    const std::string counts = std::to_string(translated.size()) + " entries, but " + source.path + " has " +
                               std::to_string(source.size());
    if (!translated.from_text) return report_first_difference(report, translated, source, counts);
    if (only_empty_entries_added(translated, source)) return report_empty_lines(report, translated, source);
    const std::string& file = translated.path;
    if (translated.size() == source.size() + 1) {
        if (const std::optional<std::size_t> k = broken_entry(translated, source)) {
            const std::size_t line = text_line(*k);
            return report.error(file, line,
                                counts + ": lines " + std::to_string(line) + " and " + std::to_string(line + 1) +
                                    " look like entry " + std::to_string(*k) +
                                    " broken in two by Enter; every later entry is one line down, and the game "
                                    "would show each in the next one's place; join the two lines (write \\\\n for "
                                    "a line break inside an entry)");
        }
    }
    if (translated.size() + 1 == source.size()) {
        if (const std::optional<std::size_t> k = lost_entry(translated, source)) {
            const std::size_t line = text_line(*k);
            return report.error(file, line,
                                counts + ": entry " + std::to_string(*k) + " looks missing at line " +
                                    std::to_string(line) +
                                    " (a line deleted, or two lines joined); every later entry is one line up, and "
                                    "the game would show each in the place of the one before; put the entry's line "
                                    "back");
        }
    }
    report_first_difference(report, translated, source, counts);
}

}  // namespace lexcrib::po_app
