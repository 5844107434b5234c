// SPDX-License-Identifier: MIT
// po_check: the checks of a translation against its template, which import
// and check share.
//
// check_po reads a PO file a block at a time and checks each message as the
// reader hands it over: that its msgctxt names an entry of the template that
// has a message, once; that its msgid is still that entry's text; that its
// translation keeps the entry's parameters and uses only characters of the
// code page. The reader's own diagnostics come first, then those of the
// messages, in file order.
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

// Checks the PO file `po_path` against the template `source` and the code
// page `page`, with `report`; fuzzy translations count as translations under
// `use_fuzzy`. `output` (null for check) takes the translations, each as its
// message is read. Returns the counts.
Counts check_po(Report& report, const std::string& po_path, const Table& source, const CodePage& page,
                bool use_fuzzy, OutputTable* output);

// The line msgfmt --statistics prints, to standard error.
void print_statistics(const Counts& counts);

// Warns about every character of translation `shown` of entry `entry` that
// the code page lacks, each once, at `line` of `file`.
void check_characters(Report& report, const std::string& file, std::size_t line, std::size_t entry,
                      std::u16string_view shown, const CodePage& page);

}  // namespace lexcrib::po_app
