// SPDX-License-Identifier: MIT
// commands: the three commands of lexcrib-po, each given a validated command
// line (command_line.h).
//
// Each returns kDone, or kInputErrors after the diagnostics of its input and
// the closing line, having written nothing. A file that cannot be read or
// written ends it with Trouble (report.h); memory that runs out, with
// std::bad_alloc. Neither leaves an output file changed.
#pragma once

#include "apps/lexcrib-po/command_line.h"
#include "apps/lexcrib-po/report.h"

namespace lexcrib::po_app {

// export BASE: BASE.pot, or with --translation BASE.po, or the --output file.
int run_export(Report& report, const Options& options);
// import -t TEMPLATE FILE.po OUTBASE: OUTBASE.str.
int run_import(Report& report, const Options& options);
// check -t TEMPLATE FILE.po|TRANSLATED: writes nothing.
int run_check(Report& report, const Options& options);

}  // namespace lexcrib::po_app
