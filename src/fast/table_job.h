// SPDX-License-Identifier: MIT
// table_job: the one way a job over a table's entries is split among threads.
//
// A job over a table (decoding entries, making entries of lines, encoding,
// releasing) calls each(part, i) for every entry i, in ranges of nearly
// equal size, one range a thread. An entry for which `each` returns false did
// not come through whole: the job keeps the entries before the first such one
// and leaves the rest to the plain code, which goes on one entry after
// another from there and says what went wrong. So the bytes, the messages
// and the entry a failure is reported at never depend on the threads.
//
// While a part runs, the mem_resize calls of its thread are counted in an
// AllocationTally of its own; once the threads are joined, the calls made for
// the entries kept are added to the program's count, so that the allocation
// hook sees what one thread making those entries would have asked for.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "fast/threads.h"
#include "platform/memory.h"

namespace lexcrib {

// Runs each(part, i) for the entries [0, count) on `threads` threads, range
// `part` on thread `part`, each in order. A part stops once it is past an
// entry that failed in an earlier part: nothing after that failure is kept.
// Returns how many entries from the first on came through whole (`count`
// when all did; 0 when a thread or the job's own bookkeeping could not be
// had), having added their allocations to the program's count. What `each`
// made for later entries is the caller's to drop. `each` must not throw.
template <class Each>
std::uint64_t run_table_job(std::uint64_t count, unsigned threads, Each&& each) {
    struct Part {
        std::uint64_t whole_to = 0;
        std::uint64_t allocations = 0;
    };
    const std::unique_ptr<Part[]> parts(new (std::nothrow) Part[threads]);
    if (!parts) return 0;
    std::atomic<std::uint64_t> first_failure{count};
    auto run_part = [&](unsigned part) {
        const AllocationTally tally;
        const std::uint64_t end = part_start(count, part + 1, threads);
        Part& done = parts[part];
        for (std::uint64_t i = part_start(count, part, threads); i < end; ++i) {
            const std::uint64_t before = tally.count();
            if (i > first_failure.load(std::memory_order_relaxed) || !each(part, i)) {
                std::uint64_t lowest = first_failure.load(std::memory_order_relaxed);
                while (i < lowest && !first_failure.compare_exchange_weak(lowest, i)) {
                }
                done = {i, before};
                return;
            }
        }
        done = {end, tally.count()};
    };
    if (!run_in_parts(threads, run_part)) return 0;
    std::uint64_t whole = 0;
    for (unsigned part = 0; part < threads; ++part) {
        add_allocation_count(parts[part].allocations);
        whole = parts[part].whole_to;
        if (whole < part_start(count, part + 1, threads)) break;
    }
    return whole;
}

// Runs work(part) for every part from 0 to parts - 1, on threads where they
// can be had, else one after another on this thread. `work` must leave the
// same result when a part runs again after the threads could not be had.
template <class Work>
void run_parts_or_in_turn(unsigned parts, Work& work) {
    if (parts > 1 && run_in_parts(parts, work)) return;
    for (unsigned part = 0; part < parts; ++part) work(part);
}

}  // namespace lexcrib
