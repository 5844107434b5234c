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
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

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

// The one allocation function. Resizes `block` to `bytes` bytes keeping its
// contents (a null block is a fresh allocation). Returns the new block, or null
// when it cannot be had; the old block then stays valid. `bytes` 0 frees the
// block and returns null. On Linux a block of 32 MB or more is asked to be
// backed by large pages: fewer page faults, and up to 2 MB more resident
// memory at each end of a block that is only partly touched.
void* mem_resize(void* block, std::size_t bytes);
void mem_free(void* block);

// Has the C library's allocator (glibc) take memory from the system 32 MB at
// a time rather than 128 KB, and keep as much when it gives memory back:
// threads that allocate a million entries at once otherwise spend much of
// their time waiting for each other's growth of their heaps. Memory that is
// not touched costs nothing. For a program's start; does nothing elsewhere.
void tune_allocator();

// Test hook: the `n`-th call of mem_resize from now on (counting calls that ask
// for a non-zero size, 1 for the next) fails, once. 0 switches it off.
void fail_nth_allocation(std::uint64_t n);
// Calls of mem_resize that asked for memory since the program started (those
// of worker threads as their owner adds them, below).
std::uint64_t allocation_count();
// Whether the hook above is waiting to fail a call.
bool allocation_fault_armed();

// Worker threads may not touch the program's count of allocations: while an
// AllocationTally lives, the mem_resize calls of its thread are counted in it
// instead, and the hook above does not see them. The thread that started the
// workers adds their counts, or those of the work it keeps, with
// add_allocation_count once they are joined, so that allocation_count() is
// what one thread doing that work would give.
class AllocationTally {
public:
    AllocationTally();
    ~AllocationTally();
    AllocationTally(const AllocationTally&) = delete;
    AllocationTally& operator=(const AllocationTally&) = delete;
    std::uint64_t count() const { return count_; }

private:
    std::uint64_t count_ = 0;
    std::uint64_t* outer_;
};
void add_allocation_count(std::uint64_t calls);

// How many threads a job split into parts runs on: the processors this
// process may use (an affinity mask or a container can make them fewer than
// the machine's), at most 8, past which the threads' page faults hold each
// other up more than a thread gains. At least 1.
unsigned worker_threads();

// The first of `count` items that part `part` of `parts` takes, the parts
// taking ranges of nearly equal size in order; part `parts` gives `count`.
constexpr std::uint32_t part_start(std::uint32_t count, unsigned part, unsigned parts) {
    return static_cast<std::uint32_t>(std::uint64_t{count} * part / parts);
}

// Test hook: from now on, in every call of run_in_parts, the thread of part
// `part` (1 or more) and those after it cannot be had, as when the system
// has none left. 0 switches it off.
void fail_thread_starts_from(unsigned part);
// Whether the hook above fails the thread of `part`.
bool thread_start_fails(unsigned part);

// Runs work(part) for every part from 0 to parts - 1 at once: part 0 on this
// thread, each other one on a thread of its own, and returns once all have
// ended. `work` must not throw. Returns false when a thread could not be had
// (part 0 then does not run); the parts that did run have then ended too, and
// the caller drops what they made. Nothing is allocated outside the threads'
// own start, so running out of memory there is a false, not an exception.
template <class Work>
bool run_in_parts(unsigned parts, Work& work) {
    std::vector<std::thread> threads;
    bool started = true;
    try {
        threads.reserve(parts > 0 ? parts - 1 : 0);
        for (unsigned part = 1; part < parts; ++part) {
            if (thread_start_fails(part)) {
                started = false;
                break;
            }
            threads.emplace_back(std::ref(work), part);
        }
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
        started = false;
    }
    if (started && parts > 0) work(0U);
    for (std::thread& thread : threads) thread.join();
    return started;
}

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

// Resizes `array` to `count` elements. Fails, leaving the array untouched, when
// the size in bytes cannot be represented or the memory cannot be had.
template <class T>
bool resize_array(T*& array, std::uint64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count > SIZE_MAX / sizeof(T)) return false;
    if (count == 0) {
        mem_free(array);
        array = nullptr;
        return true;
    }
    void* grown = mem_resize(array, static_cast<std::size_t>(count) * sizeof(T));
    if (grown == nullptr) return false;
    array = static_cast<T*>(grown);
    return true;
}

// The one way an owner grows or shrinks its array: resizes `array` to `count`
// elements keeping those that stay, sets every new element to `empty`, and
// records `count` in `alloc`. On failure nothing changes and false is returned.
template <class T>
bool set_array_size(T*& array, std::uint32_t& alloc, std::uint32_t count, T empty) {
    const std::uint32_t old = alloc;
    if (!resize_array(array, count)) return false;
    alloc = count;
    if (count > old) std::fill(array + old, array + count, empty);
    return true;
}

// Turns `count` units that hold the file's bytes as read (two bytes a unit,
// low byte first) into native units, in place; units_to_le_bytes is the way
// back, before the units are written. Both do nothing on a little-endian
// machine.
void units_from_le_bytes(char16_t* units, std::size_t count);
void units_to_le_bytes(char16_t* units, std::size_t count);

// The capacity to grow to when `needed` elements do not fit in `current`:
// at least half as much again as now, so that appending is linear overall.
// Returns 0 when no capacity of at most `limit` holds `needed`.
std::uint64_t grown_capacity(std::uint64_t current, std::uint64_t needed, std::uint64_t limit);

// A plain structure obtained through mem_resize, value-initialised.
template <class T>
T* mem_new() {
    static_assert(std::is_trivially_copyable_v<T>);
    void* block = mem_resize(nullptr, sizeof(T));
    if (block == nullptr) return nullptr;
    return new (block) T{};
}

struct MemFree {
    void operator()(void* block) const { mem_free(block); }
};
// An allocation released on every path unless handed on with release().
template <class T>
using MemHolder = std::unique_ptr<T, MemFree>;

// resize_array for an array held by a MemHolder.
template <class T>
bool resize_held(MemHolder<T>& held, std::uint64_t count) {
    T* block = held.get();
    if (!resize_array(block, count)) return false;
    (void)held.release();  // the old block is gone or is `block`
    held.reset(block);
    return true;
}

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
