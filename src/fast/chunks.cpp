// SPDX-License-Identifier: MIT
// chunks: the job of jobs.h that makes the chunks of an output on worker
// threads while the caller's thread takes them in order.
//
// A writer that formats a table and writes it spends about as long on each;
// here the formatting of the chunks ahead runs beside the writes. Each slot
// says by one number whose turn it is: 2k when chunk k may be made into it,
// 2k + 1 once chunk k is there to be taken, kStopped when the job is over.
// A maker claims the next chunk, waits for its slot's turn, makes it and
// hands the slot on; the taker waits for the chunk it needs, takes it and
// frees the slot for the chunk kChunkSlots later. The makers are side threads
// (fast/threads.h), since the taker is the caller's own thread and may stop
// them at any time: nothing ever waits for a thread that was not started.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "fast/jobs.h"
#include "fast/threads.h"
#include "platform/memory.h"

namespace lexcrib {

namespace {

constexpr std::uint64_t kStopped = UINT64_MAX;

std::atomic<std::uint64_t> first_failing_chunk{UINT64_MAX};

// Every turn changes under the one lock, and every change wakes every thread
// that waits: there are at most kMostThreads of them, and a change comes
// once a chunk, of hundreds of kilobytes. (Not std::atomic::wait, which
// libstdc++ 12 on Windows can leave asleep after a notify.)
struct ChunkJob {
    std::uint64_t count;
    ChunkMaker make;
    std::mutex lock;
    std::condition_variable changed;
    std::array<std::uint64_t, kChunkSlots> turns{};
    std::uint64_t next_to_make = 0;

    // Waits until slot `slot`'s turn is `wanted`; false once the job has stopped.
    bool wait_for(unsigned slot, std::uint64_t wanted) {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return turns[slot] == wanted || turns[slot] == kStopped; });
        return turns[slot] == wanted;
    }
    // Sets slot `slot`'s turn from `from` to `to` unless the job has stopped meanwhile.
    bool hand_on(unsigned slot, std::uint64_t from, std::uint64_t to) {
        bool handed = false;
        {
            const std::lock_guard held(lock);
            handed = turns[slot] == from;
            if (handed) turns[slot] = to;
        }
        changed.notify_all();
        return handed;
    }
    // The next chunk for a maker to make, or `count` when none is left.
    std::uint64_t claim() {
        const std::lock_guard held(lock);
        return next_to_make < count ? next_to_make++ : count;
    }
    void stop() {
        {
            const std::lock_guard held(lock);
            turns.fill(kStopped);
        }
        changed.notify_all();
    }
};

unsigned slot_of(std::uint64_t chunk) { return static_cast<unsigned>(chunk % kChunkSlots); }

void make_chunks(void* state) {
    auto& job = *static_cast<ChunkJob*>(state);
    const AllocationTally tally;
    for (std::uint64_t k = job.claim(); k < job.count; k = job.claim()) {
        const unsigned slot = slot_of(k);
        if (!job.wait_for(slot, 2 * k)) return;
        const bool made =
            k < first_failing_chunk.load(std::memory_order_relaxed) && job.make(slot, k);
        if (!job.hand_on(slot, 2 * k, made ? 2 * k + 1 : kStopped) || !made) return;
    }
}

}  // namespace

void fail_chunks_from(std::uint64_t first) {
    first_failing_chunk.store(first, std::memory_order_relaxed);
}

std::uint64_t take_chunks_made_ahead(std::uint64_t count, std::uint64_t entries,
                                     unsigned most_makers, ChunkMaker make, ChunkTaker take) {
    const unsigned threads = table_threads(entries);
    if (threads < 2 || count == 0) return 0;
    ChunkJob job{count, make, {}, {}, {}, 0};
    for (unsigned slot = 0; slot < kChunkSlots; ++slot) job.turns[slot] = 2 * std::uint64_t{slot};
    std::uint64_t taken = 0;
    {
        std::array<SideThread, kMostThreads> makers;
        // Declared after the makers, so that the job stops before they are
        // joined, however this block is left.
        const struct StopOnLeaving {
            ChunkJob& job;
            ~StopOnLeaving() { job.stop(); }
        } stop_on_leaving{job};
        unsigned started = 0;
        for (unsigned m = 0; m < threads - 1 && m < most_makers && m < makers.size(); ++m) {
            if (makers[m].start(make_chunks, &job, "lexcrib-chunks")) ++started;
        }
        if (started > 0) {
            for (; taken < count; ++taken) {
                const unsigned slot = slot_of(taken);
                if (!job.wait_for(slot, 2 * taken + 1) || !take(slot, taken)) break;
                (void)job.hand_on(slot, 2 * taken + 1, 2 * (taken + kChunkSlots));
            }
        }
    }  // the job stops, then the makers are joined
    return taken;
}

}  // namespace lexcrib
