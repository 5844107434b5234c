// SPDX-License-Identifier: MIT
// The system calls of the atomic output on Windows. Every name goes to the
// wide functions: the narrow ones would read it in the ANSI code page, which
// cannot hold every name.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/atomic_output_system.h"
#include "platform/files.h"
#include "platform/win32.h"

namespace lexcrib::output_system {

namespace {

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

}  // namespace

bool resolve_links(std::string& /*path*/) { return true; }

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

// The file may be deleted while open, so that the console handler can remove
// it.
int create_exclusive(const std::string& path, const TargetInfo& /*info*/) {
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

// The stream writes to its own descriptor: its writes are no output steps,
// and the file is synced in commit() alone.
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

std::string machine_name() {
    wchar_t name[256];
    DWORD units = 256;
    std::string out;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &units) || !utf8_from_wide(name, out))
        return {};
    return out;
}

void for_each_name(const std::string& dir, const std::function<void(const std::string&)>& take) {
    std::wstring pattern;
    if (!wide_from_utf8((dir + "*").c_str(), pattern)) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::string name;
    do {
        if (utf8_from_wide(found.cFileName, name)) take(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Windows keeps no owner that this process could compare cheaply; whoever
// may delete the file in the folder may remove it.
bool is_own_file(const std::string& path) {
    std::wstring wide;
    if (!wide_from_utf8(path.c_str(), wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// OpenProcess fails with ERROR_INVALID_PARAMETER for a number that no
// process has, and with ERROR_ACCESS_DENIED for one it may not open, which
// lives. A process that has ended but is still held open by another counts
// as gone.
bool process_is_gone(unsigned long number) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, number);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

namespace {

// The guarded path as the handler hands it to DeleteFileW, stored before the
// guard is armed.
wchar_t guarded_wide_path[kGuardedPathMax];

// Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown: the handler
// runs on its own thread while the program goes on, so the file is only
// marked for deletion (it was opened to allow that) and goes when the process
// closes it at its end. FALSE lets the default handler end the process.
BOOL WINAPI remove_guarded_temp(DWORD /*event*/) {
    if (guarded_path() != nullptr) DeleteFileW(guarded_wide_path);
    return FALSE;
}

}  // namespace

bool guard_temp(const std::string& path) {
    std::wstring wide;
    if (guarded_path() != nullptr || !wide_from_utf8(path.c_str(), wide) ||
        wide.size() >= kGuardedPathMax)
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

}  // namespace lexcrib::output_system

#endif  // _WIN32
