// SPDX-License-Identifier: MIT
// The chunks of an output made ahead on worker threads and taken in order
// (take_chunks_made_ahead): every chunk is taken once, in order, from a slot
// that no maker touches until it has been taken; the job stops at the first
// chunk that cannot be made or that the taker refuses, and does nothing
// where threads do not pay.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fast/jobs.h"
#include "fast/threads.h"
#include "fault_sweep.h"
#include "platform/memory.h"

namespace {

constexpr std::uint64_t kEntries = lexcrib::kEntriesForThreads;
constexpr std::uint64_t kNever = UINT64_MAX;

// Chunk k fills its slot with k, in 64 to 4,159 numbers; each make asks for
// one allocation. The taker checks its slot before and after a pause in
// which a maker that wrote over it would show.
struct Output {
    std::array<std::vector<std::uint64_t>, lexcrib::kChunkSlots> slots;
    std::vector<std::uint64_t> taken;
    std::atomic<std::uint64_t> made{0};
    std::uint64_t failing_make = kNever;
    std::uint64_t refused_take = kNever;
    bool slots_kept = true;

    bool make(unsigned slot, std::uint64_t k) {
        made.fetch_add(1);
        lexcrib::mem_free(lexcrib::mem_resize(nullptr, 32));
        if (k == failing_make) return false;
        slots[slot].assign(64 + (k * 7919) % 4096, k);
        return true;
    }
    bool take(unsigned slot, std::uint64_t k) {
        if (slot != k % lexcrib::kChunkSlots || k == refused_take) return false;
        const std::vector<std::uint64_t> seen = slots[slot];
        for (int pause = 0; pause < 4; ++pause) std::this_thread::yield();
        slots_kept = slots_kept && seen == slots[slot] &&
                     seen == std::vector<std::uint64_t>(64 + (k * 7919) % 4096, k);
        taken.push_back(k);
        return true;
    }
    std::uint64_t run(std::uint64_t count, std::uint64_t entries = kEntries,
                      unsigned makers = 2) {
        auto make_one = [this](unsigned slot, std::uint64_t k) { return make(slot, k); };
        auto take_one = [this](unsigned slot, std::uint64_t k) { return take(slot, k); };
        return lexcrib::take_chunks_made_ahead(
            count, entries, makers, lexcrib::ChunkMaker(make_one), lexcrib::ChunkTaker(take_one));
    }
};

std::vector<std::uint64_t> first_numbers(std::uint64_t count) {
    std::vector<std::uint64_t> numbers(count);
    for (std::uint64_t k = 0; k < count; ++k) numbers[k] = k;
    return numbers;
}

TEST(TakeChunksMadeAhead, TakesEveryChunkOnceInOrderFromASlotLeftAlone) {
    const fixtures::Processors eight(8);  // on any machine
    for (const unsigned setting : {0U, 2U, 3U}) {
        for (const unsigned makers : {1U, 2U, 3U}) {
            for (const std::uint64_t count :
                 {std::uint64_t{1}, std::uint64_t{lexcrib::kChunkSlots} + 1, std::uint64_t{1000}}) {
                SCOPED_TRACE("setting " + std::to_string(setting) + ", " + std::to_string(makers) +
                             " makers, " + std::to_string(count) + " chunks");
                const fixtures::ThreadSetting threads(setting);
                Output out;
                const std::uint64_t before = lexcrib::allocation_count();
                EXPECT_EQ(out.run(count, kEntries, makers), count);
                EXPECT_EQ(out.taken, first_numbers(count));
                EXPECT_EQ(out.made.load(), count);
                EXPECT_TRUE(out.slots_kept);
                // The makers' allocations are not the program's: the plain way's are.
                EXPECT_EQ(lexcrib::allocation_count(), before);
            }
        }
    }
}

// Whatever stops the job, the chunks before are taken and none after; the
// makers waiting for slots end too (a job that left one waiting would hang).
TEST(TakeChunksMadeAhead, StopsAtTheFirstChunkNotMadeOrNotTaken) {
    const fixtures::Processors eight(8);  // on any machine
    struct Case {
        std::string name;
        std::uint64_t failing_make, refused_take, hooked, stop;
    };
    const std::vector<Case> cases = {
        {"make fails at chunk 0", 0, kNever, kNever, 0},
        {"make fails at chunk 517", 517, kNever, kNever, 517},
        {"make fails at the last chunk", 999, kNever, kNever, 999},
        {"take refuses chunk 0", kNever, 0, kNever, 0},
        {"take refuses chunk 700", kNever, 700, kNever, 700},
        {"a refused take before a failed make", 600, 300, kNever, 300},
        {"chunks from 300 on cannot be made", kNever, kNever, 300, 300},
    };
    const fixtures::ThreadSetting automatic(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output out;
        out.failing_make = c.failing_make;
        out.refused_take = c.refused_take;
        lexcrib::fail_chunks_from(c.hooked);
        const std::uint64_t taken = out.run(1000);
        lexcrib::fail_chunks_from(kNever);
        EXPECT_EQ(taken, c.stop);
        EXPECT_EQ(out.taken, first_numbers(c.stop));
        EXPECT_TRUE(out.slots_kept);
        // Makers go at most a round of slots ahead of the taker.
        EXPECT_LE(out.made.load(), std::min<std::uint64_t>(
                                       c.stop + 1 + 2 * std::uint64_t{lexcrib::kChunkSlots}, 1000));
    }
}

TEST(TakeChunksMadeAhead, DoesNothingWhereThreadsDoNotPay) {
    struct Case {
        std::string name;
        unsigned setting;
        std::uint64_t count, entries;
        bool starts_fail = false;
    };
    const std::vector<Case> cases = {
        {"LEXCRIB_THREADS=1", 1, 1000, kEntries},
        {"no maker could be had", 0, 1000, kEntries, true},
        {"a small table", 0, 1000, kEntries - 1},
        {"no chunks", 0, 0, kEntries},
    };
    const fixtures::Processors eight(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::ThreadSetting threads(c.setting);
        const fixtures::ThreadStartsFail no_maker(c.starts_fail ? 1 : 0);
        Output out;
        EXPECT_EQ(out.run(c.count, c.entries), 0U);
        EXPECT_EQ(out.made.load(), 0U);
        EXPECT_TRUE(out.taken.empty());
    }
}

// Chunks of a fixed size cover the items in order, the last with the rest.
TEST(ChunkStart, CoversTheItemsInChunksTheLastWithWhatIsLeft) {
    struct Case {
        std::uint64_t count, per_chunk, chunks;
    };
    for (const Case& c : {Case{0, 2048, 0}, Case{1, 2048, 1}, Case{2048, 2048, 1},
                          Case{2049, 2048, 2}, Case{70001, 2048, 35}}) {
        SCOPED_TRACE(std::to_string(c.count) + " items");
        EXPECT_EQ(lexcrib::chunks_of(c.count, c.per_chunk), c.chunks);
        EXPECT_EQ(lexcrib::chunk_start(0, c.per_chunk, c.count), 0U);
        for (std::uint64_t k = 0; k < c.chunks; ++k) {
            const std::uint64_t start = lexcrib::chunk_start(k, c.per_chunk, c.count);
            const std::uint64_t end = lexcrib::chunk_start(k + 1, c.per_chunk, c.count);
            EXPECT_EQ(start, k * c.per_chunk);
            EXPECT_EQ(end - start, k + 1 < c.chunks ? c.per_chunk : c.count - k * c.per_chunk);
        }
        EXPECT_EQ(lexcrib::chunk_start(c.chunks, c.per_chunk, c.count), c.count);
    }
}

}  // namespace
