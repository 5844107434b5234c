// SPDX-License-Identifier: MIT
// files: how a file name reaches the system, the holder of an open input,
// reads of an input at offsets of their own, and the system's text for a
// failure.
//
// Every path the tool handles is UTF-8. On Windows it is turned into UTF-16
// for the wide file functions, and the programs take their arguments in the
// wide form, so that any name the system allows opens the right file; the
// narrow forms would go through the ANSI code page, which cannot hold every
// name ("données/текст" loses its letters). Outputs are written through
// AtomicOutput (platform/atomic_output.h), never opened here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#if defined(_WIN32)
#include <mutex>
#endif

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

// Reads of the regular file under an input stream, each at an offset of its
// own, from any number of threads, which leave the stream as it was: pread
// on the stream's descriptor on POSIX, where reads from several threads run
// at once. On Windows a seek and a read through a handle of its own
// (ReOpenFile), so that the stream's handle keeps its position; they run
// one at a time, as the reads of one synchronous handle do in any case. (A
// read at an offset in one call, through an OVERLAPPED, cost ten to fifty
// times as much under Wine.) For reading a large block in parts or in
// windows; whoever cannot have them reads the stream.
class FileReads {
public:
    // Reads of the file of `stream` from the stream's position on, for the
    // `size` bytes from there: usable() when it is a regular file and those
    // offsets can be given to the system. The stream must outlive it. errno
    // is unspecified after it.
    FileReads(std::FILE* stream, std::uint64_t size);
#if defined(_WIN32)
    ~FileReads();  // closes the handle of its own
#else
    ~FileReads() = default;
#endif
    FileReads(const FileReads&) = delete;
    FileReads& operator=(const FileReads&) = delete;

    // Whether reads from several threads run at once: only then does a
    // read in parts take the page faults of the memory it fills at once.
#if defined(_WIN32)
    static constexpr bool kReadsAtOnce = false;
#else
    static constexpr bool kReadsAtOnce = true;
#endif

#if defined(_WIN32)
    bool usable() const { return handle_ != nullptr; }
#else
    bool usable() const { return fd_ >= 0; }
#endif
    // The stream's position when the reads were made, where offset 0 lies.
    std::uint64_t start() const { return start_; }

    // Fills `into` with the bytes from `offset` (from start()) on, retrying
    // an interrupted read. False when they pass the size given, the file
    // ends first or a read fails; errno is then unspecified.
    bool read(std::span<std::uint8_t> into, std::uint64_t offset) const;

private:
    std::uint64_t start_ = 0;
    std::uint64_t size_ = 0;
#if defined(_WIN32)
    void* handle_ = nullptr;       // the handle of its own; null: not usable
    mutable std::mutex position_;  // held from a seek to the end of its read
#else
    int fd_ = -1;  // the stream's; -1: not usable
#endif
};

// Moves `stream` to `position`. False on failure. Its end-of-file indicator
// is then clear unless its error indicator is set, which stays (where a
// seek itself does not clear it, only clearerr does, which clears both).
bool seek_input(std::FILE* stream, std::uint64_t position);
// Moves the output stream `stream` to `position`, having written what its
// buffer holds. False on failure (a stream that cannot be moved, a failed
// write of the buffer).
bool seek_output(std::FILE* stream, std::uint64_t position);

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
