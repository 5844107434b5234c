// SPDX-License-Identifier: MIT
// The table jobs of jobs.h: making and releasing a table's entries in ranges
// on worker threads.
#include "fast/jobs.h"
#include "fast/table_job.h"
#include "platform/memory.h"

#include <cstdint>
#include <span>

namespace lexcrib {

std::uint32_t make_entries_in_parts(std::span<char16_t*> slots, EntryMaker make) {
    const std::size_t count = slots.size();
    const unsigned threads = count > UINT32_MAX ? 1 : table_threads(count);
    if (threads < 2) return 0;
    const auto whole = static_cast<std::uint32_t>(
        run_table_job(count, threads, [&](unsigned, std::uint64_t i) {
            return make(static_cast<std::uint32_t>(i));
        }));
    mem_free_each(slots.data() + whole, slots.size() - whole);
    return whole;
}

void release_entries_in_parts(std::span<char16_t*> slots) {
    // Releasing a million strings is mostly waiting for their allocator
    // headers to come from memory, which threads do at once.
    const unsigned threads = table_threads(slots.size());
    if (threads < 2) return;
    (void)run_table_job(slots.size(), threads, [&](unsigned part, std::uint64_t i) {
        // Only the slots of this part's own range are read ahead: the next
        // range's are another thread's to change.
        const std::uint64_t end = part_start(slots.size(), part + 1, threads);
        if (i + kReleaseAhead < end) prefetch_block(slots[i + kReleaseAhead]);
        mem_free(slots[i]);
        slots[i] = nullptr;
        return true;
    });
}

}  // namespace lexcrib
