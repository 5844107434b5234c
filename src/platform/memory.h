// SPDX-License-Identifier: MIT
// memory: the one allocation function of the tool and the ways its users
// hold and grow what it gives.
//
// Every array and structure of the tool comes from `mem_resize`, so that a
// test can make its k-th call fail (the hook below) and every failed path is
// reached. The holders release what they hold on every path unless it is
// handed on; the array helpers are the one way an owner grows its arrays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace lexcrib {

// The one allocation function. Resizes `block` to `bytes` bytes keeping its
// contents (a null block is a fresh allocation). Returns the new block, or null
// when it cannot be had; the old block then stays valid. `bytes` 0 frees the
// block and returns null. On Linux a block of 32 MB or more is asked to be
// backed by large pages: fewer page faults, and up to 2 MB more resident
// memory at each end of a block that is only partly touched. Once
// tune_allocator() has run, a heap's pages are made present two megabytes at
// a time ahead of the small blocks the calling thread gets from it: fewer
// page faults.
void* mem_resize(void* block, std::size_t bytes);
void mem_free(void* block);

// Has the C library's allocator (glibc) take memory from the system 32 MB at
// a time rather than 128 KB, and keep as much when it gives memory back:
// threads that allocate a million entries at once otherwise spend much of
// their time waiting for each other's growth of their heaps. Memory that is
// not touched costs nothing. Also has small blocks merged as they are freed
// (no fast bins) and turns on making the heaps present ahead of use
// (mem_resize). For a program's start; does nothing elsewhere.
void tune_allocator();

// Test hook: the `n`-th call of mem_resize from now on (counting calls that ask
// for a non-zero size, 1 for the next) fails, once. 0 switches it off.
void fail_nth_allocation(std::uint64_t n);
// Calls of mem_resize that asked for memory since the program started (those
// of worker threads as their owner adds them, below).
std::uint64_t allocation_count();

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

// Asks for the memory at the start of `block` (from mem_resize, or null) to
// be brought into the cache, where the compiler can: releasing a block reads
// its allocator header, and that of the block after it, from memory that a
// long series of releases finds cold, one wait after another.
inline void prefetch_block([[maybe_unused]] const void* block) {
#if defined(__GNUC__)
    __builtin_prefetch(block);
#endif
}

// How many blocks ahead of the one being released mem_free_each asks for.
inline constexpr std::size_t kReleaseAhead = 16;

// Releases the `count` blocks at `blocks` in order, setting each slot to null,
// asking for the blocks kReleaseAhead further on as it goes.
template <class T>
void mem_free_each(T** blocks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kReleaseAhead < count) prefetch_block(blocks[i + kReleaseAhead]);
        mem_free(blocks[i]);
        blocks[i] = nullptr;
    }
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

}  // namespace lexcrib
