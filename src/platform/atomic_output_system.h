// SPDX-License-Identifier: MIT
// atomic_output_system: what AtomicOutput asks of its system, for the
// atomic_output sources alone.
//
// atomic_output.cpp writes AtomicOutput once, on top of the functions below
// that have the same shape on every system: atomic_output_posix.cpp and
// atomic_output_windows.cpp each define them for one. Those that can fail
// return false or -1 with errno set. The temporary names are made and read
// in atomic_output_names.cpp, and the few shared pieces that the systems'
// halves call back into (the output steps, the bytes written, the path the
// interrupt handler removes) are defined in atomic_output.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/atomic_output.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace lexcrib::output_system {

// Where the bytes of an output stream go: the open file, and the first write
// failure, which every later write repeats as a full disk would.
struct Sink {
    int fd = -1;
    int error = 0;
    std::uint64_t written = 0;            // bytes handed to the file so far
    bool may_sync_early = false;          // a new file of ours, not a FIFO or a device
    EarlySyncStart start_early = nullptr;  // how its early sync is started
    std::unique_ptr<EarlySyncer> early;   // syncing what is written, once started
    std::uint64_t told_early = 0;         // `written` as the early sync last heard it
    std::uint64_t early_step = 0;         // bytes between early syncs
    int early_error = 0;                  // the test hook's error for early syncs
};

// What an existing target is.
enum class TargetKind { absent, regular, special };

struct TargetInfo {
    TargetKind kind = TargetKind::absent;
#if !defined(_WIN32)
    struct stat status {};  // what a replaced file keeps of it
#endif
};

// ---- Temporary names (atomic_output_names.cpp) --------------------------------

// Where the last name of `path` starts: after its last separator ('/', on
// Windows also '\\'), or 0.
std::size_t name_start(const std::string& path);
// A new name for a temporary file of `target`, in its folder:
// "<target>.tmp-<host>-<pid>-<random>", the target's own name cut short
// where the whole would pass the 255 bytes a name may take.
std::string temp_name_for(const std::string& target);
// Removes the temporary files of `target` that runs on this machine left
// when they were killed: those whose name says so, that belong to this
// process's user, and whose process no longer exists. Failures are not
// reported: the files then stay.
void remove_stale_temps(const std::string& target) noexcept;

// ---- Shared (atomic_output.cpp) -------------------------------------------------

// Counts one output step; true, with errno set, when the test hook makes it
// fail.
bool output_step_fails();
// Counts `bytes` more written to the sink's file, and hands its early sync
// each further step of them.
void note_written(Sink& sink, std::uint64_t bytes);

// The largest temporary path that the interrupt handler can remove.
inline constexpr std::size_t kGuardedPathMax = 4096;
// Stores `path` for the interrupt handler; false when it does not fit or
// another output holds the handler.
bool store_guarded_path(const std::string& path);
void clear_guarded_path();
// The stored path, or null when none is. Async-signal-safe.
const char* guarded_path() noexcept;

// ---- Each system ----------------------------------------------------------------

// Follows symbolic links from `path` to the file they name, which need not
// exist. A link in a sticky folder that everyone may write is followed only
// when its owner is the process's user or the folder's owner (the kernel's
// rule of protected symbolic links); another fails with EACCES.
bool resolve_links(std::string& path);
// What `path` is; false for what cannot be written (a directory, a read-only
// file).
bool examine_target(const std::string& path, TargetInfo& info);
// The one call that creates an output path, failing with EEXIST when the
// name is taken (a link there is not followed); the descriptor, or -1. The
// new file has no permission bit that the target `info` lacks, none for
// anyone but its owner until copy_attributes, and for an absent target what
// fopen would give it.
int create_exclusive(const std::string& path, const TargetInfo& info);
// Opens a target that is no regular file for writing in place; the
// descriptor, or -1.
int open_in_place(const std::string& path);
// Gives the file `fd` what the replaced target keeps: its owner and group
// where the process may set them, then its permission bits.
bool copy_attributes(int fd, const TargetInfo& info);
// The binary stream of the sink's file, which the holder closes; null on
// failure.
std::FILE* stream_on(Sink& sink);
bool sync_file(int fd);
bool close_file(int fd);
bool replace_file(const std::string& from, const std::string& to);
void remove_file(const std::string& path);
// Makes a rename in the directory of `path` last; a failure is not reported,
// since the target is replaced already.
void sync_directory_of(const std::string& path);
unsigned long process_number();
// The name of this machine as the system gives it; empty when it has none.
std::string machine_name();
// Calls `take` with each name in the folder `dir` ("" for the current one);
// nothing when it cannot be read.
void for_each_name(const std::string& dir, const std::function<void(const std::string&)>& take);
// Whether `path` is a regular file of this process's user (not a link).
bool is_own_file(const std::string& path);
// Whether no process `number` exists (one of another user's, or one that
// cannot be asked about, does).
bool process_is_gone(unsigned long number);
// Has the signals that end a process (on Windows the console's events)
// remove `path` before it ends; false when the handler is held already.
bool guard_temp(const std::string& path);
void unguard_temp();

}  // namespace lexcrib::output_system
