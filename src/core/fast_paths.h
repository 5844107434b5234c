// SPDX-License-Identifier: MIT
// fast_paths: the few jobs the core hands to src/fast/, where large tables
// and large reads are split among worker threads.
//
// Each entry point does part of a job and says how far it got; the core
// does the rest the plain way, one entry after another, so that the bytes,
// the messages and the entry a failure is reported at are always those of
// the plain way. With LEXCRIB_THREADS=1, or for a small table, an entry
// point does nothing and the plain way does it all. The definitions are in
// src/fast/; the core includes nothing of that folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

struct STR_File;
struct STR_Maker;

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

// Makes entries [0, count) of `table`, whose slots are all null, with
// make(i), which stores entry i's string in slot i (or leaves it null),
// reports nothing, may run on several threads at once, and says whether the
// entry came through whole. Returns how many entries from the first on came
// through whole, which the table then holds and counts; every later slot is
// null again. 0 when the job is not worth threads (or they cannot be had):
// the caller makes them all.
std::uint32_t make_entries_in_parts(STR_File& table, std::uint32_t count, EntryMaker make);

// Releases the strings of the table's first `entries_count` slots on worker
// threads, each a range, where that pays, leaving those slots null. Slots
// whose thread could not be had keep their strings, for the caller to free.
void release_entries_in_parts(STR_File& table);

// Appends `texts` (terminated escaped entry texts, null for an empty one) to
// the empty container `maker` with the bytes and offsets that encoding them
// one after another gives. True when done; false, with the container empty
// again, when the batch is not worth threads or cannot be encoded whole on
// them: the caller then encodes them one after another, which says what went
// wrong.
bool encode_entries_in_parts(STR_Maker& maker, std::span<const char16_t* const> texts);

// Fills `into` from `stream`'s position with pread in parts on worker
// threads, when the stream is a regular file (POSIX) and the read is large
// enough for it to pay. True with the stream positioned after the bytes and
// its end-of-file indicator clear; false, with the stream where it was, when
// it was not done or not done whole. errno is as it was either way.
bool read_block_in_parts(std::FILE* stream, std::span<std::uint8_t> into);

}  // namespace lexcrib
