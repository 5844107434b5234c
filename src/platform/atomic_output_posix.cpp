// SPDX-License-Identifier: MIT
// The system calls of the atomic output on POSIX systems.
#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "platform/atomic_output_system.h"

namespace lexcrib::output_system {

namespace {

// The folder of `path`, to open or stat: "." for a bare name.
std::string folder_of(const std::string& path) {
    const std::size_t start = name_start(path);
    return start == 0 ? std::string(".") : path.substr(0, start);
}

// The kernel's rule of protected symbolic links, kept whatever the system's
// setting: in a sticky folder that everyone may write, a link that another
// user planted does not lead this process's output elsewhere.
bool may_follow(const std::string& path, const struct stat& link) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat folder {};
    if (::stat(folder_of(path).c_str(), &folder) != 0) return false;
    constexpr mode_t kSharedSticky = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & kSharedSticky) != kSharedSticky || folder.st_uid == link.st_uid)
        return true;
    errno = EACCES;
    return false;
}

}  // namespace

bool resolve_links(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
        if (!may_follow(path, status)) return false;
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
        const std::size_t start = name_start(path);
        path = (!link.empty() && link.front() == '/') || start == 0
                   ? link
                   : path.substr(0, start).append(link);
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

// The mode of open() meets the umask, which may only take bits off: the
// file is never open to more than the target is. Mode 0666 for a new target
// is what fopen uses.
int create_exclusive(const std::string& path, const TargetInfo& info) {
    const mode_t mode = info.kind == TargetKind::regular ? info.status.st_mode & S_IRWXU : 0666;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
}

int open_in_place(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
}

// The new file's group is the process's, or the folder's in a setgid
// folder: whatever differs from the old file is given back where the process
// may (a privileged one the owner too; any the group, when it is one of the
// process's groups). The permission bits come last, once the file has the
// owner and group they were meant for, and put back the setuid and setgid
// bits that giving a file away clears.
bool copy_attributes(int fd, const TargetInfo& info) {
    const struct stat& old = info.status;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid &&
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not permitted: the owner and group stay as created.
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

// A writer that goes back to fill in what it could only know at the end (an
// STR file's offsets) seeks the stream; the stream has flushed its buffer
// through write_to_sink before it asks.
int seek_sink(void* cookie, off64_t* position, int whence) {
    const Sink& sink = *static_cast<const Sink*>(cookie);
    const off64_t at = ::lseek64(sink.fd, *position, whence);
    if (at < 0) return -1;
    *position = at;
    return 0;
}

}  // namespace

std::FILE* stream_on(Sink& sink) {
    const cookie_io_functions_t functions{nullptr, write_to_sink, seek_sink, nullptr};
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
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0) {
        // Some file systems cannot sync a directory; nothing more can be done.
    }
    ::close(fd);
}

unsigned long process_number() { return static_cast<unsigned long>(::getpid()); }

std::string machine_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

void for_each_name(const std::string& dir, const std::function<void(const std::string&)>& take) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.empty() ? "." : dir.c_str()),
                                                     ::closedir);
    if (!folder) return;
    while (const dirent* item = ::readdir(folder.get())) take(item->d_name);
}

bool is_own_file(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// A number that no pid_t holds is no process's: kill() would take it for a
// process group.
bool process_is_gone(unsigned long number) {
    if (number == 0 || number > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH;
}

namespace {

// The signals whose default action ends the process and that a run may be
// sent: the first kAlsoWhenHandled are taken over from a handler as well
// (which runs after the file is removed), the others only from their default.
constexpr std::array<int, 11> kGuardedSignals{SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT,
                                              SIGPIPE, SIGALRM,   SIGUSR1, SIGUSR2,
                                              SIGXCPU, SIGVTALRM, SIGPROF};
constexpr std::size_t kAlsoWhenHandled = 3;
std::array<struct sigaction, kGuardedSignals.size()> previous_actions{};
std::array<bool, kGuardedSignals.size()> replaced_action{};
struct sigaction previous_size_action {};
bool ignoring_size_limit = false;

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

// Whether the handler takes over signal `i` from the action it has now. A
// signal that was ignored (as for a program started with nohup) stays so.
bool takes_over(std::size_t i, const struct sigaction& now) {
    if (now.sa_handler == SIG_IGN) return false;
    return i < kAlsoWhenHandled || ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL);
}

// A write past the file size limit fails with EFBIG instead of ending the
// process by SIGXFSZ, so that the output is cleaned up and reported as any
// failed write is. A handler of SIGXFSZ is left as it is.
void ignore_size_limit_signal() {
    ignoring_size_limit = false;
    if (::sigaction(SIGXFSZ, nullptr, &previous_size_action) != 0) return;
    if ((previous_size_action.sa_flags & SA_SIGINFO) != 0 ||
        previous_size_action.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignoring_size_limit = ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

}  // namespace

bool guard_temp(const std::string& path) {
    if (!store_guarded_path(path)) return false;
    struct sigaction action {};
    action.sa_handler = remove_guarded_temp;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kGuardedSignals) sigaddset(&action.sa_mask, signal_number);
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
        replaced_action[i] = false;
        if (::sigaction(kGuardedSignals[i], nullptr, &previous_actions[i]) != 0) continue;
        if (!takes_over(i, previous_actions[i])) continue;
        replaced_action[i] = ::sigaction(kGuardedSignals[i], &action, nullptr) == 0;
    }
    ignore_size_limit_signal();
    return true;
}

void unguard_temp() {
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
        if (replaced_action[i]) ::sigaction(kGuardedSignals[i], &previous_actions[i], nullptr);
        replaced_action[i] = false;
    }
    if (ignoring_size_limit) ::sigaction(SIGXFSZ, &previous_size_action, nullptr);
    ignoring_size_limit = false;
    clear_guarded_path();
}

}  // namespace lexcrib::output_system

namespace lexcrib {

std::span<const int> output_signals() { return output_system::kGuardedSignals; }

}  // namespace lexcrib

#endif  // !_WIN32
