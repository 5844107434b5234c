// SPDX-License-Identifier: MIT
// lbfileio: the support layer every format module stands on.
//
// It owns these things, so that no other module touches them directly:
//   - reading and writing 16- and 32-bit integers in a fixed byte order, from
//     an open stream or from memory (the classic free functions below, and the
//     one bounded reader/writer `le_at` / `store_le` they are built on);
//   - measuring the length of a file;
//   - the one allocation function `mem_resize`, through which every array and
//     structure of the tool is obtained, so tests can make its k-th call fail;
//   - small RAII holders for files and allocations;
//   - `AtomicOutput`, the one way an output file is written: it replaces its
//     target whole or not at all. Every platform call for outputs is behind it,
//     and so is the test hook that makes the k-th output step fail;
//   - how a file name reaches the system: every path the tool handles is
//     UTF-8, and on Windows it is turned into UTF-16 for the wide file
//     functions, so that any name the system allows opens the right file.
// Nothing here reports a failure through the message channel; each function
// returns its failure value and the caller decides what to say.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/memory.h"

// ===========================================================================
// The classic helpers. The tool itself uses the little-endian stream readers
// and writers and file_length_opened; the rest are part of the module's
// interface kept for other callers.
// ===========================================================================

// ---- Integers in streams, each byte through one fgetc/fputc. The writers
// ---- return 0, or EOF when a byte could not be written. A missing byte (end
// ---- of file) reads as 0xFF; callers check lengths before they read.
int write_int16_le_file(std::FILE* stream, std::int32_t value);
int write_int32_le_file(std::FILE* stream, std::int32_t value);
std::int32_t read_int32_le_file(std::FILE* stream);
std::int16_t read_int16_le_file(std::FILE* stream);
// Kept for other callers.
std::int32_t read_int32_be_file(std::FILE* stream);
std::int16_t read_int16_be_file(std::FILE* stream);

// ---- Integers in memory, kept for other callers (the tool reads through
// ---- lexcrib::le_at). The pointer must address as many bytes as the width;
// ---- each function checks that through a span of exactly that width.
void write_int16_le_buf(std::uint8_t* buf, std::int32_t value);
void write_int32_le_buf(std::uint8_t* buf, std::int32_t value);
void write_int16_be_buf(std::uint8_t* buf, std::int32_t value);
void write_int32_be_buf(std::uint8_t* buf, std::int32_t value);
std::int32_t read_int32_le_buf(const std::uint8_t* buf);
std::int32_t read_int32_be_buf(const std::uint8_t* buf);
int read_int16_le_buf(const std::uint8_t* buf);  // 0 to 65535
int read_int16_be_buf(const std::uint8_t* buf);  // 0 to 65535
std::uint8_t read_int8_buf(const std::uint8_t* buf);

// ---- File lengths: -1 on failure, and for a length that a signed 32-bit
// ---- number cannot hold. file_length_opened leaves the position unchanged;
// ---- file_length (kept for other callers) opens and closes the file itself.
std::int32_t file_length(const char* path);
std::int32_t file_length_opened(std::FILE* stream);

// ---- Bit tests, kept for other callers: 0 for a bit number out of range.
std::int16_t nth_bit(std::uint8_t byte, std::int16_t bit);
// The four bytes as one big-endian value: bit 0 is the lowest bit of byte 3.
std::int16_t nth_bit_fourbytes(const std::uint8_t* bytes, std::int16_t bit);

namespace lexcrib {

// The one reader of an integer from bytes in memory: `width` bytes (1 to 4)
// little-endian at `pos`, or nothing when they do not all lie inside `bytes`.
// Defined here so that the codec's loops over chunk headers inline it.
inline std::optional<std::uint32_t> le_at(std::span<const std::uint8_t> bytes, std::size_t pos,
                                          std::size_t width) {
    if (width == 0 || width > 4 || pos > bytes.size() || bytes.size() - pos < width) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[pos + i];
    return value;
}

// Stores the low bytes of `value` into every byte of `out`, least significant
// first (store_le) or most significant first (store_be).
inline void store_le(std::span<std::uint8_t> out, std::uint32_t value) {
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(value & 0xFFu);
        value >>= 8;
    }
}
inline void store_be(std::span<std::uint8_t> out, std::uint32_t value) {
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value & 0xFFu);
        value >>= 8;
    }
}

// Reads `values.size()` little-endian 32-bit integers from `stream` with one
// read. Returns how many were read whole; from the first one that was not on,
// the contents of `values` are unspecified.
std::size_t read_int32_le_values(std::FILE* stream, std::span<std::int32_t> values);

// Reads `into.size()` bytes from `stream`'s position into `into`, as one
// fread would: returns the bytes read, and after a short count the stream's
// end-of-file and error indicators and errno are what that fread leaves. A
// read of 16 MB or more from a regular file (POSIX) is made in parts on
// worker threads, each with pread on the stream's descriptor, so that the page
// faults of fresh memory are taken at once rather than one after another;
// the stream is then positioned after the bytes read, its end-of-file
// indicator clear. A part that comes up short has the stream read the whole
// again itself. The bytes come from the file itself, not from what the stream
// holds: a byte pushed back with ungetc is not read, and a file that another
// process cuts short while the stream has read ahead gives fewer bytes than
// fread would (those it had read ahead). The tool reads each input once,
// front to back, with neither.
std::size_t read_block(std::FILE* stream, std::span<std::uint8_t> into);

// Turns `count` units that hold the file's bytes as read (two bytes a unit,
// low byte first) into native units, in place; units_to_le_bytes is the way
// back, before the units are written. Both do nothing on a little-endian
// machine.
void units_from_le_bytes(char16_t* units, std::size_t count);
void units_to_le_bytes(char16_t* units, std::size_t count);

struct FileClose {
    // Inputs only: nothing can be lost when closing one fails.
    void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
using FileHolder = std::unique_ptr<std::FILE, FileClose>;

// Opens `path` (UTF-8) in `mode` ("rb"); null on failure with errno set. On
// Windows a path that is not valid UTF-8 fails with EINVAL. Outputs are
// written through AtomicOutput instead.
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

// The start of a Windows program (its wmain): the narrow arguments of a
// Windows program are in its ANSI code page, which cannot hold every file
// name ("données/текст" loses its letters); the wide ones can. Calls
// `program_main` with them in UTF-8, the form in which files are opened here,
// and returns its status.
int run_with_utf8_arguments(int argc, wchar_t** argv, int (*program_main)(int, char**));
#endif

// An output file that replaces its target whole or not at all.
//
// The bytes go to a new file beside the target, named after it (for the target
// "data/texts.str", "data/texts.str.tmp-<pid>-<n>", the target's name cut
// short where the whole would pass the 255 bytes a name may take), created
// exclusively so it never clobbers another file. commit() checks every write, flushes the stream,
// syncs the file to its device, closes it and renames it over the target, so
// that a reader, a crash or a power cut sees either the old file or the whole
// new one; on POSIX it then syncs the directory so the rename itself lasts.
//
//   - A symbolic link as the target is written through: the file it points to
//     is replaced and the link stays.
//   - A replaced file keeps its permission bits (and, where the process may
//     set it, its owner); a new file gets the mode that fopen would give it.
//   - A target that exists but is not a regular file (a device, a FIFO) cannot
//     be replaced by a file; it is written in place, as fopen "wb" would.
//   - While the temporary file exists, SIGINT, SIGTERM and SIGHUP (on Windows
//     Ctrl+C, Ctrl+Break and closing the console) remove it before the process
//     ends. One output at a time is guarded so; the tool never has two.
//   - Where the stream's writes pass through the holder (glibc), a new file
//     that reaches 32 MB is synced on a thread of its own, and again at most
//     once for every further 32 MB, so that the device takes the bytes while
//     the rest is still being made and the sync of commit() has little left
//     to wait for. A failed early sync fails the output as a failed write
//     does. Dropping an output waits for an early sync under way. A holder
//     with a live early sync must not be used or destroyed in a forked child.
//
// Any failure, and a holder destroyed without commit(), removes the temporary
// file; the target then is exactly as it was.
class AtomicOutput {
public:
    AtomicOutput() noexcept;
    ~AtomicOutput();  // removes the temporary file unless committed
    AtomicOutput(AtomicOutput&&) noexcept;
    AtomicOutput& operator=(AtomicOutput&&) noexcept;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates a new temporary file beside `target` (UTF-8 path), exclusively.
    // False with errno set when the target could not be written (a directory,
    // a read-only file, a missing directory...); then nothing was created.
    // A holder is opened once.
    bool open(const char* target);
    // The binary stream of the temporary file; null before open() and after
    // commit(). The holder owns it: callers write to it and never close it.
    std::FILE* stream() const;
    // Checks every write, flushes, syncs to the device, closes and renames over
    // the target (POSIX: then syncs the directory). False with errno set: the
    // temporary file is removed and the target is exactly as it was.
    bool commit();

private:
    struct State;
    void discard() noexcept;
    std::unique_ptr<State> state_;
};

// Test hook: the `n`-th output step from now on (1 for the next) fails once
// with `error`. The steps are each write of an output stream's buffer to its
// file, and the flush, sync, close and rename of commit(); after a failed step
// the output fails as a full disk would. 0 switches the hook off. Writes are
// counted where the C library lets a stream's writes be routed (glibc); on
// other systems only the steps of commit() are.
void fail_nth_output_step(std::uint64_t n, int error);
// Output steps taken since the program started.
std::uint64_t output_step_count();

// Test hook: outputs opened from now on sync early after every `step_bytes`
// written (0: the tool's 32 MB) and, when `error` is not 0, have every early
// sync fail with it instead of calling the system. Does nothing where outputs
// are not synced early.
void set_early_sync(std::uint64_t step_bytes, int error);

// The system's text for the current errno.
const char* errno_text();

}  // namespace lexcrib
