// SPDX-License-Identifier: MIT
// The read in parts of jobs.h: a large block of a regular file
// read with pread on worker threads, each a range, so that the page faults of
// the fresh memory it lands in are taken at once rather than one after
// another.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>

#include "fast/jobs.h"
#include "fast/threads.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace lexcrib {

#if !defined(_WIN32)
namespace {

constexpr std::size_t kBytesForReadInParts = std::size_t{16} << 20;

// Fills `into` with the bytes of the regular file `fd` from `offset` on, by
// pread in parts on worker threads. False when any part came up short or a
// thread could not be had.
bool pread_in_parts(int fd, off_t offset, std::span<std::uint8_t> into, unsigned parts) {
    const std::size_t size = into.size();
    std::atomic<bool> whole{true};
    auto read_part = [&](unsigned part) {
        std::size_t at = part_start(size, part, parts);
        const std::size_t end = part_start(size, part + 1, parts);
        while (at < end) {
            const ssize_t got = ::pread(fd, into.data() + at, end - at, offset + static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                whole = false;
                return;
            }
            at += static_cast<std::size_t>(got);
        }
    };
    return run_in_parts(parts, read_part) && whole;
}

}  // namespace

bool read_block_in_parts(std::FILE* stream, std::span<std::uint8_t> into) {
    const unsigned parts = worker_threads();
    if (parts < 2 || into.size() < kBytesForReadInParts || into.size() > INT32_MAX) return false;
    const int saved_errno = errno;
    const int fd = ::fileno(stream);
    const off_t start = fd < 0 ? -1 : ::ftello(stream);
    const auto size = static_cast<off_t>(into.size());
    struct stat status {};
    bool whole = start >= 0 && start <= std::numeric_limits<off_t>::max() - size &&
                 ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (whole) {
        whole = pread_in_parts(fd, start, into, parts) && ::fseeko(stream, start + size, SEEK_SET) == 0;
        if (!whole) (void)::fseeko(stream, start, SEEK_SET);
    }
    // A part that was interrupted and read again leaves EINTR behind.
    errno = saved_errno;
    return whole;
}
#else
bool read_block_in_parts(std::FILE* /*stream*/, std::span<std::uint8_t> /*into*/) { return false; }
#endif

}  // namespace lexcrib
