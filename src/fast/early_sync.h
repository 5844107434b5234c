// SPDX-License-Identifier: MIT
// early_sync: a large new output file synced on a thread of its own while it
// is still being written, and the one start of the programs' fast paths that
// installs it.
//
// The sync in AtomicOutput::commit() waits for the device to take every byte
// of the file, and for a large file that wait is a good part of the whole
// run. The early sync syncs the file each time the output hands it another
// step of bytes, so that the device takes them while the rest is still being
// made and the sync in commit() finds little left to do. It only moves work
// earlier: the bytes written and the output's outcome are the same without
// it. It is a thread like any other of the programs: with LEXCRIB_THREADS=1
// (fast/threads.h), or when no thread can be had, none is started, and on
// Linux each step is instead handed to the system to start writing back
// (sync_file_range), which waits for nothing; elsewhere the file is then
// synced in commit() alone.
#pragma once

namespace lexcrib {

// The name of the early sync's thread, as the system lists it.
inline constexpr const char* kEarlySyncThreadName = "lexcrib-sync";

// Has the outputs opened from now on sync early, where their writes pass
// through the holder (glibc); does nothing elsewhere. Called once at a
// program's start, and by the tests of the early sync.
void install_early_sync();

// What a program of the tool sets up for speed before it does anything: the
// allocator's larger steps (tune_allocator) and the early sync of large
// outputs. A program that does without does the same work, more slowly.
void set_up_fast_paths();

}  // namespace lexcrib
