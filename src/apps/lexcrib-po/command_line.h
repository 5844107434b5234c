// SPDX-License-Identifier: MIT
// command_line: the command, operands and options of lexcrib-po, its help
// and its version.
//
// parse_command_line takes the arguments as getopt_long would (an option
// with a value as "-o FILE", "-oFILE", "--output FILE" or "--output=FILE";
// "--" ends the options) and validate() checks that the command has its
// operands and only the options it takes. A wrong command line is a
// UsageError, which the program's start prints with print_usage_error and
// turns into status 2.
#pragma once

#include <string>
#include <vector>

namespace lexcrib::po_app {

struct Options {
    std::string command;
    std::vector<std::string> operands;
    std::string output;
    std::string translation;
    std::string template_base;
    std::string language;   // -l, --language: the Language header of export --translation
    std::string code_page;  // --code-page: instead of the MBToUni.dat that import and check take
    bool keep_identical = false;
    bool use_fuzzy = false;
    bool strict = false;
};

struct CommandLine {
    Options options;
    bool help = false;     // -h, --help
    bool version = false;  // -V, --version
};

struct UsageError {
    std::string text;
};

// The command line of `argv`; throws UsageError for an option that is not
// known or lacks its value.
CommandLine parse_command_line(int argc, char** argv);
// Throws UsageError unless `options` name a command with its operands and
// only options it takes.
void validate(const Options& options);

// Each prints to standard output (the usage error to standard error) and
// returns the run's status.
int print_help();
int print_version();
int print_usage_error(const UsageError& usage);

}  // namespace lexcrib::po_app
