// SPDX-License-Identifier: MIT
// The diagnostics of lexcrib-po.
#include "apps/lexcrib-po/report.h"

#include <cstdio>
#include <utility>

namespace lexcrib::po_app {

namespace {

std::string diagnostic_line(const std::string& file, std::size_t line, std::size_t column,
                            bool is_error, const std::string& text) {
    std::string printed = file;
    if (line != 0) printed.append(":").append(std::to_string(line));
    if (column != 0) printed.append(":").append(std::to_string(column));
    printed.append(is_error ? ": error: " : ": warning: ").append(text.c_str()).push_back('\n');
    return printed;
}

void print_count(std::size_t count, const char* kind) {
    if (count == 0) return;
    (void)std::fprintf(stderr, "%s: %zu more %s%s not shown\n", kProgram, count, kind,
                       count == 1 ? "" : "s");
}

}  // namespace

void Report::print(const std::string& file, std::size_t line, std::size_t column, bool is_error,
                   const std::string& text) {
    // Settled before anything is counted, so that under strict a warning adds to the errors, uses
    // up their share of printed lines and reads "error".
    is_error = is_error || strict;
    (is_error ? errors_ : warnings_) += 1;
    emit(is_error, diagnostic_line(file, line, column, is_error, text));
}

void Report::print_last_error(const std::string& file, const std::string& text) {
    ++errors_;
    emit(true, diagnostic_line(file, 0, 0, true, text), true);
}

void Report::count_unshown_errors(std::size_t count) {
    errors_ += count;
    unshown_errors_ += count;
}

// Takes over only the strictness; its counts start at 0, so append_held can add them without
// counting anything twice.
Report Report::holding() const {
    Report held;
    held.strict = strict;
    held.holding_ = true;
    return held;
}

void Report::append_held(Report& held) {
    errors_ += held.errors_;
    warnings_ += held.warnings_;
    unshown_errors_ += held.unshown_errors_;
    unshown_warnings_ += held.unshown_warnings_;
    // Through emit and not print, as the totals above already include these lines. This report's
    // own limit applies again: with 60 errors shown here and 100 held, 40 are printed and 60
    // become unshown.
    for (Held& line : held.held_) emit(line.is_error, std::move(line.line));
    held = holding();
}

void Report::print_unshown() {
    // Setting the count back to 0 keeps a later call, such as the one in end_with_errors, from
    // telling the same lines again.
    print_count(std::exchange(unshown_errors_, 0), "error");
    print_count(std::exchange(unshown_warnings_, 0), "warning");
}

int Report::end_with_errors() {
    print_unshown();
    (void)std::fprintf(stderr, "%s: found %zu fatal error%s\n", kProgram, errors_,
                       errors_ == 1 ? "" : "s");
    return kInputErrors;
}

// Keeps only the shown and unshown counts; the caller has already added the line to errors_ or
// warnings_.
void Report::emit(bool is_error, std::string line, bool always) {
    std::size_t& shown = is_error ? shown_errors_ : shown_warnings_;
    if (shown >= kShownPerKind && !always) {
        ++(is_error ? unshown_errors_ : unshown_warnings_);
        return;
    }
    ++shown;
    if (holding_) {
        held_.push_back({is_error, std::move(line)});
    } else {
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

void file_trouble(Report& report, const std::string& file, const std::string& text) {
    // Reported before the throw, since Trouble carries no text.
    report.print_last_error(file, text);
    throw Trouble{};
}

}  // namespace lexcrib::po_app
