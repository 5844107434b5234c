// SPDX-License-Identifier: MIT
// The tables of line breaking, and the greedy wrapping.
#include "po/linebreak.h"

#include <algorithm>
#include <iterator>

namespace lexcrib::linebreak {

namespace {

struct LineBreakRun {
    char32_t first;
    LB cls;
    std::uint8_t columns;
};

constexpr LineBreakRun kRuns[] = {
#include "po/linebreak_data.inc"
};

// An ASCII character takes a column when it prints.
constexpr std::array<CharClass, kDirectClasses> direct_classes() {
    std::array<CharClass, kDirectClasses> classes{};
    std::size_t run = 0;
    for (char32_t cp = 0; cp < kDirectClasses; ++cp) {
        while (run + 1 < std::size(kRuns) && kRuns[run + 1].first <= cp) ++run;
        const bool prints = cp >= 0x20 && cp != 0x7F;
        classes[cp] = {kRuns[run].cls, cp < 0x80 ? std::uint8_t{prints} : kRuns[run].columns};
    }
    return classes;
}

}  // namespace

constexpr std::array<CharClass, kDirectClasses> kDirectClassTable = direct_classes();

constexpr std::array<std::string_view, kPairClasses> kPairs = {
    "IDIDPPDDPIDDIIDIPDDDIIIIIIDPPP",  // AL
    "DPIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // B2
    "DDIDPPDDPDDDDIDIPDDDIDDDDIDPPP",  // BA
    "IIIIPPIIPIIIIIIIPIIIIIIIIIIPPP",  // BB
    "DDIDPPDDPIDDDIDIPDDDPDDIIIDPPP",  // CL
    "IDIDPPDDPIDDIIDIPDDDIIDIIIDPPP",  // CP
    "DDIDPPDIPIDDDIDIPDDDIDDIDIDPPP",  // EB
    "DDIDPPDDPIDDDIDIPDDDIDDIDIDPPP",  // EM
    "DDIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // EX
    "IIIIPPIIPIIIIIIIPIIIIIIIIIIPPP",  // GL
    "DDIDPPDDPIDDDIDIPDIIIDDIDIDPPP",  // H2
    "DDIDPPDDPIDDDIDIPDIDIDDIDIDPPP",  // H3
    "IDIDPPDDPIDDIIDIPDDDIIIIIIDPPP",  // HL
    "DDIDPPDDPDDDDIDIPDDDIIDDDIDPPP",  // HY
    "DDIDPPDDPIDDDIDIPDDDIDDIDIDPPP",  // ID
    "DDIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // IN
    "DDIDPPDDPIDDDIDIPDDDIIDDDIDPPP",  // IS
    "DDIDPPDDPIIIDIDIPIDIIDDIDIDPPP",  // JL
    "DDIDPPDDPIDDDIDIPDIDIDDIDIDPPP",  // JT
    "DDIDPPDDPIDDDIDIPDIIIDDIDIDPPP",  // JV
    "DDIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // NS
    "IDIDPPDDPIDDIIDIPDDDIIIIIIDPPP",  // NU
    "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",  // OP
    "IDIDPPDDPIDDIIDIPDDDIIIDDIDPPP",  // PO
    "IDIDPPIIPIIIIIIIPIIIIIIDDIDPPP",  // PR
    "IIIIPPIIPIIIIIIIPIIIIIPIIIIPPP",  // QU
    "DDIDPPDDPIDDDIDIPDDDIDDDDIIPPP",  // RI
    "DDIDPPDDPIDDIIDIPDDDIIDDDIDPPP",  // SY
    "IIIIPPIIPIIIIIIIPIIIIIIIIIIPPP",  // WJ
    "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDD",  // ZW
};

CharClass class_in_runs(char32_t cp) {
    const auto* after = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                                         [](char32_t c, const LineBreakRun& r) { return c < r.first; });
    return {(after - 1)->cls, (after - 1)->columns};
}

void wrap_lines(const Opportunities& found, int width, int start_column,
                std::vector<std::uint32_t>& line_starts) {
    line_starts.clear();
    bool open = false;  // whether a place to break at lies on the current line
    std::uint32_t open_from = 0;
    std::int64_t column = start_column;
    for (const Opportunity& place : found.found()) {
        if (open && column + place.width > width) {
            line_starts.push_back(open_from);
            column = 0;
        }
        if (place.mandatory) {
            open = false;
            column = 0;
        } else {
            open = true;
            open_from = place.from;
            column += place.width;
        }
    }
    if (open && column + found.trailing > width) line_starts.push_back(open_from);
}

}  // namespace lexcrib::linebreak
