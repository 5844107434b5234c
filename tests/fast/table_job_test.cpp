// SPDX-License-Identifier: MIT
// A job over a table's entries on several threads: however the entries are
// split, it keeps exactly the entries before the first that failed, and the
// program's count of allocations grows by what those entries asked for, as
// if one thread had made them one after another.
#include "fast/table_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "platform/memory.h"

namespace {

struct Outcome {
    std::uint64_t whole;
    std::uint64_t allocations;
};

// Runs a job in which entry i asks for i % 3 allocations (released at once)
// and fails when it is one of `failing`.
Outcome run_job(std::uint64_t count, unsigned threads, const std::set<std::uint64_t>& failing) {
    std::vector<std::atomic<unsigned>> part_of(count);
    const std::uint64_t before = lexcrib::allocation_count();
    const std::uint64_t whole = lexcrib::run_table_job(count, threads, [&](unsigned part, std::uint64_t i) {
        part_of[i] = part + 1;
        for (std::uint64_t k = 0; k < i % 3; ++k) lexcrib::mem_free(lexcrib::mem_resize(nullptr, 16));
        return failing.count(i) == 0;
    });
    // Every entry was taken by the part whose range holds it, or not at all.
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned part = part_of[i].load();
        if (part == 0) continue;
        EXPECT_GE(i, lexcrib::part_start(count, part - 1, threads)) << i;
        EXPECT_LT(i, lexcrib::part_start(count, part, threads)) << i;
    }
    return {whole, lexcrib::allocation_count() - before};
}

// The allocations of entries [0, whole): those of one thread making them.
std::uint64_t allocations_up_to(std::uint64_t whole) {
    std::uint64_t calls = 0;
    for (std::uint64_t i = 0; i < whole; ++i) calls += i % 3;
    return calls;
}

TEST(RunTableJob, KeepsTheEntriesBeforeTheFirstFailureWhateverTheSplit) {
    constexpr std::uint64_t kCount = 1000;
    const std::vector<std::set<std::uint64_t>> failures = {
        {}, {0}, {249}, {250}, {999}, {750, 251}, {500, 10, 900},
    };
    for (unsigned threads = 1; threads <= 5; ++threads) {
        for (const auto& failing : failures) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(failing.size()) +
                         " failing, the first " +
                         (failing.empty() ? std::string("none") : std::to_string(*failing.begin())));
            const std::uint64_t first = failing.empty() ? kCount : *failing.begin();
            const Outcome got = run_job(kCount, threads, failing);
            EXPECT_EQ(got.whole, first);
            EXPECT_EQ(got.allocations, allocations_up_to(first));
        }
    }
}

// With no thread for a part, nothing is kept and nothing counted: the
// caller does the whole job itself.
TEST(RunTableJob, KeepsNothingWhenAThreadCannotBeHad) {
    for (const unsigned from : {1U, 2U}) {
        SCOPED_TRACE("threads fail from part " + std::to_string(from));
        const fixtures::ThreadStartsFail fail(from);
        const Outcome got = run_job(1000, 4, {});
        EXPECT_EQ(got.whole, 0U);
        EXPECT_EQ(got.allocations, 0U);
    }
}

TEST(RunPartsOrInTurn, RunsEveryPartOnceWithOrWithoutThreads) {
    for (const unsigned from : {0U, 1U, 2U}) {
        SCOPED_TRACE("threads fail from part " + std::to_string(from));
        const fixtures::ThreadStartsFail fail(from);
        std::vector<std::atomic<int>> runs(4);
        auto work = [&](unsigned part) { ++runs[part]; };
        lexcrib::run_parts_or_in_turn(4, work);
        for (unsigned part = 0; part < 4; ++part) {
            // A part whose thread did start ran there and runs again in turn.
            const bool twice = from > 1 && part >= 1 && part < from;
            EXPECT_EQ(runs[part].load(), twice ? 2 : 1) << "part " << part;
        }
    }
}

}  // namespace
