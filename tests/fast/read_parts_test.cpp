// SPDX-License-Identifier: MIT
// Entries made from windows onto a block of a file: each entry is handed a
// window that holds its bytes up to the next larger start, read from the
// file, in order; the job keeps the entries before the first that failed,
// and tells which blocks it takes at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fast/jobs.h"
#include "fault_sweep.h"
#include "fixtures.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

using fixtures::Bytes;

// A file of `head` bytes before a block of random bytes.
struct BlockFile {
    fixtures::TempDir dir;
    std::filesystem::path path = dir.path() / "block.bin";
    Bytes block;
    std::size_t head = 12;

    explicit BlockFile(std::size_t size, unsigned seed = 5) {
        std::mt19937 rng(seed);
        Bytes file(head, 0xEE);
        for (std::size_t i = 0; i < size; ++i) block.push_back(static_cast<std::uint8_t>(rng()));
        file.insert(file.end(), block.begin(), block.end());
        fixtures::write_file(path, file);
    }

    // The file opened and positioned at the block.
    lexcrib::FileHolder open() const {
        lexcrib::FileHolder file = lexcrib::open_file(fixtures::utf8(path).c_str(), "rb");
        if (file) std::fseek(file.get(), static_cast<long>(head), SEEK_SET);
        return file;
    }
};

// Starts of `count` entries over a block of `size` bytes, in order, with
// entries without bytes, several at one start, and some far apart.
std::vector<std::int32_t> starts_in_order(std::size_t count, std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::int32_t> starts;
    std::int32_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        switch (rng() % 8) {
            case 0: starts.push_back(-1); continue;
            case 1: break;  // the start of the entry before
            case 2: at += static_cast<std::int32_t>(rng() % 400); break;
            default: at += static_cast<std::int32_t>(rng() % 40); break;
        }
        at = std::min(at, static_cast<std::int32_t>(size));
        starts.push_back(at);
    }
    return starts;
}

struct Made {
    std::uint32_t whole = 0;
    std::vector<char16_t*> slots;
    std::vector<std::string> faults;  // what make found wrong with its windows
};

// Makes every entry from windows of `window` bytes, checking that each
// window holds the file's bytes from the entry's start up to the next larger
// start; entry `failing`
// (if any) fails. Each entry made is a string of one unit.
Made make_all(const BlockFile& file, const std::vector<std::int32_t>& starts, std::size_t window,
              std::uint32_t failing = UINT32_MAX) {
    const fixtures::WindowSizes sizes(1, window);
    Made made;
    made.slots.assign(starts.size(), nullptr);
    // The next larger start after each entry's, or the end of the block:
    // from the back, the nearest start and the next one larger than it.
    std::vector<std::uint64_t> next_larger(starts.size(), file.block.size());
    std::uint64_t nearest = file.block.size();
    std::uint64_t beyond_nearest = file.block.size();
    bool seen = false;
    for (std::size_t i = starts.size(); i-- > 0;) {
        if (starts[i] < 0) continue;
        const auto start = static_cast<std::uint64_t>(starts[i]);
        if (!seen || start < nearest) {
            next_larger[i] = seen ? nearest : file.block.size();
            beyond_nearest = next_larger[i];
            nearest = start;
            seen = true;
        } else {
            next_larger[i] = beyond_nearest;
        }
    }
    std::mutex faults;
    auto make = [&](std::uint32_t i, std::span<const std::uint8_t> bytes, std::uint64_t at) {
        if (starts[i] >= 0) {
            const auto start = static_cast<std::uint64_t>(starts[i]);
            const std::uint64_t need = next_larger[i];
            const bool holds = at <= start && need <= at + bytes.size() &&
                               std::equal(bytes.begin(), bytes.end(),
                                          file.block.begin() + static_cast<std::ptrdiff_t>(at));
            if (!holds) {
                const std::lock_guard lock(faults);
                made.faults.push_back("entry " + std::to_string(i));
            }
        }
        char16_t* text = nullptr;
        if (!lexcrib::resize_array(text, 1)) return false;
        made.slots[i] = text;
        return i != failing;
    };
    const lexcrib::FileHolder stream = file.open();
    made.whole = lexcrib::make_entries_from_windows(stream.get(), file.block.size(), starts, made.slots,
                                                    lexcrib::WindowEntryMaker(make));
    return made;
}

// Checks that the entries before `whole` were made and none after it is left.
void expect_made_to(Made& made, std::uint32_t whole) {
    EXPECT_EQ(made.whole, whole);
    EXPECT_TRUE(made.faults.empty()) << made.faults.front();
    for (std::size_t i = 0; i < made.slots.size(); ++i) {
        EXPECT_EQ(made.slots[i] != nullptr, i < whole) << "slot " << i;
        lexcrib::mem_free(made.slots[i]);
    }
}

TEST(EntriesFromWindows, EveryEntrySeesItsBytesAlone) {
    const BlockFile file(3000000);
    // Small tables on this thread; 70,000 entries on threads where there are
    // several; windows smaller than some entries, and larger than the block.
    for (const std::size_t count : {std::size_t{1}, std::size_t{500}, std::size_t{70000}}) {
        for (const std::size_t window : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
            for (const unsigned threads : {1U, 0U}) {
                SCOPED_TRACE(std::to_string(count) + " entries, window " + std::to_string(window) +
                             ", thread setting " + std::to_string(threads));
                const fixtures::ThreadSetting setting(threads);
                const std::vector<std::int32_t> starts =
                    starts_in_order(count, count == 1 ? 0 : file.block.size(), 11);
                Made made = make_all(file, starts, window);
                expect_made_to(made, static_cast<std::uint32_t>(count));
            }
        }
    }
}

TEST(EntriesFromWindows, KeepsTheEntriesBeforeTheFirstFailure) {
    const BlockFile file(3000000);
    const std::vector<std::int32_t> starts = starts_in_order(70000, file.block.size(), 3);
    for (const std::uint32_t failing : {0U, 8749U, 8750U, 35000U, 69999U}) {
        for (const unsigned threads : {1U, 0U}) {
            SCOPED_TRACE("entry " + std::to_string(failing) + ", thread setting " + std::to_string(threads));
            const fixtures::ThreadSetting setting(threads);
            Made made = make_all(file, starts, 512, failing);
            expect_made_to(made, failing);
        }
    }
}

// A file cut short under the job (here: a block said to be longer than the
// file) ends it at the first window that cannot be read whole.
TEST(EntriesFromWindows, AShortReadEndsTheJobThere) {
    const BlockFile longer(8000);
    std::filesystem::resize_file(longer.path, longer.head + 5000);
    const std::vector<std::int32_t> starts = {0, 1000, 2000, 3000, 4000, 5500, 7000};
    Made made = make_all(longer, starts, 1000);
    // The windows hold [0, 1000), ..., [4000, 5500): the fifth runs past the end.
    expect_made_to(made, 4);
}

TEST(EntriesFromWindows, TakesOnlyLargeBlocksOfEntriesInOrder) {
    const BlockFile file(1000);
    const lexcrib::FileHolder stream = file.open();
    const std::vector<std::int32_t> in_order = {-1, 0, 0, 10, -1, 999, 1000};
    {
        const fixtures::WindowSizes sizes(1000, 100);
        EXPECT_TRUE(lexcrib::reads_in_windows(stream.get(), 1000, in_order));
        EXPECT_FALSE(lexcrib::reads_in_windows(stream.get(), 999, in_order));  // a start past the end
        EXPECT_FALSE(lexcrib::reads_in_windows(stream.get(), 1000, std::vector<std::int32_t>{0, 10, 9}));
        EXPECT_FALSE(lexcrib::reads_in_windows(stream.get(), 1000, std::vector<std::int32_t>{0, 1001}));
    }
    {
        const fixtures::WindowSizes sizes(1001, 100);
        EXPECT_FALSE(lexcrib::reads_in_windows(stream.get(), 1000, in_order));  // too small to pay
        std::vector<char16_t*> slots(in_order.size(), nullptr);
        auto make = [](std::uint32_t, std::span<const std::uint8_t>, std::uint64_t) { return true; };
        EXPECT_EQ(lexcrib::make_entries_from_windows(stream.get(), 1000, in_order, slots,
                                                     lexcrib::WindowEntryMaker(make)),
                  0U);
    }
    // With the defaults, a block of 32 MB or more.
    EXPECT_FALSE(lexcrib::reads_in_windows(stream.get(), 1000, in_order));
}

// ---- A block scanned in windows, in parts

// How a test's scan of a block goes.
struct ScanRun {
    unsigned parts = 1;
    std::uint64_t past = 0;       // bytes past its end each part asks for
    std::uint64_t block_len = 0;  // 0: the block's size
    std::uint64_t least_block = 1;
    std::uint64_t odd_at = UINT64_MAX;  // the window there returns its start plus `odd_next`
    std::uint64_t odd_next = 0;
    unsigned threads_fail_from = 0;  // fail_thread_starts_from
};

// The windows each part of a scan was given, in order.
struct Scanned {
    bool whole = false;
    std::vector<std::vector<std::pair<std::uint64_t, std::size_t>>> windows;  // at, size
    std::vector<std::string> faults;  // windows whose bytes were not the file's
    std::uint64_t allocations = 0;    // counted as the caller's
};

// Scans `file`'s block in windows of 256 bytes as `run` says. Each part asks
// for windows up to `past` bytes beyond its end, then says it is done. The
// stream's position and errno must come back as they were.
Scanned scan_all(const BlockFile& file, const ScanRun& run) {
    const fixtures::WindowSizes sizes(run.least_block, 256);
    const fixtures::ThreadStartsFail fail(run.threads_fail_from);
    const std::uint64_t block_len = run.block_len != 0 ? run.block_len : file.block.size();
    Scanned scanned;
    scanned.windows.resize(run.parts);
    std::mutex faults;
    auto scan = [&](unsigned part, std::span<const std::uint8_t> bytes,
                    std::uint64_t at) -> std::uint64_t {
        scanned.windows[part].emplace_back(at, bytes.size());
        if (!std::equal(bytes.begin(), bytes.end(),
                        file.block.begin() + static_cast<std::ptrdiff_t>(at))) {
            const std::lock_guard lock(faults);
            scanned.faults.push_back("part " + std::to_string(part) + " at " + std::to_string(at));
        }
        if (at == run.odd_at) return at + run.odd_next;
        const std::uint64_t end = at + bytes.size();
        const std::uint64_t asked =
            lexcrib::scan_part_start(block_len, part + 1, run.parts) + run.past;
        return end >= asked ? block_len : end;
    };
    const lexcrib::FileHolder stream = file.open();
    const std::uint64_t allocations = lexcrib::allocation_count();
    errno = EDOM;
    scanned.whole =
        lexcrib::scan_in_windows(stream.get(), block_len, run.parts, lexcrib::WindowScan(scan));
    EXPECT_EQ(errno, EDOM);
    scanned.allocations = lexcrib::allocation_count() - allocations;
    EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(file.head));
    return scanned;
}

// Each part reads its windows from the file one after another, a later one
// from the two bytes before it, and on past its end for as long as its scan
// asks; each part's window is counted as the caller's allocation.
TEST(ScanInWindows, EachPartScansFromJustBeforeItsStartOnAsFarAsItAsks) {
    const BlockFile file(10000);
    for (const unsigned parts : {1U, 3U, 8U}) {
        for (const std::uint64_t past : {std::uint64_t{0}, std::uint64_t{300}}) {
            SCOPED_TRACE(std::to_string(parts) + " parts, " + std::to_string(past) + " bytes past");
            const Scanned scanned = scan_all(file, {.parts = parts, .past = past});
            EXPECT_TRUE(scanned.whole);
            EXPECT_TRUE(scanned.faults.empty()) << scanned.faults.front();
            EXPECT_EQ(scanned.allocations, parts);
            for (unsigned part = 0; part < parts; ++part) {
                const auto& windows = scanned.windows[part];
                const std::uint64_t start = lexcrib::scan_part_start(10000, part, parts);
                ASSERT_FALSE(windows.empty());
                EXPECT_EQ(windows.front().first, part == 0 ? 0 : start - 2);
                for (std::size_t w = 1; w < windows.size(); ++w)
                    EXPECT_EQ(windows[w].first, windows[w - 1].first + windows[w - 1].second);
                // The first window that reaches as far as the scan asks is the last.
                const std::uint64_t asked = lexcrib::scan_part_start(10000, part + 1, parts) + past;
                EXPECT_GE(windows.back().first + windows.back().second,
                          std::min<std::uint64_t>(asked, 10000));
                EXPECT_LT(windows.back().first, asked);
            }
        }
    }
    EXPECT_EQ(lexcrib::scan_part_start(10001, 3, 3), 10000U);
}

TEST(ScanInWindows, GivesUpOnABadPositionAShortReadOrAPartThatCannotRun) {
    const BlockFile file(10000);
    const BlockFile small(20);
    const std::uint64_t part_2 = lexcrib::scan_part_start(10000, 2, 4);
    struct Case {
        const char* name;
        const BlockFile& file;
        ScanRun run;
        bool whole;
    };
    const Case cases[] = {
        {"a window that gives its own start back", file, {.odd_at = 512, .odd_next = 0}, false},
        {"a later part's first window the same", file, {.parts = 4, .odd_at = part_2 - 2}, false},
        {"a window that asks for one past its end", file, {.odd_at = 512, .odd_next = 258}, false},
        {"a window that asks for its end", file, {.odd_at = 512, .odd_next = 256}, true},
        {"no parts", file, {.parts = 0}, false},
        {"a part for each two bytes", small, {.parts = 10}, true},
        {"more parts than that", small, {.parts = 11}, false},
        {"a block longer than the file", file, {.parts = 3, .block_len = 12000}, false},
        {"a block below the least read in windows", file, {.least_block = 10001}, false},
        {"a thread that cannot be had", file, {.parts = 4, .threads_fail_from = 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scanned scanned = scan_all(c.file, c.run);
        EXPECT_EQ(scanned.whole, c.whole);
        EXPECT_TRUE(scanned.faults.empty()) << scanned.faults.front();
        // Nothing of a job given up on threads is the caller's.
        if (c.run.parts > 1 && !c.whole) {
            EXPECT_EQ(scanned.allocations, 0U);
        }
    }
}

}  // namespace
