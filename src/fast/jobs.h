// SPDX-License-Identifier: MIT
// jobs: the named entry points through which the core hands a large job to
// worker threads: making a table's entries, releasing them, laying out a
// batch of encoded entries in one data block, reading a large block of a
// file, scanning such a block or making a table's entries from windows
// onto it, and making the chunks of an output ahead of their writer.
//
// Each entry point does part of a job and says how far it got; the caller
// does the rest the plain way, one entry after another, so that the bytes,
// the messages and the entry a failure is reported at are always those of
// the plain way. With LEXCRIB_THREADS=1, or for a small table, an entry
// point does nothing and the plain way does it all, but for the read of a
// large block in windows, which saves memory with or without threads. They
// know nothing of the file formats: a table here is an array of owned
// strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <type_traits>

namespace lexcrib {

// A borrowed callable of the given signature, as small as two pointers, so
// that a job over a million entries costs no allocation to hand on.
template <class Signature>
class BorrowedCall;
template <class Result, class... Args>
class BorrowedCall<Result(Args...)> {
public:
    // `call` is called through a non-const reference, so it is not const.
    // Not for a BorrowedCall itself, which is copied as two pointers.
    template <class F>
        requires(!std::is_same_v<std::remove_cv_t<F>, BorrowedCall>)
    explicit BorrowedCall(F& call)
        : object_(&call), call_([](void* object, Args... args) -> Result {
              return (*static_cast<F*>(object))(args...);
          }) {}
    Result operator()(Args... args) const { return call_(object_, args...); }

private:
    void* object_;
    Result (*call_)(void*, Args...);
};

// Makes entry i: bool(std::uint32_t i).
using EntryMaker = BorrowedCall<bool(std::uint32_t)>;

// Makes the entries of `slots`, all null, with make(i), which stores entry
// i's string (from mem_resize) in slots[i] or leaves it null, reports
// nothing, may run on several threads at once, and says whether the entry
// came through whole. Returns how many entries from the first on came
// through whole; every later slot is null again. 0 when the job is not worth
// threads (or they cannot be had): the caller makes them all.
std::uint32_t make_entries_in_parts(std::span<char16_t*> slots, EntryMaker make);

// Releases the strings of `slots` on worker threads, each a range, where
// that pays, leaving those slots null. Slots whose thread could not be had
// keep their strings, for the caller to free.
void release_entries_in_parts(std::span<char16_t*> slots);

// Fills `into` from `stream`'s position with reads in parts on worker
// threads (FileReads), when the stream is a regular file, the system makes
// the reads at once (POSIX) and the read is large enough for it to pay.
// True with the stream positioned after the bytes and its end-of-file
// indicator clear; false, with the stream where it was, when it was not
// done or not done whole. errno is as it was either way.
bool read_block_in_parts(std::FILE* stream, std::span<std::uint8_t> into);

// Makes entry i from a window onto a block of a file:
// bool(std::uint32_t i, std::span<const std::uint8_t> window, std::uint64_t at),
// where `window` holds the bytes of the block from `at` on.
using WindowEntryMaker = BorrowedCall<bool(std::uint32_t, std::span<const std::uint8_t>, std::uint64_t)>;

// Whether make_entries_from_windows takes the block of `block_len` bytes at
// `stream`'s position in windows: a regular file, a block of 32 MB
// or more, and entries laid out in their order, that is `starts` (where each
// entry's bytes begin in the block; negative for an entry without bytes)
// never decreasing and never past the block's end.
bool reads_in_windows(std::FILE* stream, std::uint64_t block_len,
                      std::span<const std::int32_t> starts);

// Makes the entries of `slots` (all null; entry i starts at starts[i], as
// above) from the block without ever holding it whole: on worker threads
// where the table is large enough for them (table_threads), else on this
// thread, each reads a window of a few hundred kilobytes into memory of its
// own (FileReads) and calls make(i, window, at) for the entries whose bytes
// it holds, in order. The window holds at least the bytes from starts[i] up
// to the next larger start (or the end of the block); an entry larger than
// a window gets a window of its size. make stores entry i's string in
// slots[i] or leaves it null, reports nothing, may run on several threads
// at once, and says whether the entry came through whole. Returns how many
// entries from the first on came through whole, every later slot null
// again: 0 also when reads_in_windows is false, and fewer when a read came
// up short or memory for a window could not be had. The stream's position
// is left where it was, so the caller can read the block itself.
std::uint32_t make_entries_from_windows(std::FILE* stream, std::uint64_t block_len,
                                        std::span<const std::int32_t> starts,
                                        std::span<char16_t*> slots, WindowEntryMaker make);

// Scans part `part` of a block in windows, front to back:
// std::uint64_t(unsigned part, std::span<const std::uint8_t> window, std::uint64_t at),
// where `window` holds the bytes of the block from `at` on, returns where
// the part's next window starts.
using WindowScan =
    BorrowedCall<std::uint64_t(unsigned, std::span<const std::uint8_t>, std::uint64_t)>;

// How many parts scan_in_windows is to split a block of `block_len` bytes
// into: one for each worker thread (worker_threads), but no part smaller
// than a window; 1 without worker threads.
unsigned scan_parts(std::uint64_t block_len);

// Where part `part` of `parts` of a block of `block_len` bytes begins: an
// even byte, 0 for the first part, and for part `parts` the end of the
// block's last whole pair of bytes.
constexpr std::uint64_t scan_part_start(std::uint64_t block_len, unsigned part, unsigned parts) {
    return 2 * (block_len / 2 * part / parts);
}

// Reads the block of `block_len` bytes at `stream`'s position (a regular
// file, and a block of the least size that reads_in_windows takes) a window
// at a time, in `parts` parts (1 or more, at most one for each two bytes),
// and calls scan(part, window, at) for each window of each part. Several
// parts run at once, each on a thread of its own; scan must not throw. The
// window holds the bytes from `at` up to the window size (an even number of
// bytes, 4 or more) or the end of the block, whichever is nearer. A part's
// first window starts where the part does (scan_part_start), but for a
// later part two bytes before that, so that its scan sees what comes before
// the part. scan returns where the part's next window starts, after `at`
// and at most at the window's end, which lets it see the last bytes of a
// window again with what follows them; the windows go on past the part's
// end, for a scan that must see what follows it, until scan returns the end
// of the block. True once every part's scan has; false when `parts` is out
// of those bounds, when a scan returns a position outside them, when a read
// comes up short, when memory for a window or a thread cannot be had, or
// when the block is not one to be read in windows. Once every part has run,
// the allocations of the parts (a window each, and the scan's own) are
// counted as the caller's; none of a job given up is. The stream's position
// and errno are left as they were.
bool scan_in_windows(std::FILE* stream, std::uint64_t block_len, unsigned parts, WindowScan scan);

// Test hook: the least block read in windows (32 MB) and the size of a
// window (256 KB); 0 restores the default.
void set_window_sizes(std::uint64_t least_block, std::size_t window);

}  // namespace lexcrib

// ---- A batch of entries laid out end to end in one block (batch.cpp)

namespace lexcrib {

// The entries of a batch as lay_out_entries_in_parts sees them: borrowed from
// an object of the caller's with the four member functions below, each
// reached through a plain function pointer, so that handing them on costs no
// allocation and a call costs no more than an indirect call.
//   bool start(unsigned parts)          makes what `parts` parts need; false:
//                                       it cannot be had
//   std::uint64_t measure(unsigned part, std::uint64_t i)
//                                       the bytes entry i takes; 0: it cannot
//                                       be made
//   bool reserve(std::uint64_t total)   makes the block for `total` bytes
//   std::uint64_t write(unsigned part, std::uint64_t i, std::uint64_t at)
//                                       makes entry i at byte `at` of the
//                                       block and returns the bytes it took
//                                       (those measure gave); 0: it failed
// measure and write run on several threads at once, each part on its own,
// report nothing and must not throw.
class EntryLayout {
public:
    template <class Entries>
    explicit EntryLayout(Entries& entries)
        : entries_(&entries),
          start_([](void* e, unsigned parts) { return static_cast<Entries*>(e)->start(parts); }),
          measure_([](void* e, unsigned part, std::uint64_t i) {
              return static_cast<Entries*>(e)->measure(part, i);
          }),
          reserve_([](void* e, std::uint64_t total) {
              return static_cast<Entries*>(e)->reserve(total);
          }),
          write_([](void* e, unsigned part, std::uint64_t i, std::uint64_t at) {
              return static_cast<Entries*>(e)->write(part, i, at);
          }) {}

    bool start(unsigned parts) const { return start_(entries_, parts); }
    std::uint64_t measure(unsigned part, std::uint64_t i) const {
        return measure_(entries_, part, i);
    }
    bool reserve(std::uint64_t total) const { return reserve_(entries_, total); }
    std::uint64_t write(unsigned part, std::uint64_t i, std::uint64_t at) const {
        return write_(entries_, part, i, at);
    }

private:
    void* entries_;
    bool (*start_)(void*, unsigned);
    std::uint64_t (*measure_)(void*, unsigned, std::uint64_t);
    bool (*reserve_)(void*, std::uint64_t);
    std::uint64_t (*write_)(void*, unsigned, std::uint64_t, std::uint64_t);
};

// Lays out the entries [0, count) end to end in one block of at most `most`
// bytes, on worker threads in two passes: start, measure every entry in
// ranges at once, reserve the block for the sum, and write every entry in
// ranges at once, each range from the byte where the ranges before it end.
// True when every entry was written where it belongs. False when the job is
// not worth threads (nothing of `entries` is called then; see
// table_threads), when threads cannot be had, when a step failed or when the
// entries take more than `most` bytes; whatever reserve and write made is
// then the caller's to undo, and the caller lays out the entries the plain
// way, one after another.
bool lay_out_entries_in_parts(std::uint64_t count, std::uint64_t most,
                              const EntryLayout& entries);

}  // namespace lexcrib

// ---- The chunks of an output made ahead on worker threads, taken in order (chunks.cpp)

namespace lexcrib {

// Chunk k of an output lives in slot k % kChunkSlots of the caller's storage
// from the time it is made until it has been taken.
inline constexpr unsigned kChunkSlots = 8;

// How many chunks of `per_chunk` items each `count` items make, the last
// holding what is left.
constexpr std::uint64_t chunks_of(std::uint64_t count, std::uint64_t per_chunk) {
    return (count + per_chunk - 1) / per_chunk;
}
// The first item of chunk `chunk` of those; `count` for the chunk after the
// last.
constexpr std::uint64_t chunk_start(std::uint64_t chunk, std::uint64_t per_chunk,
                                    std::uint64_t count) {
    return chunk * per_chunk < count ? chunk * per_chunk : count;
}

// Makes chunk k into slot `slot`: bool(unsigned slot, std::uint64_t k); false
// when it could not be made. Runs on a worker thread, reports nothing, must
// not throw; its mem_resize calls are not the program's count (the plain way
// that makes the chunks on the caller's thread is).
using ChunkMaker = BorrowedCall<bool(unsigned, std::uint64_t)>;
// Takes chunk k from slot `slot` on the caller's thread: bool(unsigned slot,
// std::uint64_t k); false to stop.
using ChunkTaker = BorrowedCall<bool(unsigned, std::uint64_t)>;

// Takes the chunks [0, count) in order, each as soon as it is made, while at
// most `most_makers` worker threads make the ones after it, at most
// kChunkSlots ahead, for a job over a table of `entries` entries: of the
// threads a job over the table takes (table_threads), one is this one. The
// makers are side threads (threads.h), so that the early sync of the output
// finds no thread left when they take the last. Returns how many chunks
// from the first were taken: `count`, or fewer when make failed for the
// next one or take returned false for it. 0, with nothing made, when the
// table is not worth threads or no maker could be had. The caller makes and
// takes the chunks from the one returned on, the plain way. Neither make nor
// take may throw.
std::uint64_t take_chunks_made_ahead(std::uint64_t count, std::uint64_t entries, unsigned most_makers,
                                     ChunkMaker make, ChunkTaker take);

// Test hook: from now on chunk `first` and those after it cannot be made, as
// when memory for them runs out; UINT64_MAX, the default, switches it off.
void fail_chunks_from(std::uint64_t first);

}  // namespace lexcrib
