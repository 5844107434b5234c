// SPDX-License-Identifier: MIT
// lexcrib-po: string tables to PO files and back, and the checks of a
// translation. The start of the program: the command line, the command it
// names, and how the run ends.
#include "apps/lexcrib-po/lexcrib_po.h"

#include <cstdio>
#include <new>

#include "apps/entry_point.h"
#include "apps/lexcrib-po/command_line.h"
#include "apps/lexcrib-po/commands.h"
#include "apps/lexcrib-po/report.h"
#include "platform/console.h"
#include "platform/files.h"

namespace lexcrib::po_app {
namespace {

int run_command(Report& report, const Options& options) {
    if (options.command == "export") return run_export(report, options);
    if (options.command == "import") return run_import(report, options);
    return run_check(report, options);
}

// Started by a double-click, with no arguments: the console window would
// close with the usage before it could be read.
int show_help_until_a_key() {
    (void)print_help();
    (void)std::fputs("\nPress any key to close this window . . . ", stdout);
    lexcrib::wait_for_key();
    return kTrouble;
}

int run(Report& report, int argc, char** argv) {
    try {
        const CommandLine line = parse_command_line(argc, argv);
        if (line.help) return print_help();
        if (line.version) return print_version();
        validate(line.options);
        report.strict = line.options.strict;
        return run_command(report, line.options);
    } catch (const UsageError& usage) {
        return print_usage_error(usage);
    } catch (const Trouble&) {
        return kTrouble;
    } catch (const std::bad_alloc&) {
        (void)std::fprintf(stderr, "%s: error: out of memory\n", kProgram);
        return kTrouble;
    }
}

// What was printed must have reached its stream, as GNU tools check when
// they close their standard streams: a help text lost on a full disk, or
// diagnostics that never reached standard error, make the run a failure.
// An earlier write that failed left no reason that still holds; the last
// one's is given when it is the one that fails.
int check_standard_streams(int status) {
    const bool earlier_failed = std::ferror(stdout) != 0;
    if (std::fflush(stdout) != 0) {
        (void)std::fprintf(stderr, "%s: write error: %s\n", kProgram, lexcrib::errno_text());
        status = kTrouble;
    } else if (earlier_failed) {
        (void)std::fprintf(stderr, "%s: write error\n", kProgram);
        status = kTrouble;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) status = kTrouble;
    return status;
}

}  // namespace
}  // namespace lexcrib::po_app

int lexcrib_po_main(int argc, char** argv) {
    using namespace lexcrib::po_app;
    if (argc < 2 && lexcrib::alone_in_console()) return show_help_until_a_key();
    Report report;
    const int status = run(report, argc, argv);
    report.print_unshown();
    return check_standard_streams(status);
}

LEXCRIB_ENTRY_POINT(lexcrib_po_main)
