// SPDX-License-Identifier: MIT
// The system calls of the atomic output on POSIX systems.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/atomic_output_system.h"

namespace lexcrib::output_system {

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
        // A relative link counts from the directory of the link.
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
namespace {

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

}  // namespace

std::FILE* stream_on(Sink& sink) {
    const cookie_io_functions_t functions{nullptr, write_to_sink, nullptr, nullptr};
    return ::fopencookie(&sink, "w", functions);
}
#else
// The stream writes to its own descriptor: its writes are no output steps,
// and the file is synced in commit() alone.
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

namespace {

constexpr std::array<int, 3> kGuardedSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> previous_actions{};
std::array<bool, 3> replaced_action{};

// Removes the temporary file, puts back the action that was there before
// (for this program the default: end the process) and raises the signal
// again; it arrives when the handler returns. Only async-signal-safe calls.
void remove_guarded_temp(int signal_number) {
    if (const char* path = guarded_path(); path != nullptr) ::unlink(path);
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
        if (kGuardedSignals[i] == signal_number)
            ::sigaction(signal_number, &previous_actions[i], nullptr);
    }
    (void)::raise(signal_number);  // nothing is left to do if it fails
}

}  // namespace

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

}  // namespace lexcrib::output_system

#endif  // !_WIN32
