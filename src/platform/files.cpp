// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/win32.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace lexcrib {

#if defined(_WIN32)
// Converts in two passes: the first call has no buffer and returns the length needed, the second
// fills `out`. The length -1 has the terminator counted, so empty text measures 1 and only a
// result of 0 or less is a failure. MB_ERR_INVALID_CHARS makes ill-formed UTF-8 fail in the
// measuring pass, before `out` is touched.
bool wide_from_utf8(const char* text, std::wstring& out) {
    try {
        const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
        if (units <= 0) {
            errno = EINVAL;
            return false;
        }
        out.assign(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), units);
        out.pop_back();  // the terminator the count included
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

// Measures and then fills, as wide_from_utf8 does, but with no flag to refuse bad input, so an
// unpaired surrogate is replaced and does not fail the call.
bool utf8_from_wide(const wchar_t* text, std::string& out) {
    try {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) {
            errno = EINVAL;
            return false;
        }
        out.assign(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
        out.pop_back();
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

int run_with_utf8_arguments(int argc, wchar_t** argv, int (*program_main)(int, char**)) {
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    // One entry more than the arguments stays null, so that argv[argc] is null as in an ordinary
    // main. `args` must not grow or change once these pointers are taken, since they point into
    // its strings.
    std::vector<char*> narrow(args.size() + 1, nullptr);
    for (std::size_t i = 0; i < args.size(); ++i) {
        utf8_from_wide(argv[i], args[i]);
        narrow[i] = args[i].data();
    }
    return program_main(argc, narrow.data());
}

FileHolder open_file(const char* path, const char* mode) {
    std::wstring wide_path;
    std::wstring wide_mode;
    if (!wide_from_utf8(path, wide_path) || !wide_from_utf8(mode, wide_mode)) return nullptr;
    return FileHolder(_wfopen(wide_path.c_str(), wide_mode.c_str()));
}
#else
FileHolder open_file(const char* path, const char* mode) {
    return FileHolder(std::fopen(path, mode));
}
#endif

#if defined(_WIN32)
FileReads::FileReads(std::FILE* stream, std::uint64_t size) {
    const int fd = _fileno(stream);
    const auto stream_handle = reinterpret_cast<HANDLE>(fd < 0 ? -1 : _get_osfhandle(fd));
    const __int64 start = fd < 0 ? -1 : _ftelli64(stream);
    // Each early return leaves `handle_` null, which is what usable() tests. Size is checked first
    // so that the subtraction cannot wrap; together the last two tests keep start + size within
    // INT64_MAX, so read() can put any accepted offset in a signed LONGLONG.
    if (stream_handle == INVALID_HANDLE_VALUE || start < 0 || GetFileType(stream_handle) != FILE_TYPE_DISK ||
        size > std::uint64_t{INT64_MAX} || static_cast<std::uint64_t>(start) > std::uint64_t{INT64_MAX} - size) {
        return;
    }
    // The stream's file opened again, with no position shared with it.
    const HANDLE own = ReOpenFile(stream_handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  0);
    if (own == INVALID_HANDLE_VALUE) return;
    handle_ = own;
    start_ = static_cast<std::uint64_t>(start);
    size_ = size;
}

FileReads::~FileReads() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool FileReads::read(std::span<std::uint8_t> into, std::uint64_t offset) const {
    // ReadFile takes a 32-bit count, so a longer span is read in pieces: 2.5 GiB takes at least
    // three calls.
    constexpr std::size_t kMostInOneCall = std::size_t{1} << 30;
    // Compared by subtraction because offset + length could wrap. With size 100 and offset 90, a
    // span of 20 is refused as 20 > 10.
    if (!usable() || offset > size_ || into.size() > size_ - offset) return false;
    // The handle has one file position for all callers. The lock covers the whole loop, as each
    // further ReadFile goes on from where the last one stopped.
    const std::lock_guard<std::mutex> held(position_);
    LARGE_INTEGER from{};
    from.QuadPart = static_cast<LONGLONG>(start_ + offset);
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), from, nullptr, FILE_BEGIN)) return false;
    std::size_t at = 0;
    while (at < into.size()) {
        const auto want = static_cast<DWORD>(std::min(into.size() - at, kMostInOneCall));
        DWORD got = 0;
        // Success with no bytes is the end of the file; without that test the loop would never
        // end.
        if (!ReadFile(static_cast<HANDLE>(handle_), into.data() + at, want, &got, nullptr) || got == 0) return false;
        at += got;
    }
    return true;
}

namespace {
bool seek_stream(std::FILE* stream, std::uint64_t position) {
    return position <= std::uint64_t{INT64_MAX} && _fseeki64(stream, static_cast<__int64>(position), SEEK_SET) == 0;
}
}  // namespace
#else
FileReads::FileReads(std::FILE* stream, std::uint64_t size) {
    const int fd = ::fileno(stream);
    // ftello counts what the stream has handed out, not what it has read ahead into its buffer, so
    // the descriptor's own position would not do here.
    const off_t start = fd < 0 ? -1 : ::ftello(stream);
    struct stat status {};
    if (start < 0 || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - start) ||
        ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    // The descriptor is borrowed: it stays the stream's to close.
    fd_ = fd;
    start_ = static_cast<std::uint64_t>(start);
    size_ = size;
}

bool FileReads::read(std::span<std::uint8_t> into, std::uint64_t offset) const {
    if (!usable() || offset > size_ || into.size() > size_ - offset) return false;
    std::size_t at = 0;
    while (at < into.size()) {
        // pread takes its offset in the call and moves no shared position, hence no lock. After a
        // short read of 40 bytes with start 10 and offset 100, the next begins at 150.
        const auto from = static_cast<off_t>(start_ + offset + at);
        const ssize_t got = ::pread(fd_, into.data() + at, into.size() - at, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

namespace {
bool seek_stream(std::FILE* stream, std::uint64_t position) {
    return position <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           ::fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}
}  // namespace
#endif

bool seek_input(std::FILE* stream, std::uint64_t position) {
    if (!seek_stream(stream, position)) return false;
    // A seek clears the end-of-file indicator, but not in every C library
    // of Windows; the error indicator of an earlier read stays.
    if (std::ferror(stream) == 0) std::clearerr(stream);
    return true;
}

bool seek_output(std::FILE* stream, std::uint64_t position) { return seek_stream(stream, position); }

const char* errno_text() { return std::strerror(errno); }

}  // namespace lexcrib
