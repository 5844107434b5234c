// SPDX-License-Identifier: MIT
// line_up: a translation table whose entry count differs from its
// template's, and where the two stop lining up.
//
// In a text file edited by hand, a count that differs almost always has one
// of three causes, each of which the report names with its line: empty lines
// after the last entry; Enter pressed inside an entry, which breaks it in two
// and moves every later entry one line down; a line deleted, or two lines
// joined, which moves every later entry one line up. Which entry was broken
// or lost is found by lining the two tables up on both sides of it: before
// it, entry i of the translation stands for entry i of the template; after
// it, for the one next to it. Where several entries would fit that,
// the one is taken whose every entry looks most like the template's where
// it stands (the same text, a similar length, the same closing mark).
// Anything else, and a translation that is an STR file, is reported at the
// first entry whose shape (empty or not, its parameters) differs.
#pragma once

#include "apps/lexcrib-po/report.h"
#include "apps/lexcrib-po/table.h"

namespace lexcrib::po_app {

// Reports, as one error, that `translated` has another number of entries
// than `source`, and why where that can be told.
void report_count_mismatch(Report& report, const Table& translated, const Table& source);

}  // namespace lexcrib::po_app
