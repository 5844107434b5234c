// SPDX-License-Identifier: MIT
// lexcrib: the command-line front end.
#include "apps/lexcrib/lexcrib.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/entry_point.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "core/strfile.h"
#include "core/strmaker.h"

namespace {

constexpr char kVersion[] = "0.8.6.6";
constexpr std::int16_t kReport = lexcrib::kReportFailures;
constexpr std::int16_t kReportAndShowProgress = lexcrib::kReportFailures | lexcrib::kShowProgress;

enum ExitStatus : int {
    kDone = 0,
    kWrongArguments = 1,
    kNotLoaded = 2,
    kUnknownOperation = 3,
    kNoMemoryForNames = 4,
    kNotWritten = 5,
};

void print_banner() {
    std::printf("\nGravemoor text STR tool %s\n", kVersion);
    std::printf("designed for Corvantis\n");
    std::printf("-------------------------------\n");
}

void print_usage() {
    std::printf("Not enought parameters.\n");
    std::printf("Usage:\n");
    std::printf("  %s <strfile> <operation>\n", "lexcrib");
    std::printf("The <strfile> should be given without extension.\n");
    std::printf("Valid <operations> are:\n");
    std::printf("  x: eXport entries into text file \n");
    std::printf("  c: Create the str file using text file\n");
    std::printf("  d: Dump str file structure data\n");
    std::printf("\n");
}

// The game's own platform pauses so a double-clicked console stays open;
// elsewhere there is no PAUSE command and nothing is done. PAUSE writes to
// the console itself, after everything the program wrote is on it.
void pause_after_usage() {
#if defined(_WIN32)
    lexcrib::hand_back_consoles();
    // The game's tools run this very command; its result does not matter.
    [[maybe_unused]] const int ignored = std::system("PAUSE");  // NOLINT(cert-env33-c)
#endif
}

// Room for `base` and a four-character extension; null when no memory is left.
lexcrib::MemHolder<char> name_buffer(const char* base) {
    return lexcrib::MemHolder<char>(
        static_cast<char*>(lexcrib::mem_resize(nullptr, std::strlen(base) + 5)));
}

struct Outcome {
    STR_File* table = nullptr;
    int status = kDone;
};

Outcome dump(const char* str_name) {
    std::printf("STR Data Dump mode\n");
    Outcome out{str_open(str_name, kReportAndShowProgress)};
    if (out.table == nullptr) return {nullptr, kNotLoaded};
    std::printf("Dump finished.\n");
    return out;
}

// Export and create: load one file into a table, then write it as the other.
struct Conversion {
    const char* opening;
    STR_File* (*open)(const char* path, std::int16_t flags);
    const char* writing;
    std::int16_t (*write)(const STR_File* table, const char* path, std::int16_t flags);
    const char* finished;
};

constexpr Conversion kCreate{"Opening Unicode Text file...", str_open_unicode,
                             "Writing STR file...", str_write, "Creation finished."};
constexpr Conversion kExtract{"Opening STR file...", str_open, "Wriring Unicode Text file...",
                              str_write_unicode, "Extraction finished."};

Outcome convert(const Conversion& how, const char* from, const char* to) {
    std::printf("%s\n", how.opening);
    Outcome out{how.open(from, kReport)};
    if (out.table == nullptr) return {nullptr, kNotLoaded};
    std::printf("%s\n", how.writing);
    if (how.write(out.table, to, kReport) != 0) {
        out.status = kNotWritten;
    } else {
        std::printf("%s\n", how.finished);
    }
    return out;
}

}  // namespace

int lexcrib_main(int argc, char** argv) {
    print_banner();
    if (argc < 3 || std::strlen(argv[2]) != 1) {
        print_usage();
        pause_after_usage();
        return kWrongArguments;
    }
    const lexcrib::MemHolder<char> str_name = name_buffer(argv[1]);
    const lexcrib::MemHolder<char> txt_name = name_buffer(argv[1]);
    if (!str_name || !txt_name) {
        str_error("Can't allocate memory for file names");
        return kNoMemoryForNames;
    }
    const std::size_t name_size = std::strlen(argv[1]) + 5;
    // Both buffers hold the name and its extension, so nothing is cut.
    (void)std::snprintf(str_name.get(), name_size, "%s.str", argv[1]);
    (void)std::snprintf(txt_name.get(), name_size, "%s.txt", argv[1]);
    Outcome outcome;
    switch (std::tolower(static_cast<unsigned char>(argv[2][0]))) {
        case 'd': outcome = dump(str_name.get()); break;
        case 'c': outcome = convert(kCreate, txt_name.get(), str_name.get()); break;
        case 'x':
        case 'e': outcome = convert(kExtract, str_name.get(), txt_name.get()); break;
        default:
            std::printf("Unknown opertation symbol.\n");
            std::printf("Exiting without any changes.\n");
            return kUnknownOperation;
    }
    if (outcome.table != nullptr) str_close(outcome.table, kReport);
    return outcome.status;
}

LEXCRIB_ENTRY_POINT(lexcrib_main)
