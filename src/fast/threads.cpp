// SPDX-License-Identifier: MIT
#include "fast/threads.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace lexcrib {

namespace {

constexpr unsigned kUnread = UINT32_MAX;
std::atomic<unsigned> setting{kUnread};
std::atomic<unsigned> first_failing_thread{0};  // 0: every thread start is tried

// LEXCRIB_THREADS as a count: a value that is not a whole number counts as
// unset, and so does 0.
unsigned read_setting() {
    const char* text = std::getenv("LEXCRIB_THREADS");
    if (text == nullptr) return 0;
    unsigned value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || stop != end || stop == text) return 0;
    return value;
}

unsigned usable_processors() {
    unsigned processors = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return processors;
}

}  // namespace

unsigned thread_setting() {
    unsigned value = setting.load(std::memory_order_relaxed);
    if (value == kUnread) {
        value = read_setting();
        setting.store(value, std::memory_order_relaxed);
    }
    return value;
}

void set_thread_setting(unsigned most) { setting.store(most, std::memory_order_relaxed); }

bool may_start_threads() { return thread_setting() != 1; }

unsigned worker_threads() {
    const unsigned most = thread_setting() == 0 ? kMostThreads : std::min(thread_setting(), kMostThreads);
    return std::clamp(usable_processors(), 1U, most);
}

unsigned table_threads(std::uint64_t entries) {
    return entries < kEntriesForThreads ? 1 : worker_threads();
}

void fail_thread_starts_from(unsigned part) { first_failing_thread = part; }

bool thread_start_fails(unsigned part) {
    const unsigned first = first_failing_thread.load(std::memory_order_relaxed);
    return first != 0 && part >= first;
}

bool run_parts(unsigned parts, void* job, void (*work)(void* job, unsigned part)) {
    std::vector<std::thread> threads;
    bool started = true;
    try {
        threads.reserve(parts > 0 ? parts - 1 : 0);
        for (unsigned part = 1; part < parts; ++part) {
            if (thread_start_fails(part)) {
                started = false;
                break;
            }
            threads.emplace_back(work, job, part);
        }
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
        started = false;
    }
    if (started && parts > 0) work(job, 0U);
    for (std::thread& thread : threads) thread.join();
    return started;
}

}  // namespace lexcrib
