// SPDX-License-Identifier: MIT
// Runs an operation once for every place where a fault injected through one
// of the support layer's test hooks can hit it: with the first counted call
// failing, then the second, and so on, until a run that the fault no longer
// reaches. Used for allocations and for output steps alike. Also a guard for
// the hook that leaves jobs in parts without threads.
//
//   const auto end = fixtures::sweep_faults(
//       fixtures::allocation_faults(), [&] { return operation(); },
//       [&](std::uint64_t k, const Result& failed) { /* what the k-th fault leaves */ });
//   // end.faulted_runs: how many calls there were; end.clean: the result with
//   // a fault armed one call beyond them, which must be a success.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_output.h"
#include "platform/memory.h"
#include "fast/jobs.h"
#include "fast/threads.h"

namespace fixtures {

// A test hook: arm(n) makes the n-th counted call from now on fail (0 turns it
// off); count() gives the calls counted so far.
struct FaultHook {
    std::function<void(std::uint64_t)> arm;
    std::function<std::uint64_t()> count;
};

inline FaultHook allocation_faults() {
    return {lexcrib::fail_nth_allocation, lexcrib::allocation_count};
}

// Output steps (writes, flush, sync, close, rename) failing with `error`.
inline FaultHook output_faults(int error) {
    return {[error](std::uint64_t n) { lexcrib::fail_nth_output_step(n, error); },
            lexcrib::output_step_count};
}

// While it lives, every job in parts finds no thread for part `from` and
// those after it (lexcrib::fail_thread_starts_from).
class ThreadStartsFail {
public:
    explicit ThreadStartsFail(unsigned from) { lexcrib::fail_thread_starts_from(from); }
    ~ThreadStartsFail() { lexcrib::fail_thread_starts_from(0); }
    ThreadStartsFail(const ThreadStartsFail&) = delete;
    ThreadStartsFail& operator=(const ThreadStartsFail&) = delete;
};

// While it lives, jobs run on at most `most` threads, as under
// LEXCRIB_THREADS=`most` (1: no worker thread at all).
class ThreadSetting {
public:
    explicit ThreadSetting(unsigned most) : old_(lexcrib::thread_setting()) {
        lexcrib::set_thread_setting(most);
    }
    ~ThreadSetting() { lexcrib::set_thread_setting(old_); }
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;

private:
    unsigned old_;
};

// While it lives, the process may use `count` processors: a small machine
// runs the jobs of a large one.
class Processors {
public:
    explicit Processors(unsigned count) { lexcrib::pretend_processors(count); }
    ~Processors() { lexcrib::pretend_processors(0); }
    Processors(const Processors&) = delete;
    Processors& operator=(const Processors&) = delete;
};

// While it lives, a block of `least_block` bytes or more whose entries lie
// in order is read in windows of `window` bytes (lexcrib::set_window_sizes).
class WindowSizes {
public:
    WindowSizes(std::uint64_t least_block, std::size_t window) {
        lexcrib::set_window_sizes(least_block, window);
    }
    ~WindowSizes() { lexcrib::set_window_sizes(0, 0); }
    WindowSizes(const WindowSizes&) = delete;
    WindowSizes& operator=(const WindowSizes&) = delete;
};

// The end of a sweep: how many runs the fault reached, and the result of the
// last run, which it did not reach.
template <class Result>
struct SweepEnd {
    std::uint64_t faulted_runs;
    Result clean;
};

// Calls `run(state)` with the k-th call of `hook` failing, for k = first,
// first + 1, ...; `state` is made afresh by `prepare()` before each run, with
// the hook off, so that what a run starts from is never what fails. After each
// run that the fault reached calls `check(k, result)`. Stops at the first run
// that the fault did not reach and returns its result. A sweep longer than
// `limit` runs fails the test.
template <class Prepare, class Run, class Check>
auto sweep_faults_from(const FaultHook& hook, Prepare prepare, Run run, Check check,
                       std::uint64_t first = 1, std::uint64_t limit = 100000) {
    using State = decltype(prepare());
    using Result = decltype(run(std::declval<State&>()));
    for (std::uint64_t k = first;; ++k) {
        State state = prepare();
        const std::uint64_t before = hook.count();
        hook.arm(k);
        Result result = run(state);
        hook.arm(0);
        if (hook.count() - before < k) return SweepEnd<Result>{k - first, std::move(result)};
        SCOPED_TRACE("fault at call " + std::to_string(k));
        check(k, result);
        if (k - first >= limit) {
            ADD_FAILURE() << "the sweep did not end within " << limit << " runs";
            return SweepEnd<Result>{k - first + 1, std::move(result)};
        }
    }
}

// The same for a run that needs nothing made afresh: calls `run()`.
template <class Run, class Check>
auto sweep_faults(const FaultHook& hook, Run run, Check check, std::uint64_t first = 1,
                  std::uint64_t limit = 100000) {
    return sweep_faults_from(
        hook, [] { return 0; }, [&run](int&) { return run(); }, std::move(check), first, limit);
}

// Sweeps `hook` over `operation`, which returns whether it failed, capturing
// what each run prints to stdout. Each run the fault reaches must fail and
// print the whole of one of `outputs` (regular expressions), and each of
// `outputs` must be printed by some run; the run the fault no longer reaches
// must succeed and print nothing. `after(failed)` is called after every run,
// that last one included, to check and remove what the run left behind.
// Returns how many runs the fault reached.
inline std::uint64_t sweep_printed_faults(
    const FaultHook& hook, const std::function<bool()>& operation,
    const std::vector<std::string>& outputs, const std::function<void(bool)>& after = [](bool) {}) {
    struct Printed {
        bool failed;
        std::string out;
    };
    std::vector<std::regex> patterns(outputs.begin(), outputs.end());
    std::vector<bool> printed(outputs.size(), false);
    const auto end = sweep_faults(
        hook,
        [&] {
            testing::internal::CaptureStdout();
            const bool failed = operation();
            return Printed{failed, testing::internal::GetCapturedStdout()};
        },
        [&](std::uint64_t, const Printed& run) {
            EXPECT_TRUE(run.failed);
            bool known = false;
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                if (std::regex_match(run.out, patterns[i])) known = printed[i] = true;
            }
            EXPECT_TRUE(known) << "printed: " << run.out;
            after(run.failed);
        });
    after(end.clean.failed);
    EXPECT_FALSE(end.clean.failed) << "when the fault is no longer reached";
    EXPECT_EQ(end.clean.out, "") << "when the fault is no longer reached";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_TRUE(printed[i]) << "no run printed: " << outputs[i];
    }
    return end.faulted_runs;
}

}  // namespace fixtures
