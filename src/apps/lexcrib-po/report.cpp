// SPDX-License-Identifier: MIT
// The diagnostics of lexcrib-po.
#include "apps/lexcrib-po/report.h"

#include <cstdio>

namespace lexcrib::po_app {

void Report::print(const std::string& file, std::size_t line, std::size_t column, bool is_error,
                   const std::string& text) {
    is_error = is_error || strict;
    (is_error ? errors_ : warnings_) += 1;
    std::string printed = file;
    if (line != 0) printed.append(":").append(std::to_string(line));
    if (column != 0) printed.append(":").append(std::to_string(column));
    printed.append(is_error ? ": error: " : ": warning: ").append(text.c_str()).push_back('\n');
    emit(printed);
}

Report Report::holding() const {
    Report held;
    held.strict = strict;
    held.holding_ = true;
    return held;
}

void Report::append_held(Report& held) {
    errors_ += held.errors_;
    warnings_ += held.warnings_;
    emit(held.held_);
    held = holding();
}

int Report::end_with_errors() const {
    (void)std::fprintf(stderr, "%s: found %zu fatal error%s\n", kProgram, errors_,
                       errors_ == 1 ? "" : "s");
    return kInputErrors;
}

void Report::emit(const std::string& lines) {
    if (holding_) {
        held_ += lines;
    } else {
        (void)std::fwrite(lines.data(), 1, lines.size(), stderr);
    }
}

void file_trouble(Report& report, const std::string& file, const std::string& text) {
    report.error(file, 0, text);
    throw Trouble{};
}

}  // namespace lexcrib::po_app
