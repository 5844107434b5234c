// SPDX-License-Identifier: MIT
// Runs an operation once for every place where a fault injected through one
// of the support layer's test hooks can hit it: with the first counted call
// failing, then the second, and so on, until a run that the fault no longer
// reaches. Used for allocations and for output steps alike.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "lbfileio.h"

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

// The end of a sweep: how many runs the fault reached, and the result of the
// last run, which it did not reach.
template <class Result>
struct SweepEnd {
    std::uint64_t faulted_runs;
    Result clean;
};

// Calls `run()` with the k-th call of `hook` failing, for k = first, first + 1,
// ...; after each run that the fault reached calls `check(k, result)`. Stops
// at the first run that the fault did not reach and returns its result. A
// sweep longer than `limit` runs fails the test.
template <class Run, class Check>
auto sweep_faults(const FaultHook& hook, Run run, Check check, std::uint64_t first = 1,
                  std::uint64_t limit = 100000) -> SweepEnd<decltype(run())> {
    for (std::uint64_t k = first;; ++k) {
        const std::uint64_t before = hook.count();
        hook.arm(k);
        auto result = run();
        hook.arm(0);
        if (hook.count() - before < k) return {k - first, std::move(result)};
        SCOPED_TRACE("fault at call " + std::to_string(k));
        check(k, result);
        if (k - first >= limit) {
            ADD_FAILURE() << "the sweep did not end within " << limit << " runs";
            return {k - first + 1, std::move(result)};
        }
    }
}

}  // namespace fixtures
