// SPDX-License-Identifier: MIT
// jobs: the named entry points through which the core hands a large job to
// worker threads: making a table's entries, releasing them, reading a large
// block of a file.
//
// Each entry point does part of a job and says how far it got; the caller
// does the rest the plain way, one entry after another, so that the bytes,
// the messages and the entry a failure is reported at are always those of
// the plain way. With LEXCRIB_THREADS=1, or for a small table, an entry
// point does nothing and the plain way does it all. They know nothing of the
// file formats: a table here is an array of owned strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace lexcrib {

// A borrowed callable `bool(std::uint32_t)`, as small as two pointers, so
// that a job over a million entries costs no allocation to hand on.
class EntryMaker {
public:
    template <class F>
    explicit EntryMaker(F& make)
        : object_(&make), call_([](void* object, std::uint32_t i) { return (*static_cast<F*>(object))(i); }) {}
    bool operator()(std::uint32_t i) const { return call_(object_, i); }

private:
    void* object_;
    bool (*call_)(void*, std::uint32_t);
};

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

// Fills `into` from `stream`'s position with pread in parts on worker
// threads, when the stream is a regular file (POSIX) and the read is large
// enough for it to pay. True with the stream positioned after the bytes and
// its end-of-file indicator clear; false, with the stream where it was, when
// it was not done or not done whole. errno is as it was either way.
bool read_block_in_parts(std::FILE* stream, std::span<std::uint8_t> into);

}  // namespace lexcrib
