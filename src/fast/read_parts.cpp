// SPDX-License-Identifier: MIT
// The reads of jobs.h: a large block of a regular file read at offsets on
// worker threads, each a range, so that the page faults of the fresh memory
// it lands in are taken at once rather than one after another; and a large
// block whose entries are made from windows onto it, or that is scanned in
// windows, a window a thread at a time, so that the block never takes fresh
// memory at all.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "fast/jobs.h"
#include "fast/table_job.h"
#include "fast/threads.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace lexcrib {

namespace {

constexpr std::uint64_t kLeastBlockForWindows = std::uint64_t{32} << 20;
constexpr std::size_t kWindowBytes = std::size_t{256} << 10;
std::atomic<std::uint64_t> least_block_for_windows{kLeastBlockForWindows};
std::atomic<std::size_t> window_bytes{kWindowBytes};

}  // namespace

void set_window_sizes(std::uint64_t least_block, std::size_t window) {
    least_block_for_windows = least_block != 0 ? least_block : kLeastBlockForWindows;
    window_bytes = window != 0 ? window : kWindowBytes;
}

namespace {

constexpr std::size_t kBytesForReadInParts = std::size_t{16} << 20;

// Fills `into` with the bytes that `file` reads, in parts on worker threads.
// False when any part came up short or a thread could not be had.
bool read_in_parts(const FileReads& file, std::span<std::uint8_t> into, unsigned parts) {
    const std::size_t size = into.size();
    std::atomic<bool> whole{true};
    auto read_part = [&](unsigned part) {
        const std::size_t start = part_start(size, part, parts);
        const std::size_t end = part_start(size, part + 1, parts);
        if (!file.read(into.subspan(start, end - start), start)) whole = false;
    };
    return run_in_parts(parts, read_part) && whole;
}

}  // namespace

bool read_block_in_parts(std::FILE* stream, std::span<std::uint8_t> into) {
    const unsigned parts = worker_threads();
    if (!FileReads::kReadsAtOnce || parts < 2 || into.size() < kBytesForReadInParts || into.size() > INT32_MAX)
        return false;
    const int saved_errno = errno;
    const FileReads file(stream, into.size());
    bool whole = file.usable();
    if (whole) {
        whole = read_in_parts(file, into, parts) && seek_input(stream, file.start() + into.size());
        if (!whole) (void)seek_input(stream, file.start());
    }
    // A part that was interrupted and read again leaves EINTR behind.
    errno = saved_errno;
    return whole;
}

namespace {

// Whether the entries' starts, those that are not negative, never decrease
// and never pass the end of the block.
bool laid_out_in_order(std::span<const std::int32_t> starts, std::uint64_t block_len) {
    std::int64_t last = 0;
    for (const std::int32_t start : starts) {
        if (start < 0) continue;
        if (start < last || static_cast<std::uint64_t>(start) > block_len) return false;
        last = start;
    }
    return true;
}

// One thread's window onto the block: the bytes [at, at + size) in memory of
// its own, which hold the bytes of the entries before `ends_before`.
struct Window {
    MemHolder<std::uint8_t> bytes;
    std::size_t room = 0;
    std::uint64_t at = 0;
    std::size_t size = 0;
    std::uint32_t ends_before = 0;
};

// Makes entries from windows onto the block of `block_len` bytes that
// `file` reads, a window a thread.
class WindowReader {
public:
    WindowReader(const FileReads& file, std::uint64_t block_len, std::span<const std::int32_t> starts,
                 WindowEntryMaker make)
        : file_(file), block_len_(block_len), starts_(starts), make_(make),
          most_(window_bytes.load(std::memory_order_relaxed)) {}

    // Makes entry i, the next of a range that ends before `range_end`,
    // reading the window that holds it first where the last one does not.
    bool make_entry(Window& window, std::uint32_t i, std::uint32_t range_end) const {
        if (i >= window.ends_before && !read_window(window, i, range_end)) return false;
        return make_(i, {window.bytes.get(), window.size}, window.at);
    }

private:
    // The first entry from `i` on whose bytes start after `start` (-1: the
    // first that has bytes), and where they start (the end of the block
    // when none's do).
    std::pair<std::uint32_t, std::uint64_t> next_larger_start(std::uint32_t i, std::int32_t start) const {
        while (i < starts_.size() && starts_[i] <= start) ++i;
        return {i, i < starts_.size() ? static_cast<std::uint64_t>(starts_[i]) : block_len_};
    }

    // Reads the window for the entries from `first` on: as many as fit,
    // each with the entries without bytes or with the same start after it,
    // but at least the first that has bytes, up to the next larger start
    // after the last of them; entries without bytes up to the range's end
    // need none.
    bool read_window(Window& window, std::uint32_t first, std::uint32_t range_end) const {
        auto [next, begin] = next_larger_start(first, -1);
        std::uint32_t ends_before = first;
        std::uint64_t end = begin;
        while (next < range_end) {
            const auto [after, after_start] = next_larger_start(next + 1, starts_[next]);
            if (ends_before > first && after_start - begin > most_) break;
            ends_before = std::min<std::uint32_t>(after, range_end);
            end = after_start;
            next = after;
        }
        if (next >= range_end) ends_before = range_end;
        const auto size = static_cast<std::size_t>(end - begin);
        if (size > window.room) {
            // Nothing of the old window is kept: it is released, not copied.
            const std::size_t room = std::max(size, most_);
            window.bytes.reset();
            window.room = 0;
            if (!resize_held(window.bytes, room)) return false;
            window.room = room;
        }
        if (!file_.read({window.bytes.get(), size}, begin)) return false;
        window.at = begin;
        window.size = size;
        window.ends_before = ends_before;
        return true;
    }

    const FileReads& file_;
    std::uint64_t block_len_;
    std::span<const std::int32_t> starts_;
    WindowEntryMaker make_;
    std::size_t most_;
};

// Makes the entries [0, count) through `reader` on this thread. Returns how
// many from the first on came through whole.
std::uint32_t make_on_this_thread(const WindowReader& reader, std::uint32_t count) {
    Window window;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!reader.make_entry(window, i, count)) return i;
    }
    return count;
}

// Whether a block of `block_len` bytes whose entries start at `starts` is
// one to read in windows (reads_in_windows), leaving aside its file.
bool block_for_windows(std::uint64_t block_len, std::span<const std::int32_t> starts) {
    return block_len >= least_block_for_windows.load(std::memory_order_relaxed) && block_len <= INT32_MAX &&
           starts.size() <= UINT32_MAX && laid_out_in_order(starts, block_len);
}

}  // namespace

bool reads_in_windows(std::FILE* stream, std::uint64_t block_len,
                      std::span<const std::int32_t> starts) {
    if (!block_for_windows(block_len, starts)) return false;
    const int saved_errno = errno;
    const bool windows = FileReads(stream, block_len).usable();
    errno = saved_errno;
    return windows;
}

std::uint32_t make_entries_from_windows(std::FILE* stream, std::uint64_t block_len,
                                        std::span<const std::int32_t> starts,
                                        std::span<char16_t*> slots, WindowEntryMaker make) {
    if (slots.size() != starts.size() || !block_for_windows(block_len, starts)) return 0;
    const int saved_errno = errno;
    const FileReads file(stream, block_len);
    if (!file.usable()) {
        errno = saved_errno;
        return 0;
    }
    const WindowReader reader(file, block_len, starts, make);
    const auto count = static_cast<std::uint32_t>(slots.size());
    const unsigned threads = table_threads(count);
    std::uint32_t whole = 0;
    if (threads < 2) {
        whole = make_on_this_thread(reader, count);
    } else if (const std::unique_ptr<Window[]> windows(new (std::nothrow) Window[threads]); windows) {
        whole = static_cast<std::uint32_t>(
            run_table_job(count, threads, [&](unsigned part, std::uint64_t i) {
                const auto range_end = static_cast<std::uint32_t>(part_start(count, part + 1, threads));
                return reader.make_entry(windows[part], static_cast<std::uint32_t>(i), range_end);
            }));
    }
    mem_free_each(slots.data() + whole, slots.size() - whole);
    // A read that was interrupted and made again leaves EINTR behind.
    errno = saved_errno;
    return whole;
}

unsigned scan_parts(std::uint64_t block_len) {
    const std::uint64_t windows = block_len / window_bytes.load(std::memory_order_relaxed);
    return static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(windows, worker_threads())));
}

namespace {

// Scans part `part` of `parts` of the block that `file` reads, in windows of
// `most` bytes of memory of its own (scan_in_windows). False when it failed.
bool scan_part(const FileReads& file, std::uint64_t block_len, unsigned part, unsigned parts,
               std::size_t most, WindowScan scan) {
    MemHolder<std::uint8_t> window;
    if (!resize_held(window, most)) return false;
    const std::uint64_t start = scan_part_start(block_len, part, parts);
    for (std::uint64_t at = part == 0 ? 0 : start - 2;;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(most, block_len - at));
        if (!file.read({window.get(), size}, at)) return false;
        const std::uint64_t next = scan(part, {window.get(), size}, at);
        if (next == block_len) return true;
        if (next <= at || next > at + size) return false;
        at = next;
    }
}

}  // namespace

bool scan_in_windows(std::FILE* stream, std::uint64_t block_len, unsigned parts, WindowScan scan) {
    if (!block_for_windows(block_len, {}) || parts == 0 || parts > block_len / 2) return false;
    const int saved_errno = errno;
    const FileReads file(stream, block_len);
    const std::size_t most =
        std::max<std::size_t>(window_bytes.load(std::memory_order_relaxed) & ~std::size_t{1}, 4);
    bool whole = file.usable();
    if (whole && parts == 1) {
        whole = scan_part(file, block_len, 0, 1, most, scan);
    } else if (whole) {
        std::atomic<bool> every{true};
        std::atomic<std::uint64_t> allocations{0};
        auto run_part = [&](unsigned part) {
            const AllocationTally tally;
            if (!scan_part(file, block_len, part, parts, most, scan)) every = false;
            allocations += tally.count();
        };
        whole = run_in_parts(parts, run_part) && every;
        if (whole) add_allocation_count(allocations);
    }
    // A read that was interrupted and made again leaves EINTR behind.
    errno = saved_errno;
    return whole;
}

}  // namespace lexcrib
