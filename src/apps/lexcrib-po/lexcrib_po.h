// SPDX-License-Identifier: MIT
// lexcrib-po: the translator's companion to lexcrib. It brings a string table
// to the gettext PO tools and back, and checks a translation before the game
// sees it:
//   export BASE [-o OUT] [--translation TBASE [-l LL]] [--keep-identical]
//   import -t TEMPLATE [--code-page FILE] [--use-fuzzy] [--strict] FILE.po OUTBASE
//   check  -t TEMPLATE [--code-page FILE] [--use-fuzzy] [--strict] FILE.po|TRANSLATED
// Diagnostics go to standard error as "FILE:LINE[:COLUMN]: error|warning:
// text". Exit status: 0 done, 1 the input has errors (nothing written), 2 wrong
// usage or a file that cannot be read or written.
#pragma once

// The whole program; `main` only calls it.
int lexcrib_po_main(int argc, char** argv);
