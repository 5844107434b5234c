// SPDX-License-Identifier: MIT
// text_check: the checks of a lexcrib text file edited by hand, against its
// template.
//
// What a translator types into the text file passes two layers of escapes
// (escapes.h) before the game sees it, and a slip in either goes through
// `lexcrib c` without a word. The check reports each with the file's line
// (entry i stands on line i + 2) and what the game would show:
//   - the file saved in another encoding than UTF-16 LE (an error: `lexcrib
//     c` cannot read it);
//   - an entry count that differs from the template's (an error; line_up.h
//     tells why);
//   - a single backslash that the file's reader drops, or that takes the
//     line's break into the entry;
//   - a backslash before a letter that the entry has no escape for (the
//     game shows "_");
//   - a "%" that no digit follows, which the game takes for parameter %1 (an
//     error where the source has no %1, since the parameters then differ);
//   - a parameter of the source that the translation lacks, or one it adds
//     (errors);
//   - a character the code page lacks (the game shows "_").
// Warnings are errors under --strict.
#pragma once

#include <string>

#include "apps/lexcrib-po/report.h"
#include "apps/lexcrib-po/table.h"

namespace lexcrib::po_app {

// Reports, as an error at line 1, a text file saved in an encoding that
// lexcrib cannot read (UTF-8 with or without a byte order mark, UTF-16 BE,
// an 8-bit code page), naming it; false when it did. A file it cannot tell
// is left to the text file's reader.
bool check_text_encoding(Report& report, const std::string& path);

// check -t TEMPLATE TRANSLATED: the checks above of the text file `path`
// against `source`, its characters against `page`. Returns the run's
// status.
int run_check_text(Report& report, const Table& source, const std::string& path, const CodePage& page);

}  // namespace lexcrib::po_app
