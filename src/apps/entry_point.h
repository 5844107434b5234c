// SPDX-License-Identifier: MIT
// entry_point: the one shape of the programs' entry points.
//
// LEXCRIB_ENTRY_POINT(program_main), written once in the file that holds a
// program's start, defines its entry point, which runs
// `int program_main(int argc, char** argv)` and returns its status:
//   - `main`, which first tunes the allocator (lexcrib::tune_allocator);
//   - on Windows `wmain`, which hands program_main the wide arguments in
//     UTF-8 (lexcrib::run_with_utf8_arguments), since the narrow ones cannot
//     hold every file name;
//   - nothing where LEXCRIB_NO_MAIN is defined: a test that calls
//     program_main in its own process brings its own main.
#pragma once

#include "core/lbfileio.h"
#include "platform/memory.h"

#if defined(LEXCRIB_NO_MAIN)
#define LEXCRIB_ENTRY_POINT(program_main)
#elif defined(_WIN32)
#define LEXCRIB_ENTRY_POINT(program_main)                                   \
    int wmain(int argc, wchar_t** argv) {                                   \
        return lexcrib::run_with_utf8_arguments(argc, argv, program_main); \
    }
#else
#define LEXCRIB_ENTRY_POINT(program_main) \
    int main(int argc, char** argv) {      \
        lexcrib::tune_allocator();         \
        return program_main(argc, argv);   \
    }
#endif
