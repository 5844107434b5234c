// SPDX-License-Identifier: MIT
// The table jobs of core/fast_paths.h: making and releasing a table's entries
// in ranges on worker threads.
#include "core/fast_paths.h"
#include "core/strfile.h"
#include "fast/table_job.h"
#include "platform/memory.h"

namespace lexcrib {

namespace {

// Releases the strings of slots [first, end), leaving the slots null.
void free_entries(STR_File& table, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t i = first; i < end; ++i) {
        mem_free(table.entries[i]);
        table.entries[i] = nullptr;
    }
}

}  // namespace

std::uint32_t make_entries_in_parts(STR_File& table, std::uint32_t count, EntryMaker make) {
    const unsigned threads = table_threads(count);
    if (threads < 2) return 0;
    const auto whole = static_cast<std::uint32_t>(
        run_table_job(count, threads, [&](unsigned, std::uint64_t i) {
            return make(static_cast<std::uint32_t>(i));
        }));
    free_entries(table, whole, count);
    table.entries_count = whole;
    return whole;
}

void release_entries_in_parts(STR_File& table) {
    // Releasing a million strings is mostly waiting for their allocator
    // headers to come from memory, which threads do at once.
    const std::uint32_t count = table.entries_count;
    const unsigned threads = table_threads(count);
    if (threads < 2) return;
    (void)run_table_job(count, threads, [&](unsigned, std::uint64_t i) {
        mem_free(table.entries[i]);
        table.entries[i] = nullptr;
        return true;
    });
}

}  // namespace lexcrib
