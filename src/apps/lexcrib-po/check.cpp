// SPDX-License-Identifier: MIT
// check: the checks of import on a PO file, or the checks of a lexcrib text
// file edited by hand (text_check.h), against the template; writes nothing.
#include <string>

#include "apps/lexcrib-po/commands.h"
#include "apps/lexcrib-po/names.h"
#include "apps/lexcrib-po/po_check.h"
#include "apps/lexcrib-po/table.h"
#include "apps/lexcrib-po/text_check.h"

namespace lexcrib::po_app {

namespace {

// The code page a translation is checked against: the --code-page file, or
// the one beside the template.
CodePage check_code_page(Report& report, const Table& source, const Options& options) {
    const MakerHolder maker = new_maker();
    std::string path = options.code_page;
    if (path.empty()) {
        path = load_code_page(report, maker.get(), source.path);
    } else {
        load_code_page_file(report, maker.get(), path);
    }
    return CodePage(maker.get(), std::move(path));
}

}  // namespace

int run_check(Report& report, const Options& options) {
    const Table source = load_str(report, str_name(options.template_base).file);
    const std::string& target = options.operands[0];
    const CodePage page = check_code_page(report, source, options);
    if (!has_extension(target, ".po") && !has_extension(target, ".pot"))
        return run_check_text(report, source, has_extension(target, ".txt") ? target : target + ".txt", page);
    return end_po_run(report, check_po(report, target, source, page, options.use_fuzzy, nullptr));
}

}  // namespace lexcrib::po_app
