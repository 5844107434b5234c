// SPDX-License-Identifier: MIT
// atomic_output: the one way an output file is written, replacing its target
// whole or not at all.
//
// It owns every system call for outputs (atomic_output_posix.cpp and
// atomic_output_windows.cpp each hold one system's, behind the same few
// functions), the test hooks that make an output step fail, set the early
// sync's steps, fix the temporary names' random part and look at a temporary
// file as it is created, the signals that clean up after an output, and the
// hook through which fast/early_sync.h syncs a large new file while it is
// still written. The output itself starts no
// thread: without an early sync installed, a file is synced in commit()
// alone, and the bytes are the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace lexcrib {

// An output file that replaces its target whole or not at all.
//
// The bytes go to a new file beside the target, named after it (for the target
// "data/texts.str", "data/texts.str.tmp-<host>-<pid>-<random>", the target's
// name cut short where the whole would pass the 255 bytes a name may take,
// the random part 16 hexadecimal digits), created exclusively so it never
// clobbers another file or follows a link; a name that is taken is followed
// by another, up to 100 of them. commit() checks every write,
// flushes the stream, syncs the file to its device, closes it and renames it
// over the target, so that a reader, a crash or a power cut sees either the
// old file or the whole new one; on POSIX it then syncs the directory so the
// rename itself lasts.
//
//   - A symbolic link as the target is written through: the file it points to
//     is replaced and the link stays. In a sticky folder that everyone may
//     write (/tmp), a link is followed only when its owner is the process's
//     user or the folder's owner, as the kernel's protected symbolic links
//     have it whatever the system's setting; another fails with EACCES.
//   - A replaced file keeps its permission bits, and its owner and group
//     where the process may set them; a new file gets the mode that fopen
//     would give it. The temporary file never has a permission bit the target
//     lacks: it is created with the target's bits for its owner alone, and
//     is given the rest once its owner and group are the target's.
//   - A replaced file is a new file (a new inode): a hard link of the old one
//     keeps the old bytes.
//   - A target that exists but is not a regular file (a device, a FIFO) cannot
//     be replaced by a file; it is written in place, as fopen "wb" would.
//   - While the temporary file exists, the signals that end a process
//     (output_signals() below; on Windows Ctrl+C, Ctrl+Break and closing the
//     console) remove it before the process ends, and SIGXFSZ is ignored, so
//     that a write past the file size limit fails with EFBIG as any failed
//     write does. One output at a time is guarded so; the tool never has two.
//   - A commit that replaces its target removes the temporary files of that
//     target which killed runs left (SIGKILL, a power cut): those named for
//     this machine, of this process's user, whose process no longer exists
//     (POSIX: kill(pid, 0) fails with ESRCH; Windows: the process cannot be
//     opened because there is none). Any other such file stays.
//   - Where the stream's writes pass through the holder (glibc) and an early
//     sync is installed (below), a new file that reaches 32 MB is handed to
//     it, and again at most once for every further 32 MB, so that the device
//     takes the bytes while the rest is still being made and the sync of
//     commit() has little left to wait for. A failed early sync fails the
//     output as a failed write does. Dropping an output waits for an early
//     sync under way. A holder with a live early sync must not be used or
//     destroyed in a forked child.
//
// Any failure, and a holder destroyed without commit(), removes the temporary
// file; the target then is exactly as it was.
class AtomicOutput {
public:
    AtomicOutput() noexcept;
    ~AtomicOutput();  // removes the temporary file unless committed
    AtomicOutput(AtomicOutput&&) noexcept;
    AtomicOutput& operator=(AtomicOutput&&) noexcept;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates a new temporary file beside `target` (UTF-8 path), exclusively.
    // False with errno set when the target could not be written (a directory,
    // a read-only file, a missing directory...); then nothing was created.
    // A holder is opened once.
    bool open(const char* target);
    // The binary stream of the temporary file; null before open() and after
    // commit(). The holder owns it: callers write to it and never close it.
    // The stream of a new file may be moved back over what was written
    // (seek_output of files.h), as a writer that fills in a header last does.
    std::FILE* stream() const;
    // Whether the target itself is written, a device or a FIFO (see above),
    // whose stream cannot be moved back; false before open().
    bool in_place() const;
    // Whether an output opened now for `target` would write it in place:
    // the target (links followed) exists and is not a regular file. False
    // also when that cannot be told; open() then says why.
    static bool writes_in_place(const char* target);
    // Checks every write, flushes, syncs to the device, closes and renames over
    // the target (POSIX: then syncs the directory). False with errno set: the
    // temporary file is removed and the target is exactly as it was.
    bool commit();

private:
    struct State;
    void discard() noexcept;
    std::unique_ptr<State> state_;
};

// The early sync of one output's file, as an output sees it. It only moves
// work earlier: commit() still syncs the file itself.
class EarlySyncer {
public:
    EarlySyncer() = default;
    EarlySyncer(const EarlySyncer&) = delete;
    EarlySyncer& operator=(const EarlySyncer&) = delete;
    // Destroying one that was not finished waits as finish(false) does.
    virtual ~EarlySyncer() = default;
    // `total` bytes have been handed to the file so far; they are to be
    // synced soon. Bytes written again after a seek back (an STR file's
    // header and offsets, last) count again, so `total` may pass the file's
    // size: a sync of a range past its end, or that misses the rewritten
    // bytes, only moves less work earlier, and commit() syncs the whole.
    virtual void written(std::uint64_t total) = 0;
    // Ends the syncs. With `complete`, the bytes it was told of are synced
    // first; without, only a sync under way is waited for. Returns the errno
    // of the first early sync that failed, or 0. The output keeps the file
    // open until this returns.
    virtual int finish(bool complete) = 0;
};

// Starts an early sync of the open file `fd`. When `failing_error` is not 0
// (the test hook below) every early sync fails with it instead of calling the
// system. Null when none can be started: the file is then synced in commit()
// alone.
using EarlySyncStart = std::unique_ptr<EarlySyncer> (*)(int fd, int failing_error) noexcept;
// Outputs opened from now on start their early syncs with `start`; null (the
// default) gives them none.
void set_early_sync_start(EarlySyncStart start);

// Test hook: the `n`-th output step from now on (1 for the next) fails once
// with `error`. The steps are each write of an output stream's buffer to its
// file, and the flush, sync, close and rename of commit(); after a failed step
// the output fails as a full disk would. 0 switches the hook off. Writes are
// counted where the C library lets a stream's writes be routed (glibc); on
// other systems only the steps of commit() are. Early syncs are no steps.
void fail_nth_output_step(std::uint64_t n, int error);
// Output steps taken since the program started.
std::uint64_t output_step_count();

// Test hook: the random parts of the temporary names made from now on are
// `first`, `first + 1`, ...; 0 (the default) draws them at random again.
void fix_temp_random_part(std::uint64_t first);

// Test hook: outputs call `observe` with the path of each temporary file as
// soon as it is created, before anything else is done to it; null (the
// default) calls nothing.
void observe_temp_creation(void (*observe)(const char* path));

// Test hook: outputs opened from now on hand their early sync every
// `step_bytes` written (0: the tool's 32 MB) and, when `error` is not 0, have
// every early sync fail with it instead of calling the system. Does nothing
// where outputs are not synced early.
void set_early_sync(std::uint64_t step_bytes, int error);

#if !defined(_WIN32)
// The signals that remove the temporary file before they end the process:
// SIGINT, SIGTERM and SIGHUP unless they are ignored (an earlier handler of
// them still runs afterwards), and SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
// SIGUSR2, SIGXCPU, SIGVTALRM and SIGPROF while they are at their default
// action (a handler of one, a profiler's, means it ends nothing). A thread
// that runs beside an output and never writes it (every SideThread of
// fast/threads.h: the early sync, the makers of an output's chunks) blocks
// them, so that they reach the thread that does.
std::span<const int> output_signals();
#endif

}  // namespace lexcrib
