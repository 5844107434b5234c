// SPDX-License-Identifier: MIT
// check: the checks of import on a PO file, or the checks of a lexcrib text
// file edited by hand, against the template; writes nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "apps/lexcrib-po/commands.h"
#include "apps/lexcrib-po/files.h"
#include "apps/lexcrib-po/po_check.h"
#include "apps/lexcrib-po/table.h"
#include "text/entrytext.h"

namespace lexcrib::po_app {

namespace {

// The code page beside the template, in a container of its own.
CodePage template_code_page(Report& report, const Table& source) {
    const MakerHolder maker = new_maker();
    std::string path = load_code_page(report, maker.get(), source.path);
    return CodePage(maker.get(), std::move(path));
}

// Reports what the escapes of entry i, `escaped`, do that its translator
// would not mean: a backslash before a unit it does not escape, at `line` of
// `file`. Returns whether a "%" that no digit follows was found.
bool check_escapes(Report& report, const std::string& file, std::size_t line, std::size_t i,
                   std::u16string_view escaped) {
    bool bare_percent = false;
    for (const EscapeFault& fault : escape_faults(escaped)) {
        if (fault.kind != EscapeFault::meaningless_backslash) {
            bare_percent = true;
            continue;
        }
        const bool at_end = fault.unit + 1 >= escaped.size();
        report.warning(file, line,
                       "entry " + std::to_string(i) + ": a backslash before " +
                           (at_end ? std::string("the end of the entry") : describe_char(escaped[fault.unit + 1])) +
                           R"msg( has no meaning; it would become "_" (write \\\\ for a backslash))msg");
    }
    return bare_percent;
}

// Reports the parameters of entry i that its translation `shown` lacks or
// adds to those of the source, `wanted`.
void check_text_parameters(Report& report, const std::string& file, std::size_t line, std::size_t i,
                           const std::vector<std::uint32_t>& wanted, std::u16string_view shown,
                           bool bare_percent) {
    if (bare_percent && !std::binary_search(wanted.begin(), wanted.end(), 1u)) {
        report.error(file, line,
                     "entry " + std::to_string(i) +
                         ": a \"%\" that no digit follows starts parameter %1, which the source "
                         "does not have (write %% for a percent sign)");
    }
    const auto given = shown_parameters(shown);
    for (std::uint32_t n : wanted)
        if (!std::binary_search(given.begin(), given.end(), n))
            report.error(file, line,
                         "entry " + std::to_string(i) + ": parameter %" + std::to_string(n) +
                             " of the source is missing");
    for (std::uint32_t n : given) {
        if (std::binary_search(wanted.begin(), wanted.end(), n) || (n == 1 && bare_percent)) continue;
        report.error(file, line,
                     "entry " + std::to_string(i) + ": a \"%\" starts parameter %" + std::to_string(n) +
                         ", which the source does not have");
    }
}

void check_text_entry(Report& report, const Table& translated, const Table& source, std::size_t i,
                      const CodePage& page) {
    const std::string& file = translated.path;
    const std::size_t line = text_line(i);
    const std::u16string_view escaped = translated.escaped[i];
    const std::u16string shown = shown_from_escaped(escaped);
    const auto wanted = shown_parameters(shown_from_escaped(source.escaped_text(i)));
    const bool bare_percent = check_escapes(report, file, line, i, escaped);
    check_text_parameters(report, file, line, i, wanted, shown, bare_percent);
    check_characters(report, file, line, i, shown, page);
}

int run_check_text(Report& report, const Table& source, const std::string& path) {
    const Table translated = load_text(report, path);
    if (translated.size() != source.size()) {
        report_count_mismatch(report, translated, source);
    } else {
        const CodePage page = template_code_page(report, source);
        for (std::size_t i = 0; i < source.size(); ++i) check_text_entry(report, translated, source, i, page);
    }
    if (report.errors() > 0) return report.end_with_errors();
    return kDone;
}

}  // namespace

int run_check(Report& report, const Options& options) {
    const Table source = load_str(report, options.template_base + ".str");
    const std::string& target = options.operands[0];
    if (!ends_with(target, ".po"))
        return run_check_text(report, source, ends_with(target, ".txt") ? target : target + ".txt");
    const CodePage page = template_code_page(report, source);
    const Counts counts = check_po(report, target, source, page, options.use_fuzzy, nullptr);
    if (report.errors() > 0) return report.end_with_errors();
    print_statistics(counts);
    return kDone;
}

}  // namespace lexcrib::po_app
