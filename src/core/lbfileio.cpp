// SPDX-License-Identifier: MIT
// lbfileio: byte order, file lengths, the allocation function, holders and
// the atomic output file.
#include "core/lbfileio.h"

#include "fast/jobs.h"

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__linux__)
#include <malloc.h>
#endif
#if defined(__GLIBC__)
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#endif

namespace lexcrib {

namespace {
// Swaps the two bytes of every unit where native units are not little-endian:
// the same exchange turns file bytes into units and units into file bytes.
void swap_unless_little_endian(char16_t* units, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) return;
    for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 2> pair{};
        std::memcpy(pair.data(), &units[i], 2);
        units[i] = static_cast<char16_t>(*le_at(pair, 0, 2));
    }
}
}  // namespace

void units_from_le_bytes(char16_t* units, std::size_t count) {
    swap_unless_little_endian(units, count);
}

void units_to_le_bytes(char16_t* units, std::size_t count) {
    swap_unless_little_endian(units, count);
}

std::size_t read_block(std::FILE* stream, std::span<std::uint8_t> into) {
    if (read_block_in_parts(stream, into)) return into.size();
    return std::fread(into.data(), 1, into.size(), stream);
}

std::size_t read_int32_le_values(std::FILE* stream, std::span<std::int32_t> values) {
    if (values.empty()) return 0;
    const std::size_t got = std::fread(values.data(), 4, values.size(), stream);
    if constexpr (std::endian::native != std::endian::little) {
        for (std::int32_t& value : values.first(got)) {
            std::array<std::uint8_t, 4> bytes{};
            std::memcpy(bytes.data(), &value, 4);
            value = static_cast<std::int32_t>(*le_at(bytes, 0, 4));
        }
    }
    return got;
}

#if defined(_WIN32)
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

const char* errno_text() { return std::strerror(errno); }

}  // namespace lexcrib

using lexcrib::le_at;
using lexcrib::store_be;
using lexcrib::store_le;

namespace {

// Reads `width` bytes from a stream; the first byte read is `bytes[0]`.
template <std::size_t width>
std::array<std::uint8_t, width> read_stream_bytes(std::FILE* stream) {
    std::array<std::uint8_t, width> bytes{};
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(std::fgetc(stream));
    return bytes;
}

template <std::size_t width>
int write_stream_bytes(std::FILE* stream, const std::array<std::uint8_t, width>& bytes) {
    int result = 0;
    for (std::uint8_t byte : bytes) {
        if (std::fputc(byte, stream) == EOF) result = EOF;
    }
    return result;
}

std::uint32_t be_value(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

std::int32_t as_signed32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::int16_t as_signed16(std::uint32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

int write_int16_le_file(std::FILE* stream, std::int32_t value) {
    std::array<std::uint8_t, 2> bytes{};
    store_le(bytes, static_cast<std::uint32_t>(value));
    return write_stream_bytes(stream, bytes);
}

int write_int32_le_file(std::FILE* stream, std::int32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    store_le(bytes, static_cast<std::uint32_t>(value));
    return write_stream_bytes(stream, bytes);
}

std::int32_t read_int32_le_file(std::FILE* stream) {
    return as_signed32(*le_at(read_stream_bytes<4>(stream), 0, 4));
}

std::int16_t read_int16_le_file(std::FILE* stream) {
    return as_signed16(*le_at(read_stream_bytes<2>(stream), 0, 2));
}

std::int32_t read_int32_be_file(std::FILE* stream) {
    return as_signed32(be_value(read_stream_bytes<4>(stream)));
}

std::int16_t read_int16_be_file(std::FILE* stream) {
    return as_signed16(be_value(read_stream_bytes<2>(stream)));
}

void write_int16_le_buf(std::uint8_t* buf, std::int32_t value) {
    store_le(std::span<std::uint8_t, 2>(buf, 2), static_cast<std::uint32_t>(value));
}

void write_int32_le_buf(std::uint8_t* buf, std::int32_t value) {
    store_le(std::span<std::uint8_t, 4>(buf, 4), static_cast<std::uint32_t>(value));
}

void write_int16_be_buf(std::uint8_t* buf, std::int32_t value) {
    store_be(std::span<std::uint8_t, 2>(buf, 2), static_cast<std::uint32_t>(value));
}

void write_int32_be_buf(std::uint8_t* buf, std::int32_t value) {
    store_be(std::span<std::uint8_t, 4>(buf, 4), static_cast<std::uint32_t>(value));
}

std::int32_t read_int32_le_buf(const std::uint8_t* buf) {
    return as_signed32(*le_at(std::span<const std::uint8_t>(buf, 4), 0, 4));
}

std::int32_t read_int32_be_buf(const std::uint8_t* buf) {
    return as_signed32(be_value(std::span<const std::uint8_t>(buf, 4)));
}

int read_int16_le_buf(const std::uint8_t* buf) {
    return static_cast<int>(*le_at(std::span<const std::uint8_t>(buf, 2), 0, 2));
}

int read_int16_be_buf(const std::uint8_t* buf) {
    return static_cast<int>(be_value(std::span<const std::uint8_t>(buf, 2)));
}

std::uint8_t read_int8_buf(const std::uint8_t* buf) { return *buf; }

namespace {
// ftell's answer as a signed 32-bit length, or -1.
std::int32_t position_as_length(long position) {
    return position < 0 || position > INT32_MAX ? -1 : static_cast<std::int32_t>(position);
}
}  // namespace

std::int32_t file_length(const char* path) {
    lexcrib::FileHolder file = lexcrib::open_file(path, "rb");
    if (!file) return -1;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
    return position_as_length(std::ftell(file.get()));
}

std::int32_t file_length_opened(std::FILE* stream) {
    if (stream == nullptr) return -1;
    const long here = std::ftell(stream);
    if (here < 0) return -1;
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(stream);
    if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
    return position_as_length(end);
}

std::int16_t nth_bit(std::uint8_t byte, std::int16_t bit) {
    if (bit < 0 || bit > 7) return 0;
    return static_cast<std::int16_t>((byte >> bit) & 1);
}

std::int16_t nth_bit_fourbytes(const std::uint8_t* bytes, std::int16_t bit) {
    if (bit < 0 || bit > 31) return 0;
    const std::uint8_t byte = bytes[3 - bit / 8];
    return nth_bit(byte, static_cast<std::int16_t>(bit % 8));
}

// ===========================================================================
// Output files
//
// Every platform call for outputs is in the section below, behind a handful
// of functions with the same shape on each system; AtomicOutput at the end is
// written once on top of them.
// ===========================================================================

namespace lexcrib {
namespace {

// ---- The write-fault hook ---------------------------------------------------

std::uint64_t output_steps_taken = 0;
std::uint64_t failing_output_step = 0;  // absolute number of the step to fail; 0 none
int failing_output_error = 0;

// Counts one output step; true, with errno set, when the hook makes it fail.
bool output_step_fails() {
    ++output_steps_taken;
    if (output_steps_taken != failing_output_step) return false;
    failing_output_step = 0;
    errno = failing_output_error;
    return true;
}

// ---- The early-sync hook ------------------------------------------------------

// Each early sync costs the device a flush of its own. In steps of 16 or
// 32 MB the sync of commit() waited for next to nothing; in steps of 64 MB
// already for a part of the file.
constexpr std::uint64_t kEarlySyncStepBytes = std::uint64_t{32} << 20;
std::uint64_t early_sync_step_bytes = kEarlySyncStepBytes;
int early_sync_error = 0;  // 0: early syncs call the system

class EarlySync;

// Where the bytes of an output stream go: the open file, and the first write
// failure, which every later write repeats as a full disk would.
struct Sink {
    int fd = -1;
    int error = 0;
    std::uint64_t written = 0;         // bytes handed to the file so far
    bool may_sync_early = false;       // a new file of ours, not a FIFO or a device
    std::unique_ptr<EarlySync> early;  // syncing what is written, once started
    std::uint64_t told_early = 0;      // `written` as the early sync last heard it
    std::uint64_t early_step = 0;      // bytes between early syncs
    int early_error = 0;               // the test hook's error for early syncs
};

// What an existing target is.
enum class TargetKind { absent, regular, special };

// The largest temporary path that the interrupt handler can remove.
constexpr std::size_t kGuardedPathMax = 4096;
char guarded_path[kGuardedPathMax];
volatile std::sig_atomic_t guard_armed = 0;

// Stores `path` for the interrupt handler; false when it does not fit or
// another output holds the handler.
bool store_guarded_path(const std::string& path) {
    if (guard_armed != 0 || path.size() >= kGuardedPathMax) return false;
    std::memcpy(guarded_path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard_armed = 1;
    return true;
}

void clear_guarded_path() {
    guard_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

#if defined(_WIN32)

// ---- Windows ------------------------------------------------------------------

struct TargetInfo {
    TargetKind kind = TargetKind::absent;
};

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        default: return EIO;
    }
}

bool resolve_links(std::string& /*path*/) { return true; }

// Every name goes to the wide functions: the narrow ones would read it in the
// ANSI code page, which cannot hold every name.
bool examine_target(const std::string& path, TargetInfo& info) {
    std::wstring wide;
    if (!wide_from_utf8(path.c_str(), wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const int error = errno_of(GetLastError());
        if (error == ENOENT) return true;
        errno = error;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    info.kind = TargetKind::regular;
    return true;
}

// The one call that opens an output path. The file may be deleted while open,
// so that the console handler can remove it.
int create_exclusive(const std::string& path) {
    std::wstring wide;
    if (!wide_from_utf8(path.c_str(), wide)) return -1;
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Windows has no device or FIFO targets that a file could not replace.
int open_in_place(const std::string& /*path*/) {
    errno = EINVAL;
    return -1;
}

bool copy_attributes(int /*fd*/, const TargetInfo& /*info*/) { return true; }

std::FILE* stream_on(Sink& sink) {
    const int copy = _dup(sink.fd);
    if (copy < 0) return nullptr;
    std::FILE* stream = _fdopen(copy, "wb");
    if (stream == nullptr) _close(copy);
    return stream;
}

bool sync_file(int fd) { return _commit(fd) == 0; }
bool close_file(int fd) { return _close(fd) == 0; }

bool replace_file(const std::string& from, const std::string& to) {
    std::wstring wide_from;
    std::wstring wide_to;
    if (!wide_from_utf8(from.c_str(), wide_from) || !wide_from_utf8(to.c_str(), wide_to)) return false;
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

void remove_file(const std::string& path) {
    std::wstring wide;
    if (wide_from_utf8(path.c_str(), wide)) DeleteFileW(wide.c_str());
}

// MOVEFILE_WRITE_THROUGH has already made the rename last.
void sync_directory_of(const std::string& /*path*/) {}

unsigned long process_number() { return GetCurrentProcessId(); }

// The guarded path as the handler hands it to DeleteFileW, stored before the
// guard is armed.
wchar_t guarded_wide_path[kGuardedPathMax];

// Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown: the handler
// runs on its own thread while the program goes on, so the file is only
// marked for deletion (it was opened to allow that) and goes when the process
// closes it at its end. FALSE lets the default handler end the process.
BOOL WINAPI remove_guarded_temp(DWORD /*event*/) {
    if (guard_armed != 0) DeleteFileW(guarded_wide_path);
    return FALSE;
}

bool guard_temp(const std::string& path) {
    std::wstring wide;
    if (guard_armed != 0 || !wide_from_utf8(path.c_str(), wide) || wide.size() >= kGuardedPathMax)
        return false;
    std::memcpy(guarded_wide_path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    if (!store_guarded_path(path)) return false;
    SetConsoleCtrlHandler(remove_guarded_temp, TRUE);
    return true;
}

void unguard_temp() {
    clear_guarded_path();
    SetConsoleCtrlHandler(remove_guarded_temp, FALSE);
}

#else

// ---- POSIX --------------------------------------------------------------------

struct TargetInfo {
    TargetKind kind = TargetKind::absent;
    struct stat status {};
};

// Follows symbolic links from `path` to the file they name, which need not
// exist; a relative link counts from the directory of the link.
bool resolve_links(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1,
                         '\0');
        ssize_t length = 0;
        while ((length = ::readlink(path.c_str(), link.data(), link.size())) >=
               static_cast<ssize_t>(link.size())) {
            link.resize(link.size() * 2);
        }
        if (length < 0) return false;
        link.resize(static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        path = (!link.empty() && link.front() == '/') || slash == std::string::npos
                   ? link
                   : path.substr(0, slash + 1).append(link);
    }
    errno = ELOOP;
    return false;
}

bool examine_target(const std::string& path, TargetInfo& info) {
    if (::stat(path.c_str(), &info.status) != 0) return errno == ENOENT;
    if (S_ISDIR(info.status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(info.status.st_mode)) {
        info.kind = TargetKind::special;
        return true;
    }
    // Replacing needs only the directory; refusing a file that could not be
    // opened for writing keeps what a read-only file means.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    info.kind = TargetKind::regular;
    return true;
}

// Mode 0666 as fopen uses it: the umask takes its bits off.
int create_exclusive(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
}

int open_in_place(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
}

// The old file's permission bits, and its owner where this process may give
// the file away (a privileged one); otherwise the new file stays the writer's.
bool copy_attributes(int fd, const TargetInfo& info) {
    const struct stat& old = info.status;
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not permitted: the owner stays as created.
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

#if defined(__GLIBC__)
// The sync in commit() waits for the device to take every byte of the file,
// and for a large file that wait is a good part of the whole run. EarlySync
// is a thread that syncs the file each time another step of bytes has been
// written, so that the device takes them while the rest is still being made
// and the sync in commit() finds little left to do. It only moves work
// earlier: commit() still syncs, and reports a failed early sync as a failure
// of the output. A sync the device is slower at than the writer takes in
// every step written meanwhile.
//
// A holder with a live EarlySync must not be destroyed in a forked child: the
// thread is the parent's. The tool never forks.
class EarlySync {
public:
    // Throws std::system_error or std::bad_alloc when no thread can be had.
    EarlySync(int fd, int failing_error) : fd_(fd), failing_error_(failing_error) {
        // The interrupt handler stays on the writing thread.
        sigset_t guarded;
        sigset_t previous;
        sigemptyset(&guarded);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&guarded, signal_number);
        pthread_sigmask(SIG_BLOCK, &guarded, &previous);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    EarlySync(const EarlySync&) = delete;
    EarlySync& operator=(const EarlySync&) = delete;
    ~EarlySync() { (void)finish(false); }

    // The file now holds `total` bytes.
    void written(std::uint64_t total) {
        {
            const std::lock_guard lock(mutex_);
            written_ = total;
        }
        wake_.notify_one();
    }

    // Ends the thread. With `complete`, the bytes it was told of are synced
    // first, so that every early sync asked for has run; without, only a sync
    // under way is waited for (it cannot be broken off). Returns the errno of
    // the first early sync that failed, or 0. The file must stay open until
    // this returns.
    int finish(bool complete) {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            complete_ = complete;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        std::uint64_t synced = 0;
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || written_ != synced; });
            if (stop_ && (!complete_ || written_ == synced)) return;
            const std::uint64_t upto = written_;
            lock.unlock();
            const int error = sync_now();
            lock.lock();
            if (error_ == 0) error_ = error;
            synced = upto;
        }
    }

    // 0, or the errno of a failed sync.
    int sync_now() const {
        if (failing_error_ != 0) return failing_error_;
        return ::fdatasync(fd_) == 0 ? 0 : errno;
    }

    int fd_;
    int failing_error_;  // the test hook's error; 0: the system syncs
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t written_ = 0;
    bool stop_ = false;
    bool complete_ = false;
    int error_ = 0;
    std::thread thread_;
};

// Counts `bytes` more written to the sink's file, and hands the early sync
// each further step of them; the thread that syncs them is started with the
// first step, so a small file never has one and is only synced in commit().
void note_written(Sink& sink, std::uint64_t bytes) {
    sink.written += bytes;
    if (!sink.may_sync_early || sink.written - sink.told_early < sink.early_step) return;
    if (!sink.early) {
        try {
            sink.early = std::make_unique<EarlySync>(sink.fd, sink.early_error);
        } catch (const std::exception&) {
            sink.may_sync_early = false;  // no thread to be had: synced in commit() alone
            return;
        }
    }
    sink.early->written(sink.written);
    sink.told_early = sink.written;
}

// Ends the early sync before the file is synced or closed: with `complete`
// (a commit) after the syncs it was asked for. A failed early sync fails the
// output like a failed write; the first failure of either is the one kept.
void finish_early_sync(Sink& sink, bool complete) {
    if (!sink.early) return;
    const int error = sink.early->finish(complete);
    sink.early.reset();
    if (sink.error == 0) sink.error = error;
}

// Every buffer that the stream writes passes here, so that each write is an
// output step and the first failure stays. A large buffer (a whole data
// block) goes to the file a piece at a time, so that the early sync can
// start on it before the last piece is written.
ssize_t write_to_sink(void* cookie, const char* bytes, std::size_t size) {
    constexpr std::size_t kPieceBytes = std::size_t{8} << 20;
    Sink& sink = *static_cast<Sink*>(cookie);
    if (sink.error == 0 && output_step_fails()) sink.error = errno;
    std::size_t done = 0;
    while (sink.error == 0 && done < size) {
        const ssize_t written = ::write(sink.fd, bytes + done, std::min(size - done, kPieceBytes));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            note_written(sink, static_cast<std::uint64_t>(written));
        } else if (written == 0 || errno != EINTR) {
            sink.error = written == 0 ? EIO : errno;
        }
    }
    if (sink.error != 0) {
        errno = sink.error;
        return 0;
    }
    return static_cast<ssize_t>(size);
}

std::FILE* stream_on(Sink& sink) {
    const cookie_io_functions_t functions{nullptr, write_to_sink, nullptr, nullptr};
    return ::fopencookie(&sink, "w", functions);
}
#else
std::FILE* stream_on(Sink& sink) {
    const int copy = ::dup(sink.fd);
    if (copy < 0) return nullptr;
    std::FILE* stream = ::fdopen(copy, "wb");
    if (stream == nullptr) ::close(copy);
    return stream;
}
#endif

bool sync_file(int fd) { return ::fsync(fd) == 0; }
bool close_file(int fd) { return ::close(fd) == 0; }

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

// Makes the rename itself last. The target is already replaced, so a failure
// here changes nothing about the result and is not reported.
void sync_directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) {
        // Some file systems cannot sync a directory; nothing more can be done.
    }
    ::close(fd);
}

unsigned long process_number() { return static_cast<unsigned long>(::getpid()); }

constexpr std::array<int, 3> kGuardedSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> previous_actions{};
std::array<bool, 3> replaced_action{};

// Removes the temporary file, puts back the action that was there before
// (for this program the default: end the process) and raises the signal
// again; it arrives when the handler returns. Only async-signal-safe calls.
void remove_guarded_temp(int signal_number) {
    if (guard_armed != 0) ::unlink(guarded_path);
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
        if (kGuardedSignals[i] == signal_number)
            ::sigaction(signal_number, &previous_actions[i], nullptr);
    }
    (void)::raise(signal_number);  // nothing is left to do if it fails
}

// A signal that was ignored (as for a program started with nohup) stays so.
bool guard_temp(const std::string& path) {
    if (!store_guarded_path(path)) return false;
    struct sigaction action {};
    action.sa_handler = remove_guarded_temp;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kGuardedSignals) sigaddset(&action.sa_mask, signal_number);
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
        replaced_action[i] = false;
        if (::sigaction(kGuardedSignals[i], nullptr, &previous_actions[i]) != 0) continue;
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        replaced_action[i] = ::sigaction(kGuardedSignals[i], &action, nullptr) == 0;
    }
    return true;
}

void unguard_temp() {
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
        if (replaced_action[i]) ::sigaction(kGuardedSignals[i], &previous_actions[i], nullptr);
        replaced_action[i] = false;
    }
    clear_guarded_path();
}

#endif

#if !defined(__GLIBC__)
// The stream writes to its own descriptor: the file is synced in commit().
class EarlySync {};
void finish_early_sync(Sink& /*sink*/, bool /*complete*/) {}
#endif

// Distinguishes the temporary files of one process.
std::uint64_t temp_serial = 0;

// The errno of a failed output: its first failed write, else errno.
int output_error(const Sink& sink) {
    if (sink.error != 0) return sink.error;
    return errno != 0 ? errno : EIO;
}

}  // namespace

void fail_nth_output_step(std::uint64_t n, int error) {
    failing_output_step = n == 0 ? 0 : output_steps_taken + n;
    failing_output_error = error;
}

std::uint64_t output_step_count() { return output_steps_taken; }

void set_early_sync(std::uint64_t step_bytes, int error) {
    early_sync_step_bytes = step_bytes == 0 ? kEarlySyncStepBytes : step_bytes;
    early_sync_error = error;
}

// ---- AtomicOutput ---------------------------------------------------------------

struct AtomicOutput::State {
    std::string target;  // the file to replace, links followed
    std::string temp;    // the temporary file while it exists; empty in place
    Sink sink;           // its descriptor, and the first failed write
    std::FILE* stream = nullptr;
    bool guarded = false;  // the interrupt handler knows `temp`
};

AtomicOutput::AtomicOutput() noexcept = default;
AtomicOutput::~AtomicOutput() { discard(); }

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept = default;

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
    if (this != &other) {
        discard();
        state_ = std::move(other.state_);
    }
    return *this;
}

std::FILE* AtomicOutput::stream() const { return state_ ? state_->stream : nullptr; }

void AtomicOutput::discard() noexcept {
    if (!state_) return;
    State& s = *state_;
    if (s.stream != nullptr) (void)std::fclose(s.stream);  // the output is being thrown away
    // Waits for an early sync under way: the file stays open until it ends.
    finish_early_sync(s.sink, false);
    if (s.sink.fd >= 0) close_file(s.sink.fd);
    if (!s.temp.empty()) remove_file(s.temp);
    if (s.guarded) unguard_temp();
    state_.reset();
}

namespace {

// The most bytes of one name in a path that every system we run on takes
// (NAME_MAX on Linux and macOS; 255 UTF-16 units on Windows, never more than
// the UTF-8 bytes).
constexpr std::size_t kMaxNameBytes = 255;

// `target` followed by `suffix`, with the target's own name cut where the two
// would pass kMaxNameBytes, at a character boundary: a target whose name is
// nearly that long can still be replaced.
std::string name_beside(const std::string& target, const std::string& suffix) {
#ifdef _WIN32
    const std::size_t separator = target.find_last_of("/\\");
#else
    const std::size_t separator = target.rfind('/');
#endif
    const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t name_bytes = target.size() - name_start;
    std::size_t keep = std::min(name_bytes, kMaxNameBytes - suffix.size());
    const auto continues = [&](std::size_t at) {
        return (static_cast<unsigned char>(target[name_start + at]) & 0xC0) == 0x80;
    };
    while (keep > 0 && keep < name_bytes && continues(keep)) --keep;
    return target.substr(0, name_start + keep) + suffix;
}

// Creates a temporary file beside `target` under a name not yet taken; the
// interrupt handler knows the name before the file exists, so that no moment
// leaves it behind.
bool create_temp(const std::string& target, std::string& temp, int& fd, bool& guarded) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = name_beside(target, ".tmp-" + std::to_string(process_number()) + "-" +
                                       std::to_string(++temp_serial));
        guarded = guard_temp(temp);
        fd = create_exclusive(temp);
        if (fd >= 0) return true;
        const int error = errno;
        if (guarded) unguard_temp();
        guarded = false;
        temp.clear();
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool AtomicOutput::open(const char* target) {
    discard();
    try {
        state_ = std::make_unique<State>();
        State& s = *state_;
        s.target = target;
        TargetInfo info;
        bool ready = resolve_links(s.target) && examine_target(s.target, info);
        if (ready && info.kind == TargetKind::special) {
            s.sink.fd = open_in_place(s.target);
            ready = s.sink.fd >= 0;
        } else if (ready) {
            ready = create_temp(s.target, s.temp, s.sink.fd, s.guarded) &&
                    (info.kind != TargetKind::regular || copy_attributes(s.sink.fd, info));
            s.sink.may_sync_early = ready;
            s.sink.early_step = early_sync_step_bytes;
            s.sink.early_error = early_sync_error;
        }
        if (ready) {
            s.stream = stream_on(s.sink);
            ready = s.stream != nullptr;
        }
        if (ready) return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    const int error = errno;
    discard();
    errno = error;
    return false;
}

bool AtomicOutput::commit() {
    if (!state_ || state_->stream == nullptr) {
        errno = EINVAL;
        return false;
    }
    State& s = *state_;
    const bool in_place = s.temp.empty();
    errno = 0;
    bool ok = !output_step_fails() && std::fflush(s.stream) == 0 && std::ferror(s.stream) == 0;
    if (ok) {
        (void)std::fclose(s.stream);  // flushed already; the descriptor is still ours
        s.stream = nullptr;
        finish_early_sync(s.sink, true);
        ok = in_place || (!output_step_fails() && s.sink.error == 0 && sync_file(s.sink.fd));
    }
    if (ok) {
        const bool injected = output_step_fails();
        const int injected_error = errno;
        ok = close_file(s.sink.fd) && !injected;
        if (injected) errno = injected_error;
        s.sink.fd = -1;
    }
    if (ok && !in_place) {
        ok = !output_step_fails() && replace_file(s.temp, s.target);
        if (ok) {
            s.temp.clear();
            sync_directory_of(s.target);
        }
    }
    if (!ok) {
        const int error = output_error(s.sink);
        discard();
        errno = error;
        return false;
    }
    discard();
    return true;
}

}  // namespace lexcrib
