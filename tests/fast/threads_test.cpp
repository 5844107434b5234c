// SPDX-License-Identifier: MIT
// How many threads a job may take under each setting, how a job is split into
// parts, and what running the parts gives when threads cannot be had.
#include "fast/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fault_sweep.h"

namespace {

TEST(ThreadSetting, BoundsTheThreadsOfEveryJob) {
    const unsigned automatic = [] {
        const fixtures::ThreadSetting setting(0);
        return lexcrib::worker_threads();
    }();
    EXPECT_GE(automatic, 1U);
    EXPECT_LE(automatic, lexcrib::kMostThreads);
    struct Case {
        unsigned setting;
        unsigned most;  // the most threads a job may take
    };
    const Case cases[] = {
        {0, automatic},
        {1, 1},
        {2, std::min(automatic, 2U)},
        {lexcrib::kMostThreads + 5, automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.setting));
        const fixtures::ThreadSetting setting(c.setting);
        EXPECT_EQ(lexcrib::thread_setting(), c.setting);
        EXPECT_EQ(lexcrib::worker_threads(), c.most);
        EXPECT_EQ(lexcrib::may_start_threads(), c.setting != 1);
        // A table below the size that pays for threads takes none.
        EXPECT_EQ(lexcrib::table_threads(lexcrib::kEntriesForThreads - 1), 1U);
        EXPECT_EQ(lexcrib::table_threads(lexcrib::kEntriesForThreads), c.most);
        EXPECT_EQ(lexcrib::table_threads(UINT32_MAX), c.most);
    }
}

// A side thread (the early sync's) counts against the setting while it runs,
// and under the setting 1 none starts.
TEST(SideThread, TakesOneOfTheSettingsThreadsWhileItRuns) {
    const auto refused = [](unsigned setting, unsigned processors) {
        const fixtures::ThreadSetting threads(setting);
        const fixtures::Processors count(processors);
        lexcrib::SideThread side;
        return !side.start([](void*) {}, nullptr);
    };
    EXPECT_TRUE(refused(1, 8));  // no worker thread at all
    EXPECT_TRUE(refused(0, 1));  // one processor: none beside the caller's
    {
        const fixtures::ThreadStartsFail none(1);
        EXPECT_TRUE(refused(0, 8));
    }
    EXPECT_FALSE(refused(0, 8));
    const fixtures::ThreadSetting two(2);
    const fixtures::Processors eight(8);
    const unsigned before = lexcrib::worker_threads();
    std::atomic<bool> release{false};
    std::atomic<unsigned> seen{0};
    {
        lexcrib::SideThread side;
        ASSERT_TRUE(side.start(
            [](void* state) {
                auto* flag = static_cast<std::atomic<bool>*>(state);
                while (!flag->load()) std::this_thread::yield();
            },
            &release));
        seen = lexcrib::worker_threads();
        // The caller's thread and this one are the two the setting allows.
        lexcrib::SideThread third;
        EXPECT_FALSE(third.start([](void*) {}, nullptr));
        release = true;
        side.join();
    }
    EXPECT_EQ(before, 2U);
    EXPECT_EQ(seen.load(), 1U);
    EXPECT_EQ(lexcrib::worker_threads(), 2U);
}

TEST(PartStart, SplitsACountIntoRangesOfNearlyEqualSizeInOrder) {
    for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7},
                                      std::uint64_t{70000}, std::uint64_t{UINT32_MAX} + 3}) {
        for (unsigned parts = 1; parts <= 9; ++parts) {
            SCOPED_TRACE(std::to_string(count) + " in " + std::to_string(parts) + " parts");
            EXPECT_EQ(lexcrib::part_start(count, 0, parts), 0U);
            EXPECT_EQ(lexcrib::part_start(count, parts, parts), count);
            for (unsigned part = 0; part < parts; ++part) {
                const std::uint64_t size = lexcrib::part_start(count, part + 1, parts) -
                                           lexcrib::part_start(count, part, parts);
                EXPECT_GE(size, count / parts);
                EXPECT_LE(size, count / parts + 1);
            }
        }
    }
}

// Every part runs once, part 0 on the calling thread; where the thread of a
// part cannot be had, the call says so and part 0 does not run, but the parts
// that did start have ended when it returns.
TEST(RunInParts, RunsEveryPartOnceOrSaysThatAThreadCouldNotBeHad) {
    constexpr unsigned kParts = 4;
    for (const unsigned failing : {0U, 1U, 3U}) {
        SCOPED_TRACE("thread starts failing from part " + std::to_string(failing));
        const fixtures::ThreadStartsFail fail(failing);
        std::vector<std::atomic<int>> runs(kParts);
        bool part0_here = false;
        const auto caller = std::this_thread::get_id();
        auto work = [&](unsigned part) {
            ++runs[part];
            if (part == 0) part0_here = std::this_thread::get_id() == caller;
        };
        const bool started = lexcrib::run_in_parts(kParts, work);
        EXPECT_EQ(started, failing == 0);
        for (unsigned part = 0; part < kParts; ++part) {
            const bool ran = failing == 0 || (part != 0 && part < failing);
            EXPECT_EQ(runs[part].load(), ran ? 1 : 0) << "part " << part;
        }
        EXPECT_EQ(part0_here, failing == 0);
    }
}

}  // namespace
