// SPDX-License-Identifier: MIT
// files: how a file name reaches the system, the holder of an open input,
// and the system's text for a failure.
//
// Every path the tool handles is UTF-8. On Windows it is turned into UTF-16
// for the wide file functions, and the programs take their arguments in the
// wide form, so that any name the system allows opens the right file; the
// narrow forms would go through the ANSI code page, which cannot hold every
// name ("données/текст" loses its letters). Outputs are written through
// AtomicOutput (platform/atomic_output.h), never opened here.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace lexcrib {

struct FileClose {
    // Inputs only: nothing can be lost when closing one fails.
    void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
// An open input, closed on every path.
using FileHolder = std::unique_ptr<std::FILE, FileClose>;

// Opens `path` (UTF-8) in `mode` ("rb"). Null on failure with errno set; on
// Windows a path that is not valid UTF-8 fails with EINVAL.
FileHolder open_file(const char* path, const char* mode);

#if defined(_WIN32)
// The conversions between the tool's UTF-8 and the UTF-16 of the Windows
// interfaces; every file name goes to the system through wide_from_utf8. The
// result is a std::wstring rather than a block of mem_resize: it lives only
// for one system call, and the allocation hook then counts the same calls on
// every system. False with errno set (EINVAL for text that is not valid
// UTF-8, ENOMEM) when there is no result; `out` is then unspecified.
bool wide_from_utf8(const char* text, std::wstring& out);
// Invalid UTF-16 (an unpaired surrogate) becomes U+FFFD.
bool utf8_from_wide(const wchar_t* text, std::string& out);

// The start of a Windows program (its wmain): calls `program_main` with the
// wide arguments in UTF-8, the form in which files are opened here, and
// returns its status.
int run_with_utf8_arguments(int argc, wchar_t** argv, int (*program_main)(int, char**));
#endif

// The system's text for the current errno; the C library owns it, and the
// next call may overwrite it.
const char* errno_text();

}  // namespace lexcrib
