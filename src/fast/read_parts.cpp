// SPDX-License-Identifier: MIT
// The reads of jobs.h: a large block of a regular file read with pread on
// worker threads, each a range, so that the page faults of the fresh memory
// it lands in are taken at once rather than one after another; and a large
// block whose entries are made from windows onto it, a window a thread at a
// time, so that the block never takes fresh memory at all.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "fast/jobs.h"
#include "fast/table_job.h"
#include "fast/threads.h"
#include "platform/memory.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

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

#if !defined(_WIN32)
namespace {

constexpr std::size_t kBytesForReadInParts = std::size_t{16} << 20;

// Fills `into` with the bytes of the file `fd` from `offset` on. False when
// the file ends first or a read fails.
bool pread_whole(int fd, std::span<std::uint8_t> into, off_t offset) {
    std::size_t at = 0;
    while (at < into.size()) {
        const ssize_t got = ::pread(fd, into.data() + at, into.size() - at, offset + static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

// Fills `into` with the bytes of the regular file `fd` from `offset` on, by
// pread in parts on worker threads. False when any part came up short or a
// thread could not be had.
bool pread_in_parts(int fd, off_t offset, std::span<std::uint8_t> into, unsigned parts) {
    const std::size_t size = into.size();
    std::atomic<bool> whole{true};
    auto read_part = [&](unsigned part) {
        const std::size_t start = part_start(size, part, parts);
        const std::size_t end = part_start(size, part + 1, parts);
        if (!pread_whole(fd, into.subspan(start, end - start), offset + static_cast<off_t>(start)))
            whole = false;
    };
    return run_in_parts(parts, read_part) && whole;
}

// The descriptor of `stream` and its position, when it is a regular file
// whose `size` bytes from there can be read with pread; else a descriptor
// of -1.
std::pair<int, off_t> regular_file_at(std::FILE* stream, std::uint64_t size) {
    const int fd = ::fileno(stream);
    const off_t start = fd < 0 ? -1 : ::ftello(stream);
    struct stat status {};
    if (start < 0 || size > INT32_MAX ||
        start > std::numeric_limits<off_t>::max() - static_cast<off_t>(size) ||
        ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return {-1, 0};
    }
    return {fd, start};
}

}  // namespace

bool read_block_in_parts(std::FILE* stream, std::span<std::uint8_t> into) {
    const unsigned parts = worker_threads();
    if (parts < 2 || into.size() < kBytesForReadInParts) return false;
    const int saved_errno = errno;
    const auto [fd, start] = regular_file_at(stream, into.size());
    const auto size = static_cast<off_t>(into.size());
    bool whole = fd >= 0;
    if (whole) {
        whole = pread_in_parts(fd, start, into, parts) && ::fseeko(stream, start + size, SEEK_SET) == 0;
        if (!whole) (void)::fseeko(stream, start, SEEK_SET);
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

// Makes entries from windows onto the block of `block_len` bytes at
// `block_start` in the file `fd`, a window a thread.
class WindowReader {
public:
    WindowReader(int fd, off_t block_start, std::uint64_t block_len,
                 std::span<const std::int32_t> starts, WindowEntryMaker make)
        : fd_(fd), block_start_(block_start), block_len_(block_len), starts_(starts), make_(make),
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
        if (!pread_whole(fd_, {window.bytes.get(), size}, block_start_ + static_cast<off_t>(begin)))
            return false;
        window.at = begin;
        window.size = size;
        window.ends_before = ends_before;
        return true;
    }

    int fd_;
    off_t block_start_;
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

// The descriptor of `stream` and the block's position in it when the block
// is one to read in windows (reads_in_windows); else a descriptor of -1.
std::pair<int, off_t> file_for_windows(std::FILE* stream, std::uint64_t block_len,
                                       std::span<const std::int32_t> starts) {
    if (block_len < least_block_for_windows.load(std::memory_order_relaxed) ||
        starts.size() > UINT32_MAX || !laid_out_in_order(starts, block_len)) {
        return {-1, 0};
    }
    return regular_file_at(stream, block_len);
}

}  // namespace

bool reads_in_windows(std::FILE* stream, std::uint64_t block_len,
                      std::span<const std::int32_t> starts) {
    const int saved_errno = errno;
    const bool windows = file_for_windows(stream, block_len, starts).first >= 0;
    errno = saved_errno;
    return windows;
}

std::uint32_t make_entries_from_windows(std::FILE* stream, std::uint64_t block_len,
                                        std::span<const std::int32_t> starts,
                                        std::span<char16_t*> slots, WindowEntryMaker make) {
    if (slots.size() != starts.size()) return 0;
    const int saved_errno = errno;
    const auto [fd, block_start] = file_for_windows(stream, block_len, starts);
    if (fd < 0) {
        errno = saved_errno;
        return 0;
    }
    const WindowReader reader(fd, block_start, block_len, starts, make);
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

bool scan_in_windows(std::FILE* stream, std::uint64_t block_len, WindowScan scan) {
    const int saved_errno = errno;
    const auto [fd, block_start] = file_for_windows(stream, block_len, {});
    const std::size_t most = std::max<std::size_t>(window_bytes.load(std::memory_order_relaxed) & ~std::size_t{1}, 4);
    MemHolder<std::uint8_t> window;
    bool whole = fd >= 0 && resize_held(window, most);
    for (std::uint64_t at = 0; whole && at < block_len;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(most, block_len - at));
        whole = pread_whole(fd, {window.get(), size}, block_start + static_cast<off_t>(at));
        if (!whole) break;
        const std::uint64_t next = scan({window.get(), size}, at);
        whole = next > at && next <= at + size;
        at = next;
    }
    errno = saved_errno;
    return whole;
}
#else
bool read_block_in_parts(std::FILE* /*stream*/, std::span<std::uint8_t> /*into*/) { return false; }
bool reads_in_windows(std::FILE* /*stream*/, std::uint64_t /*block_len*/,
                      std::span<const std::int32_t> /*starts*/) {
    return false;
}
std::uint32_t make_entries_from_windows(std::FILE* /*stream*/, std::uint64_t /*block_len*/,
                                        std::span<const std::int32_t> /*starts*/,
                                        std::span<char16_t*> /*slots*/, WindowEntryMaker /*make*/) {
    return 0;
}
bool scan_in_windows(std::FILE* /*stream*/, std::uint64_t /*block_len*/, WindowScan /*scan*/) {
    return false;
}
#endif

}  // namespace lexcrib
