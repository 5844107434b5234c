// SPDX-License-Identifier: MIT
// report: the diagnostics of lexcrib-po and how a run ends.
//
// Every diagnostic goes to standard error as "FILE[:LINE[:COLUMN]]: error|
// warning: text", the form compilers and msgfmt use; `Report` prints and
// counts them. A file that cannot be read or written ends the run at once:
// file_trouble reports it and throws `Trouble`, which the program's start
// turns into status 2.
#pragma once

#include <cstddef>
#include <string>

namespace lexcrib::po_app {

inline constexpr char kProgram[] = "lexcrib-po";

enum ExitStatus : int { kDone = 0, kInputErrors = 1, kTrouble = 2 };

// Prints diagnostics and counts them. Under `strict` a warning is an error.
class Report {
public:
    bool strict = false;

    void error(const std::string& file, std::size_t line, const std::string& text) {
        print(file, line, 0, true, text);
    }
    void warning(const std::string& file, std::size_t line, const std::string& text) {
        print(file, line, 0, false, text);
    }
    // One diagnostic; a line or column of 0 is left out. The text is printed
    // up to its first 0 byte (a PO string can hold one), as printf would.
    void print(const std::string& file, std::size_t line, std::size_t column, bool is_error,
               const std::string& text);
    std::size_t errors() const { return errors_; }

    // A report that keeps its lines, counted but not written, until
    // `append_held` adds them to this one: lines found while a file is read
    // can so follow those the reader gives only at its end. append_held
    // leaves `held` an empty holding report again.
    Report holding() const;
    void append_held(Report& held);

    // Ends a run that found errors in its input: prints the closing line,
    // in msgfmt's words, and returns kInputErrors.
    int end_with_errors() const;

private:
    void emit(const std::string& lines);

    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
    bool holding_ = false;
    std::string held_;
};

// A file that cannot be read or written; the run ends with status 2.
struct Trouble {};

// Reports `text` as an error of `file` and throws Trouble.
[[noreturn]] void file_trouble(Report& report, const std::string& file, const std::string& text);

}  // namespace lexcrib::po_app
