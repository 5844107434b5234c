// SPDX-License-Identifier: MIT
// The table jobs of jobs.h: making and releasing a table's entries in ranges
// on worker threads.
#include "fast/jobs.h"
#include "fast/table_job.h"
#include "platform/memory.h"

#include <cstdint>
#include <span>

namespace lexcrib {

namespace {

// Releases the strings of slots [first, end), leaving the slots null.
void free_entries(std::span<char16_t*> slots) {
    for (char16_t*& slot : slots) {
        mem_free(slot);
        slot = nullptr;
    }
}

}  // namespace

std::uint32_t make_entries_in_parts(std::span<char16_t*> slots, EntryMaker make) {
    const std::size_t count = slots.size();
    const unsigned threads = count > UINT32_MAX ? 1 : table_threads(count);
    if (threads < 2) return 0;
    const auto whole = static_cast<std::uint32_t>(
        run_table_job(count, threads, [&](unsigned, std::uint64_t i) {
            return make(static_cast<std::uint32_t>(i));
        }));
    free_entries(slots.subspan(whole));
    return whole;
}

void release_entries_in_parts(std::span<char16_t*> slots) {
    // Releasing a million strings is mostly waiting for their allocator
    // headers to come from memory, which threads do at once.
    const unsigned threads = table_threads(slots.size());
    if (threads < 2) return;
    (void)run_table_job(slots.size(), threads, [&](unsigned, std::uint64_t i) {
        mem_free(slots[i]);
        slots[i] = nullptr;
        return true;
    });
}

}  // namespace lexcrib
