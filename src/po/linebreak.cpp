// SPDX-License-Identifier: MIT
// The tables of line breaking.
#include "po/linebreak.h"

#include <algorithm>
#include <iterator>

namespace lexcrib::linebreak {

namespace {

// Builds at compile time the lookup tables that the inline walk in linebreak.h reads. The sorted
// runs are expanded into one entry per character below U+0800, and those entries give the step for
// each pair of UTF-8 bytes. Characters from U+0800 up are found by binary search in the runs at
// run time. A run has no end of its own: it reaches to the next run's `first`.
struct LineBreakRun {
    char32_t first;
    LB cls;
    std::uint8_t columns;
};

// Must be in ascending order of `first` and begin at U+0000: both lookups rely on it.
constexpr LineBreakRun kRuns[] = {
#include "po/linebreak_data.inc"
};

// An ASCII character takes a column when it prints.
constexpr std::array<CharClass, kDirectClasses> direct_classes() {
    std::array<CharClass, kDirectClasses> classes{};
    std::size_t run = 0;
    // `cp` only rises, so `run` never has to step back and one pass over the runs serves all
    // entries.
    for (char32_t cp = 0; cp < kDirectClasses; ++cp) {
        while (run + 1 < std::size(kRuns) && kRuns[run + 1].first <= cp) ++run;
        const bool prints = cp >= 0x20 && cp != 0x7F;
        classes[cp] = {kRuns[run].cls, cp < 0x80 ? std::uint8_t{prints} : kRuns[run].columns};
    }
    return classes;
}

constexpr std::array<CharClass, kDirectClasses> kDirectClassesMade = direct_classes();

constexpr std::uint8_t letter_step_of(unsigned first, unsigned second) {
    if (first < 0x80) return kDirectClassesMade[first].cls == LB::AL ? kAsciiLetterStep : 0;
    // Lead bytes C2 to DF start the two-byte characters, U+0080 to U+07FF, so `cp` stays inside
    // the direct table.
    if (first < 0xC2 || first > 0xDF || (second & 0xC0) != 0x80) return 0;
    const char32_t cp = (char32_t{first} & 0x1F) << 6 | (char32_t{second} & 0x3F);
    const CharClass c = kDirectClassesMade[cp];
    if (c.cls != LB::AL && c.cls != LB::CM) return 0;
    // Bytes C3 A9 give 0x03 << 6 | 0x29 = U+00E9; with one column the step is 2 | 1 << 2 = 6.
    return static_cast<std::uint8_t>(2 | c.columns << 2);
}

constexpr std::array<std::uint8_t, 1 << 16> letter_steps() {
    std::array<std::uint8_t, 1 << 16> steps{};
    for (unsigned first = 0; first < 0x100; ++first)
        for (unsigned second = 0; second < 0x100; ++second) steps[first | second << 8] = letter_step_of(first, second);
    return steps;
}

}  // namespace

constexpr std::array<CharClass, kDirectClasses> kDirectClassTable = kDirectClassesMade;
constexpr std::array<std::uint8_t, 1 << 16> kLetterSteps = letter_steps();
// Stops the build if a change to the runs makes a quote, backslash, bell or space pass as a
// letter.
static_assert(letter_step_of('"', 0) == 0 && letter_step_of('\\', 0) == 0 && letter_step_of('\a', 0) == 0 &&
              letter_step_of(' ', 0) == 0 && letter_step_of('x', 0xB1) == kAsciiLetterStep);

// Rows and columns follow the order of LB, so reordering either side alone shifts the rules. In
// row AL, column AL is I, column CL is P and column ID is D.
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
    // Finds the first run starting past `cp`; the one before it holds `cp`, even when the search
    // reaches the end.
    const auto* after = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                                         [](char32_t c, const LineBreakRun& r) { return c < r.first; });
    return {(after - 1)->cls, (after - 1)->columns};
}

}  // namespace lexcrib::linebreak
