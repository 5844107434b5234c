// SPDX-License-Identifier: MIT
// batch: the job of jobs.h that lays out a batch of entries end to end in one
// block, in two passes over ranges on worker threads.
//
// An entry's size is known only once it is made, and where it goes depends
// on the sizes of all before it. So the first pass makes each entry only to
// measure it, every range at once, and sums each range; with the sums every
// range's start is known, and the second pass makes each entry again, this
// time in place, every range at once, in one block allocated once for all
// of them. Both passes are jobs over a table (table_job.h): the allocations
// of the first pass reach the program's count as one thread's would, and a
// failure anywhere fails the batch.
#include <cstdint>
#include <memory>
#include <new>

#include "fast/jobs.h"
#include "fast/table_job.h"

namespace lexcrib {

namespace {

// One part's running sum, alone in its cache line: every thread adds to its
// own after each entry, and neighbours sharing a line would stall each other.
struct alignas(64) PartBytes {
    std::uint64_t bytes = 0;
};

}  // namespace

bool lay_out_entries_in_parts(std::uint64_t count, std::uint64_t most, const EntryLayout& entries) {
    const unsigned parts = table_threads(count);
    if (parts < 2) return false;
    const std::unique_ptr<PartBytes[]> sums(new (std::nothrow) PartBytes[parts]);
    const std::unique_ptr<PartBytes[]> ends(new (std::nothrow) PartBytes[parts]);
    if (!sums || !ends || !entries.start(parts)) return false;
    const std::uint64_t measured = run_table_job(count, parts, [&](unsigned part, std::uint64_t i) {
        const std::uint64_t bytes = entries.measure(part, i);
        sums[part].bytes += bytes;
        return bytes != 0 && sums[part].bytes <= most;
    });
    if (measured != count) return false;
    // ends[part] starts where the parts before it end and moves on entry by
    // entry, to where the part's sum says it stops.
    std::uint64_t total = 0;
    for (unsigned part = 0; part < parts; ++part) {
        ends[part].bytes = total;
        total += sums[part].bytes;
        if (total > most) return false;
        sums[part].bytes = total;
    }
    if (!entries.reserve(total)) return false;
    const std::uint64_t written = run_table_job(count, parts, [&](unsigned part, std::uint64_t i) {
        const std::uint64_t bytes = entries.write(part, i, ends[part].bytes);
        ends[part].bytes += bytes;
        return bytes != 0;
    });
    if (written != count) return false;
    for (unsigned part = 0; part < parts; ++part) {
        if (ends[part].bytes != sums[part].bytes) return false;
    }
    return true;
}

}  // namespace lexcrib
