// SPDX-License-Identifier: MIT
// entry_point: the one shape of the programs' entry points.
//
// LEXCRIB_ENTRY_POINT(program_main), written once in the file that holds a
// program's start, defines its entry point, which runs
// `int program_main(int argc, char** argv)` and returns its status:
//   - `main`, which first sets up what the programs run with
//     (lexcrib::set_up_program);
//   - on Windows `wmain`, which sets up the same and hands program_main the
//     wide arguments in UTF-8 (lexcrib::run_with_utf8_arguments), since the
//     narrow ones cannot hold every file name;
//   - nothing where LEXCRIB_NO_MAIN is defined: a test that calls
//     program_main in its own process brings its own main.
#pragma once

#include "fast/early_sync.h"
#include "platform/console.h"
#include "platform/files.h"

namespace lexcrib {

// What both programs set up before they write anything: the allocator's
// settings and the early sync of large outputs (set_up_fast_paths), and the
// standard streams that are a Windows console written to it as UTF-16
// (write_consoles_as_utf16), where the UTF-8 the programs write would show in
// the console's code page.
inline void set_up_program() {
    set_up_fast_paths();
    write_consoles_as_utf16();
}

}  // namespace lexcrib

#if defined(LEXCRIB_NO_MAIN)
#define LEXCRIB_ENTRY_POINT(program_main)
#elif defined(_WIN32)
#define LEXCRIB_ENTRY_POINT(program_main)                                   \
    int wmain(int argc, wchar_t** argv) {                                   \
        lexcrib::set_up_program();                                          \
        return lexcrib::run_with_utf8_arguments(argc, argv, program_main); \
    }
#else
#define LEXCRIB_ENTRY_POINT(program_main) \
    int main(int argc, char** argv) {      \
        lexcrib::set_up_program();         \
        return program_main(argc, argv);   \
    }
#endif
