// SPDX-License-Identifier: MIT
// Laying out a batch of entries end to end in one block on threads
// (lay_out_entries_in_parts): the block and the places the entries get are
// those of one entry after another, the first pass's allocations reach the
// program's count as one thread's would, and every way the job can fail
// says false, calling no step after the one that failed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fast/jobs.h"
#include "fast/threads.h"
#include "fault_sweep.h"
#include "platform/memory.h"

namespace {

constexpr std::uint64_t kNoEntry = UINT64_MAX;

// Entry i takes 1 to 13 bytes, all of them (i mod 251); measuring it asks
// for one allocation. A step can be made to fail at one entry.
struct Entries {
    explicit Entries(std::uint64_t count) : places(count, kNoEntry) {}

    static std::uint64_t size_of(std::uint64_t i) { return 1 + (i * 7919) % 13; }

    bool start(unsigned parts) {
        started_with = parts;
        return start_works;
    }
    std::uint64_t measure(unsigned /*part*/, std::uint64_t i) {
        lexcrib::mem_free(lexcrib::mem_resize(nullptr, 16));
        measured += 1;
        return i == failing_measure ? 0 : size_of(i);
    }
    bool reserve(std::uint64_t total) {
        reserved = total;
        if (!reserve_works) return false;
        block.assign(total, 0xEE);
        return true;
    }
    std::uint64_t write(unsigned /*part*/, std::uint64_t i, std::uint64_t at) {
        written += 1;
        if (i == failing_write) return 0;
        const std::uint64_t size = size_of(i);
        for (std::uint64_t k = 0; k < size; ++k) block[at + k] = static_cast<std::uint8_t>(i % 251);
        places[i] = at;
        return i == wrong_size ? size + 1 : size;
    }

    std::vector<std::uint64_t> places;
    std::vector<std::uint8_t> block;
    unsigned started_with = 0;
    std::uint64_t reserved = kNoEntry;
    std::atomic<std::uint64_t> measured{0};
    std::atomic<std::uint64_t> written{0};
    bool start_works = true;
    bool reserve_works = true;
    std::uint64_t failing_measure = kNoEntry;
    std::uint64_t failing_write = kNoEntry;
    std::uint64_t wrong_size = kNoEntry;
};

bool threads_can_run() { return lexcrib::worker_threads() > 1; }

TEST(LayOutEntriesInParts, GivesTheBlockOfOneEntryAfterAnother) {
    if (!threads_can_run()) GTEST_SKIP() << "one processor: no job takes threads";
    constexpr std::uint64_t kCount = 100003;
    Entries entries(kCount);
    const std::uint64_t before = lexcrib::allocation_count();
    ASSERT_TRUE(
        lexcrib::lay_out_entries_in_parts(kCount, UINT32_MAX, lexcrib::EntryLayout(entries)));
    EXPECT_EQ(lexcrib::allocation_count() - before, kCount);
    EXPECT_GT(entries.started_with, 1U);
    std::vector<std::uint8_t> expected;
    for (std::uint64_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(entries.places[i], expected.size()) << i;
        expected.insert(expected.end(), Entries::size_of(i), static_cast<std::uint8_t>(i % 251));
    }
    EXPECT_EQ(entries.reserved, expected.size());
    EXPECT_TRUE(entries.block == expected);
}

TEST(LayOutEntriesInParts, EveryFailureSaysFalseAndStopsTheSteps) {
    if (!threads_can_run()) GTEST_SKIP() << "one processor: no job takes threads";
    constexpr std::uint64_t kCount = 70000;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < kCount; ++i) total += Entries::size_of(i);
    struct Case {
        const char* name;
        std::uint64_t count;
        unsigned setting;    // LEXCRIB_THREADS; 0 automatic
        unsigned fail_from;  // the first part whose thread cannot be had; 0 none
        std::uint64_t most;
        void (*arrange)(Entries&);
        bool started;
        bool reserved;  // reserve was called
    };
    const Case cases[] = {
        {"too few entries for threads", kCount / 2, 0, 0, total, [](Entries&) {}, false, false},
        {"LEXCRIB_THREADS=1", kCount, 1, 0, total, [](Entries&) {}, false, false},
        {"no thread for part 1", kCount, 0, 1, total, [](Entries&) {}, true, false},
        {"no start", kCount, 0, 0, total, [](Entries& e) { e.start_works = false; }, true, false},
        {"an entry cannot be measured", kCount, 0, 0, total,
         [](Entries& e) { e.failing_measure = kCount / 2; }, true, false},
        {"more bytes than the block may hold", kCount, 0, 0, total - 1, [](Entries&) {}, true,
         false},
        {"no block", kCount, 0, 0, total, [](Entries& e) { e.reserve_works = false; }, true, true},
        {"an entry cannot be written", kCount, 0, 0, total,
         [](Entries& e) { e.failing_write = kCount - 1; }, true, true},
        {"an entry takes other bytes than measured", kCount, 0, 0, total,
         [](Entries& e) { e.wrong_size = kCount - 1; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::ThreadSetting setting(c.setting);
        const fixtures::ThreadStartsFail fail(c.fail_from);
        Entries entries(c.count);
        c.arrange(entries);
        EXPECT_FALSE(
            lexcrib::lay_out_entries_in_parts(c.count, c.most, lexcrib::EntryLayout(entries)));
        EXPECT_EQ(entries.started_with != 0, c.started);
        if (!c.started) {
            EXPECT_EQ(entries.measured.load(), 0U);
        }
        EXPECT_EQ(entries.reserved != kNoEntry, c.reserved);
        if (!c.reserved) {
            EXPECT_EQ(entries.written.load(), 0U);
        }
    }
}

}  // namespace
