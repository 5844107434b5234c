// SPDX-License-Identifier: MIT
// report: the diagnostics of lexcrib-po and how a run ends.
//
// Every diagnostic goes to standard error as "FILE[:LINE[:COLUMN]]: error|
// warning: text", the form compilers and msgfmt use; `Report` prints and
// counts them. So that a file of a million faults gives a readable report
// and not hundreds of megabytes, only the first kShownPerKind errors and
// the first kShownPerKind warnings are printed; the others are counted, and
// one line gives their number before the run's last line. A file that
// cannot be read or written ends the run at once: file_trouble reports it
// (always printed) and throws `Trouble`, which the program's start turns
// into status 2.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lexcrib::po_app {

inline constexpr char kProgram[] = "lexcrib-po";

enum ExitStatus : int { kDone = 0, kInputErrors = 1, kTrouble = 2 };

// Prints diagnostics and counts them. Under `strict` a warning is an error.
class Report {
public:
    // The errors, and apart from them the warnings, printed in a run.
    static constexpr std::size_t kShownPerKind = 100;

    bool strict = false;

    void error(const std::string& file, std::size_t line, const std::string& text) {
        print(file, line, 0, true, text);
    }
    void warning(const std::string& file, std::size_t line, const std::string& text) {
        print(file, line, 0, false, text);
    }
    // One diagnostic; a line or column of 0 is left out. The text is printed
    // up to its first 0 byte, as printf would; texts that quote their input
    // do so with lexcrib::quoted_excerpt (pofile.h), which has none.
    void print(const std::string& file, std::size_t line, std::size_t column, bool is_error,
               const std::string& text);
    // An error that ends the run: printed whatever went before it.
    void print_last_error(const std::string& file, const std::string& text);
    // Counts `count` errors that are not printed (those a reader kept no
    // text of).
    void count_unshown_errors(std::size_t count);
    std::size_t errors() const { return errors_; }

    // A report that keeps its lines, counted but not written, until
    // `append_held` adds them to this one: lines found while a file is read
    // can so follow those the reader gives only at its end. It keeps the
    // text of at most kShownPerKind lines of each kind. append_held leaves
    // `held` an empty holding report again.
    Report holding() const;
    void append_held(Report& held);

    // Prints how many errors and warnings were not printed since this was
    // last called, one line each, if any were not.
    void print_unshown();
    // Ends a run that found errors in its input: prints the count of those
    // not shown and the closing line, in msgfmt's words, and returns
    // kInputErrors.
    int end_with_errors();

private:
    // One line of a holding report.
    struct Held {
        bool is_error;
        std::string line;
    };

    // Prints `line`, or holds it, unless kShownPerKind of its kind went
    // before it; `always` prints it all the same.
    void emit(bool is_error, std::string line, bool always = false);

    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
    std::size_t shown_errors_ = 0;  // printed, or held to be printed
    std::size_t shown_warnings_ = 0;
    std::size_t unshown_errors_ = 0;  // not printed, and not yet told
    std::size_t unshown_warnings_ = 0;
    bool holding_ = false;
    std::vector<Held> held_;
};

// A file that cannot be read or written; the run ends with status 2.
struct Trouble {};

// Reports `text` as an error of `file`, printed whatever went before, and
// throws Trouble.
[[noreturn]] void file_trouble(Report& report, const std::string& file, const std::string& text);

}  // namespace lexcrib::po_app
