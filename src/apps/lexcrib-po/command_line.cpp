// SPDX-License-Identifier: MIT
// The command line of lexcrib-po.
#include "apps/lexcrib-po/command_line.h"

#include <cstdio>
#include <string_view>

#include "apps/lexcrib-po/names.h"
#include "apps/lexcrib-po/report.h"

namespace lexcrib::po_app {

namespace {

// Turns the arguments into an Options value, then checks that value against what its command
// takes. parse_command_line walks the arguments once and matches options through tables that pair
// a spelling with a pointer to the Options field it sets. It doesn't judge the command, so options
// may stand before or after it; validate does that afterwards. Complaints from both leave as a
// UsageError, so a caller catches around the two calls and passes it to print_usage_error. Help
// and version are only noted while parsing, and must be looked at before validate, which throws
// when there is no command.
constexpr char kVersion[] = "0.8.6.6";

// Goes out through fputs, so a percent sign here would need no doubling. An option is spelled here
// and again where it is matched, so a change to one needs the other.
constexpr char kHelp[] =
    "Usage: lexcrib-po COMMAND [OPTION]... ARGUMENT...\n"
    "Bring Gravemoor string tables (STR files) to the gettext PO tools and back.\n"
    "BASE is a path with or without the extension .str; the code page is the\n"
    "MBToUni.dat beside the STR file concerned.\n"
    "\n"
    "Commands:\n"
    "  export BASE            write the PO template BASE.pot from BASE.str\n"
    "      -o, --output=FILE        write FILE instead (- for standard output)\n"
    "      --translation=TBASE      fill msgstr from TBASE.str or TBASE.txt, a table\n"
    "                               of the same shape (writes BASE.po)\n"
    "      -l, --language=LL        the Language of the translation (de, pt_BR)\n"
    "      --keep-identical         keep translations equal to their source\n"
    "  import -t TEMPLATE FILE.po OUTBASE\n"
    "                         write OUTBASE.str: TEMPLATE.str with the translations\n"
    "                         of FILE.po, encoded with the MBToUni.dat beside OUTBASE\n"
    "  check -t TEMPLATE FILE.po\n"
    "  check -t TEMPLATE TRANSLATED\n"
    "                         run the checks of import on FILE.po, or check the\n"
    "                         lexcrib text file TRANSLATED.txt; write nothing\n"
    "\n"
    "Options of import and check:\n"
    "  -t, --template=TEMPLATE  the template table TEMPLATE.str\n"
    "      --code-page=FILE     the code page to encode (import) or check with,\n"
    "                           instead of the MBToUni.dat beside OUTBASE (import)\n"
    "                           or beside TEMPLATE (check)\n"
    "      --use-fuzzy          use fuzzy translations too\n"
    "      --strict             treat warnings as errors\n"
    "\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "No command writes over a file it reads.\n"
    "\n"
    "Exit status: 0 done, 1 the input has errors (nothing written), 2 wrong usage,\n"
    "a file that cannot be read or written, or an output that is one of the inputs.\n";

// Being noreturn, it lets callers carry on below the call as if the condition they tested holds,
// with no return of their own.
[[noreturn]] void usage_error(const std::string& text) { throw UsageError{text}; }

// The options that take a value.
struct Valued {
    const char* short_name;  // or null
    const char* long_name;
    std::string Options::*field;
};
// A short name must be a dash and one character, because take_valued cuts an attached value off
// after two characters.
constexpr Valued kValued[] = {{"-o", "--output", &Options::output},
                              {"-t", "--template", &Options::template_base},
                              {nullptr, "--translation", &Options::translation},
                              {"-l", "--language", &Options::language},
                              {nullptr, "--code-page", &Options::code_page}};

// The options that are set or not.
struct Switch {
    const char* long_name;
    bool Options::*field;
};
// Switches match only as a whole word, so "--strict=1" is not taken here and ends as an
// unrecognized option.
constexpr Switch kSwitches[] = {{"--keep-identical", &Options::keep_identical},
                                {"--use-fuzzy", &Options::use_fuzzy},
                                {"--strict", &Options::strict}};

// Sets the switch that `arg` names; false when it names none.
bool take_switch(Options& options, const std::string& arg) {
    bool known = false;
    for (const Switch& s : kSwitches) {
        if (arg == s.long_name) {
            options.*s.field = true;
            known = true;
        }
    }
    return known;
}

// Sets the option with a value that `arg` names, the value taken from `arg`
// itself or else from the next argument (`next` then moves past it); false
// when it names none.
bool take_valued(Options& options, const std::string& arg, int argc, char** argv, int& next) {
    for (const Valued& v : kValued) {
        // With the "=" in the prefix, "--output=a=b" gives "a=b", while "--outputs" does not
        // match. "--output=" stores an empty string, which validate can't tell from an option that
        // was not given.
        const std::string long_eq = std::string(v.long_name) + "=";
        if (arg.rfind(long_eq, 0) == 0) {
            options.*v.field = arg.substr(long_eq.size());
        } else if (arg == v.long_name || (v.short_name != nullptr && arg == v.short_name)) {
            // `next` is still the index of the option itself: with argc 3 and the option at 2, 3
            // >= 3 and there is no value to read.
            if (next + 1 >= argc) usage_error("option '" + arg + "' requires an argument");
            // The value is taken whatever it looks like, so "-o --strict" names the output
            // "--strict". Moving `next` moves the caller's loop index, which keeps the value from
            // being parsed again as an argument.
            options.*v.field = argv[++next];
        } else if (v.short_name != nullptr && arg.rfind(v.short_name, 0) == 0) {
            // The bare "-o" was caught above, so at least one character is left here. An "=" is
            // kept: "-o=x" gives "=x".
            options.*v.field = arg.substr(2);
        } else {
            continue;
        }
        return true;
    }
    return false;
}

// The command first, then the operands.
void take_operand(Options& options, const std::string& arg) {
    if (options.command.empty()) {
        options.command = arg;
    } else {
        options.operands.push_back(arg);
    }
}

// Whether `code` has the form of a gettext language code: letters, then
// "_" and a territory, "@" and a variant, or both ("de", "pt_BR",
// "sr@latin"). A header field must hold no line break, and a code that is
// not one confuses every tool that reads the file.
bool is_language_code(std::string_view code) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto letter_or_digit = [&](char c) { return letter(c) || (c >= '0' && c <= '9'); };
    std::size_t pos = 0;
    // Moves the shared `pos` past the characters accepted and returns how many there were, 0 when
    // the first one fails or the text has ended.
    const auto run_of = [&](auto accepts) {
        const std::size_t start = pos;
        while (pos < code.size() && accepts(code[pos])) ++pos;
        return pos - start;
    };
    const std::size_t letters = run_of(letter);
    if (letters < 2 || letters > 3) return false;
    // The fixed order allows each separator once, "_" before "@". "sr@latin" skips "_" and then
    // runs to its end at 8; "sr@latin_RS" stops at 8 too, but with text left over.
    for (const char separator : {'_', '@'}) {
        // The end is tested first because indexing a string_view at its size is out of range.
        if (pos == code.size() || code[pos] != separator) continue;
        ++pos;
        if (run_of(letter_or_digit) == 0) return false;
    }
    // Anything unread refuses the code: "pt-BR" stops at 2 of 5, and a trailing line break is left
    // over in the same way.
    return pos == code.size();
}

// Throws UsageError unless `options` have exactly `count` operands.
void want_operands(const Options& options, std::size_t count, const char* what) {
    if (options.operands.size() == count) return;
    usage_error(options.command + " takes " + what +
                (options.operands.size() < count ? "; missing operand" : "; extra operand"));
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    bool only_operands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The size test makes a lone "-" and an empty argument operands, and keeps arg[0] from
        // being read in an empty string.
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            take_operand(line.options, arg);
        } else if (arg == "--") {
            // Only the first "--" is dropped; a later one meets only_operands above and becomes an
            // operand.
            only_operands = true;
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on, so a bad option after --help still throws.
            line.help = true;
        } else if (arg == "-V" || arg == "--version") {
            line.version = true;
        } else if (!take_switch(line.options, arg) && !take_valued(line.options, arg, argc, argv, i)) {
            usage_error("unrecognized option '" + arg + "'");
        }
    }
    return line;
}

void validate(const Options& options) {
    const std::string& c = options.command;
    if (c == "export") {
        want_operands(options, 1, "BASE");
        if (!options.template_base.empty() || options.use_fuzzy || options.strict || !options.code_page.empty())
            usage_error("export takes neither --template, --code-page, --use-fuzzy nor --strict");
        if (!options.language.empty() && options.translation.empty())
            usage_error("--language is for a translation: export BASE --translation=TBASE --language=LL");
        if (!options.language.empty() && !is_language_code(options.language))
            usage_error("--language takes a language code such as de or pt_BR, not '" + options.language + "'");
        return;
    }
    if (c == "import" || c == "check") {
        const bool import = c == "import";
        want_operands(options, import ? 2 : 1, import ? "FILE.po OUTBASE" : "FILE.po or TRANSLATED");
        // Reading operands[0] relies on want_operands having thrown for any other count.
        if (!import && has_extension(options.operands[0], ".str"))
            usage_error("check takes FILE.po or the text file TRANSLATED.txt, not an STR file");
        if (options.template_base.empty()) usage_error(c + " needs the template: -t TEMPLATE");
        if (!options.output.empty() || !options.translation.empty() || options.keep_identical ||
            !options.language.empty())
            usage_error(c + " takes neither --output, --translation, --language nor --keep-identical");
        return;
    }
    if (c.empty()) usage_error("missing command");
    usage_error("unknown command '" + c + "'");
}

int print_help() {
    (void)std::fputs(kHelp, stdout);
    return kDone;
}

int print_version() {
    std::printf("%s %s\n", kProgram, kVersion);
    return kDone;
}

// The message may quote the user's arguments, so it is passed as a value for %s and not as the
// format.
int print_usage_error(const UsageError& usage) {
    (void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, usage.text.c_str(),
                       kProgram);
    return kTrouble;
}

}  // namespace lexcrib::po_app
