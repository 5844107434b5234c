// SPDX-License-Identifier: MIT
// import: the template table with the translations of a PO file, as a new
// STR file.
//
// Import walks the template table entry by entry and takes a message's
// translation only where it still belongs to that entry's text, so the table
// that comes out always has the template's shape.
#include <cstdio>
#include <string>
#include <utility>

#include "apps/lexcrib-po/commands.h"
#include "apps/lexcrib-po/files.h"
#include "apps/lexcrib-po/output_table.h"
#include "apps/lexcrib-po/po_check.h"
#include "apps/lexcrib-po/table.h"
#include "core/strmaker.h"

namespace lexcrib::po_app {

int run_import(Report& report, const Options& options) {
    const std::string& po_path = options.operands[0];
    const std::string out_path = options.operands[1] + ".str";
    // The output is built in the container the template was read into, once
    // its texts are taken: it takes over the memory the template was read
    // into, instead of fresh memory of its own.
    MakerHolder maker;
    const Table source = load_str(report, options.template_base + ".str", &maker);
    strmaker_empty(maker.get());
    std::string page_path = load_code_page(report, maker.get(), out_path);
    const CodePage page(maker.get(), std::move(page_path));
    OutputTable output(source, std::move(maker));
    const Counts counts = check_po(report, po_path, source, page, options.use_fuzzy, &output);
    if (report.errors() > 0) return report.end_with_errors();
    maker = output.finish(report);
    write_output(report, out_path, [&](std::FILE* stream) { return strmaker_fwrite(maker.get(), stream, 0) == 0; });
    print_statistics(counts);
    return kDone;
}

}  // namespace lexcrib::po_app
