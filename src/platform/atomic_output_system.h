// SPDX-License-Identifier: MIT
// atomic_output_system: what AtomicOutput asks of its system, for the
// atomic_output sources alone.
//
// atomic_output.cpp writes AtomicOutput once, on top of the functions below
// that have the same shape on every system: atomic_output_posix.cpp and
// atomic_output_windows.cpp each define them for one. Those that can fail
// return false or -1 with errno set. The few shared pieces that the systems'
// halves call back into (the output steps, the bytes written, the path the
// interrupt handler removes) are defined in atomic_output.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
// exist.
bool resolve_links(std::string& path);
// What `path` is; false for what cannot be written (a directory, a read-only
// file).
bool examine_target(const std::string& path, TargetInfo& info);
// The one call that creates an output path, failing with EEXIST when the
// name is taken; the descriptor, or -1.
int create_exclusive(const std::string& path);
// Opens a target that is no regular file for writing in place; the
// descriptor, or -1.
int open_in_place(const std::string& path);
// Gives the file `fd` what the replaced target keeps.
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
// Has SIGINT, SIGTERM and SIGHUP (on Windows the console's events) remove
// `path` before the process ends; false when the handler is held already.
bool guard_temp(const std::string& path);
void unguard_temp();

}  // namespace lexcrib::output_system
