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
#include "apps/lexcrib-po/names.h"
#include "apps/lexcrib-po/output_table.h"
#include "apps/lexcrib-po/po_check.h"
#include "apps/lexcrib-po/table.h"
#include "core/strmaker.h"

namespace lexcrib::po_app {

int run_import(Report& report, const Options& options) {
    const std::string& po_path = options.operands[0];
    const TableName source_name = str_name(options.template_base);
    const std::string out_path = str_name(options.operands[1]).file;
    // The output's code page: the one named, or the one beside the output.
    const bool page_named = !options.code_page.empty();
    std::string page_path = page_named ? options.code_page : code_page_beside(out_path);
    refuse_output_over_inputs(report, out_path,
                              {{"the template", source_name.file},
                               {"the code page", code_page_beside(source_name.file)},
                               {"the PO file", po_path},
                               {"the code page", page_path}});
    // The output is built in the container the template was read into, once
    // its texts are taken: it takes over the memory the template was read
    // into, instead of fresh memory of its own.
    MakerHolder maker;
    const Table source = load_str(report, source_name.file, &maker);
    strmaker_empty(maker.get());
    load_code_page_file(report, maker.get(), page_path,
                        page_named ? ""
                                   : "; " + out_path +
                                         " is encoded with the code page beside it: copy the game's MBToUni.dat "
                                         "there, or name one with --code-page=FILE");
    const CodePage page(maker.get(), std::move(page_path));
    OutputTable output(source, std::move(maker));
    const PoCheck check = check_po(report, po_path, source, page, options.use_fuzzy, &output);
    if (report.errors() > 0) return end_po_run(report, check);
    maker = output.finish(report);
    write_output(report, out_path, [&](std::FILE* stream) { return strmaker_fwrite(maker.get(), stream, 0) == 0; });
    return end_po_run(report, check);
}

}  // namespace lexcrib::po_app
