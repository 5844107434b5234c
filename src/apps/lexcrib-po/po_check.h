// SPDX-License-Identifier: MIT
// po_check: the checks of a translation against its template, which import
// and check share.
//
// check_po reads a PO file a block at a time and checks each message as the
// reader hands it over: that it names an entry of the template that has a
// message, once (by its msgctxt, the entry's index, or without one by a
// "#: NAME:INDEX" reference to the template's file, which is what a round
// trip through XLIFF keeps); that its msgid is still that entry's text; that
// its translation keeps the entry's parameters and uses only characters of
// the code page. The reader's own diagnostics come first, then those of the
// messages, in file order. A file in another charset than UTF-8 gets only
// the reader's error: its msgids cannot be compared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lexcrib-po/report.h"
#include "apps/lexcrib-po/table.h"

namespace lexcrib::po_app {

class OutputTable;

// How many of the template's entries with messages a PO file translates.
struct Counts {
    std::size_t translated = 0;
    std::size_t fuzzy = 0;
    std::size_t untranslated = 0;
};

// What check_po found, for the lines that end the run.
struct PoCheck {
    Counts counts;
    std::size_t compared = 0;  // messages compared with the text of their entry
    std::size_t outdated = 0;  // of those, the ones whose msgid no longer matches it
    bool use_fuzzy = false;
    std::string po_path;
    std::string template_path;
};

// Checks the PO file `po_path` against the template `source` and the code
// page `page`, with `report`; fuzzy translations count as translations under
// `use_fuzzy`. `output` (null for check) takes the translations, each as its
// message is read.
PoCheck check_po(Report& report, const std::string& po_path, const Table& source, const CodePage& page,
                 bool use_fuzzy, OutputTable* output);

// Ends a run of import or check with the lines that follow the checks of
// `check`, on standard error: the closing line when `report` has errors,
// else msgfmt's statistics line; then a hint where fuzzy translations were
// left out (--use-fuzzy takes them), and one where most msgids no longer
// match (the PO file was made for an older table: msgmerge brings it up to
// date). Returns the run's status.
int end_po_run(Report& report, const PoCheck& check);

// Warns about every character of translation `shown` of entry `entry` that
// the code page lacks, each once, at `line` of `file`.
void check_characters(Report& report, const std::string& file, std::size_t line, std::size_t entry,
                      std::u16string_view shown, const CodePage& page);

}  // namespace lexcrib::po_app
