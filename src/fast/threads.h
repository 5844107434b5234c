// SPDX-License-Identifier: MIT
// threads: the one place where the programs start worker threads, and the
// one setting that says how many they may start.
//
// The setting is the environment variable LEXCRIB_THREADS, read once: unset,
// 0 or anything but a number is the automatic rule (the processors this
// process may use, at most kMostThreads); 1 starts no worker thread at all;
// N uses at most N threads at once. Every thread that exists for speed, the
// early sync of an output file's included, asks here first. (On Windows the
// writer of console output, platform/console.cpp, is a thread of its own:
// it exists for the text to show right, not for speed.)
//
// Only threads.cpp includes <thread>; the core reaches the jobs built on
// this through the entry points of fast/jobs.h.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace lexcrib {

// Past eight threads their page faults on fresh memory hold each other up
// more than a thread gains.
inline constexpr unsigned kMostThreads = 8;
// A job over fewer entries than this is done on the calling thread: starting
// threads would cost more than they save.
inline constexpr std::uint64_t kEntriesForThreads = 65536;

// The LEXCRIB_THREADS setting: 0 for the automatic rule, else the most
// threads a job may run on at once.
unsigned thread_setting();
// Test hook: replaces the setting, as the environment variable would give it
// (0 automatic, 1 no worker threads, N at most N).
void set_thread_setting(unsigned most);
// Test hook: the process may use `count` processors, whatever the system
// says, so that the jobs of a large machine run on a small one; 0 asks the
// system again.
void pretend_processors(unsigned count);

// How many threads a job split into parts may run on: the processors this
// process may use (an affinity mask or a container can make them fewer than
// the machine's), at most kMostThreads and at most the setting, less the
// side threads alive (below), and under a limit on the address space
// (Linux) no more than an eighth of the room left holds, so that what one
// thread does under a limit the threads do too. At least 1.
unsigned worker_threads();
// How many threads a job over a table of `entries` entries (decoding,
// encoding, making entries of lines, releasing them, making an output's
// chunks) runs on: 1 below kEntriesForThreads, else worker_threads().
unsigned table_threads(std::uint64_t entries);
// Whether a worker thread may be started at all: false when the setting is 1.
bool may_start_threads();

// The first of `count` items that part `part` of `parts` takes, the parts
// taking ranges of nearly equal size in order; part `parts` gives `count`.
constexpr std::uint64_t part_start(std::uint64_t count, unsigned part, unsigned parts) {
    return count * part / parts;
}

// Test hook: from now on, in every call of run_in_parts, the thread of part
// `part` (1 or more) and those after it cannot be had, as when the system
// has none left; from part 1 on, no SideThread can be had either. 0 switches
// it off.
void fail_thread_starts_from(unsigned part);
// Whether the hook above fails the thread of `part`.
bool thread_start_fails(unsigned part);

// A thread beside the jobs, for work of its own while the caller goes on
// (the early sync of an output file, the makers of an output's chunks).
// While it runs it takes one of the threads the setting allows, so that the
// process never has more than the setting says: jobs started meanwhile get
// one fewer.
class SideThread {
public:
    SideThread() noexcept;
    ~SideThread();  // joins a thread that runs
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    // Starts run(state) on a thread of its own, named `name` (at most 15
    // characters) where the system names threads, with the signals that end
    // an output (platform/atomic_output.h) blocked: they reach the thread
    // that writes it. False, with nothing started, when the setting leaves no
    // thread for it beside the caller's and the side threads that run
    // (LEXCRIB_THREADS=1 leaves none, nor does one processor), when the
    // system has none to give, or while the hook above fails the thread of
    // part 1. A holder starts one thread in its life.
    bool start(void (*run)(void* state), void* state, const char* name = nullptr) noexcept;
    // Waits for the thread to end; does nothing when none was started.
    void join() noexcept;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

// Runs work(part) for every part from 0 to parts - 1 at once: part 0 on this
// thread, each other one on a thread of its own, and returns once all have
// ended. `work` must not throw. Returns false when a thread could not be had
// (part 0 then does not run); the parts that did run have then ended too, and
// the caller drops what they made. Nothing is allocated outside the threads'
// own start, so running out of memory there is a false, not an exception.
template <class Work>
bool run_in_parts(unsigned parts, Work& work) {
    void* job = const_cast<std::remove_const_t<Work>*>(&work);
    return run_parts(parts, job,
                     [](void* state, unsigned part) { (*static_cast<Work*>(state))(part); });
}
// The same, for a job given as a function and its state.
bool run_parts(unsigned parts, void* job, void (*work)(void* job, unsigned part));

}  // namespace lexcrib
