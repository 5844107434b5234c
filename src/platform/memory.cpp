// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lexcrib {

namespace {
std::uint64_t allocations_asked = 0;
std::uint64_t failing_allocation = 0;  // absolute number of the call to fail; 0 none
// The count of this thread's calls while an AllocationTally lives on it.
thread_local std::uint64_t* thread_tally = nullptr;

// A block of many megabytes (a data block, a text file read whole) is
// written from end to end soon after it is obtained. Backed by large pages
// it takes one page fault for every two megabytes instead of one for every
// four kilobytes; Linux gives them to a range that asks. glibc maps a block
// alone when the free top of its heap cannot hold it, which for a block of
// 32 MB or more is the rule (the top keeps at most 32 MB spare, see
// tune_allocator), and the range asked for is that whole mapping: a mapping
// left in one piece is one that realloc can still move by remapping, not
// copying.
void ask_for_large_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kLargeBlock = std::size_t{32} << 20;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (bytes < kLargeBlock || page == 0 || (page & (page - 1)) != 0) return;
    // The mapping runs to the end of what the block may use, which can lie
    // in the page after its last requested byte.
    const std::size_t usable = std::max(bytes, ::malloc_usable_size(block));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = start & ~(page - 1);
    const std::uintptr_t end = (start + usable + page - 1) & ~(page - 1);
    // The page start lies before the block: only the system is handed it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
// The main heap's pages are present from `heap_start` up to `heap_ready_end`;
// both 0 until tune_allocator() turns populating on.
std::uintptr_t heap_start = 0;
std::uintptr_t heap_ready_end = 0;
// The same for the heap of a worker thread, as far as its blocks show it.
thread_local std::uintptr_t thread_ready_start = 0;
thread_local std::uintptr_t thread_ready_end = 0;
// How far ahead of the last block a heap is made ready.
constexpr std::uintptr_t kHeapAhead = std::uintptr_t{2} << 20;
// Blocks at least this large are mappings of their own, not a heap's.
constexpr std::size_t kHeapBlockMost = std::size_t{64} << 10;

std::uintptr_t page_size() {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

void populate(std::uintptr_t from, std::uintptr_t to) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}
#endif

// The entries of a table are many small blocks, allocated one after another
// from a heap and each written at once. Touching fresh pages one at a time
// takes a page fault for every four kilobytes; the kernel makes a whole range
// present in one call (MADV_POPULATE_WRITE) for less. So once
// a block ends within half a step of where its heap is ready, the next two
// megabytes are made ready: at most one step of memory is present before it
// is needed.
//
// The main heap's end is sbrk(0), and nothing past it is asked for. A worker
// thread's heap is one that glibc keeps for the thread, 64 MB reserved of
// which the first 32 MB are writable from the start (M_TOP_PAD, below); its
// end is not known here, so a step may run past the writable part, which the
// kernel then makes present up to that part's end and no further, and a
// block away from the ready range starts a new one.
void populate_heap_ahead([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
    if (heap_start == 0 || bytes >= kHeapBlockMost) return;
    const auto block_start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t block_end = block_start + bytes;
    const std::uintptr_t page = page_size();
    if (thread_tally != nullptr) {
        if (block_start >= thread_ready_start && block_end + kHeapAhead / 2 <= thread_ready_end)
            return;
        if (block_start < thread_ready_start || block_start > thread_ready_end) {
            thread_ready_start = block_start & ~(page - 1);
            thread_ready_end = thread_ready_start;
        }
        const std::uintptr_t from = std::max(thread_ready_end, block_end & ~(page - 1));
        thread_ready_end = (from + kHeapAhead) & ~(page - 1);
        populate(from, thread_ready_end);
        return;
    }
    if (block_end + kHeapAhead / 2 <= heap_ready_end) return;
    const auto heap_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (heap_end == static_cast<std::uintptr_t>(-1)) return;  // sbrk's failure
    heap_ready_end = std::min(heap_ready_end, heap_end);  // the heap was trimmed
    if (block_start < heap_start || block_end > heap_end) return;
    const std::uintptr_t from = std::max(heap_ready_end, block_end & ~(page - 1));
    const std::uintptr_t to = std::min(heap_end, from + kHeapAhead) & ~(page - 1);
    if (to <= from) return;
    populate(from, to);
    heap_ready_end = to;
#endif
}
}  // namespace

void* mem_resize(void* block, std::size_t bytes) {
    if (bytes == 0) {
        std::free(block);
        return nullptr;
    }
    if (thread_tally != nullptr) {
        ++*thread_tally;
    } else if (++allocations_asked == failing_allocation) {
        failing_allocation = 0;
        return nullptr;
    }
    void* grown = std::realloc(block, bytes);
    if (grown != nullptr) {
        ask_for_large_pages(grown, bytes);
        populate_heap_ahead(grown, bytes);
    }
    return grown;
}

void mem_free(void* block) { std::free(block); }

void tune_allocator() {
#if defined(__GLIBC__)
    constexpr int kHeapStep = 32 << 20;
    (void)::mallopt(M_TOP_PAD, kHeapStep);
    // No fast bins: a table's short entries, freed there unmerged, made
    // every later merge into a block of 64 KB or more sweep them all up
    // again (malloc_consolidate); merged as they are freed, they cost that
    // sweep nothing.
    (void)::mallopt(M_MXFAST, 0);
#if defined(MADV_POPULATE_WRITE)
    if (const auto top = reinterpret_cast<std::uintptr_t>(::sbrk(0));
        top != static_cast<std::uintptr_t>(-1)) {
        heap_start = top;
        heap_ready_end = top;
    }
#endif
#endif
}

void fail_nth_allocation(std::uint64_t n) {
    failing_allocation = n == 0 ? 0 : allocations_asked + n;
}

std::uint64_t allocation_count() { return allocations_asked; }

AllocationTally::AllocationTally() : outer_(thread_tally) { thread_tally = &count_; }
AllocationTally::~AllocationTally() { thread_tally = outer_; }

void add_allocation_count(std::uint64_t calls) { allocations_asked += calls; }

std::uint64_t grown_capacity(std::uint64_t current, std::uint64_t needed, std::uint64_t limit) {
    if (needed > limit) return 0;
    std::uint64_t target = current + current / 2;
    if (target < needed) target = needed;
    return target > limit ? limit : target;
}

}  // namespace lexcrib
