// SPDX-License-Identifier: MIT
#include "fast/threads.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <exception>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace lexcrib {

namespace {

std::atomic<bool> setting_read{false};
std::atomic<unsigned> setting{0};
std::atomic<unsigned> first_failing_thread{0};  // 0: every thread start is tried
std::atomic<unsigned> side_threads{0};          // SideThreads running now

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
    if (!setting_read.load(std::memory_order_acquire)) {
        setting.store(read_setting(), std::memory_order_relaxed);
        setting_read.store(true, std::memory_order_release);
    }
    return setting.load(std::memory_order_relaxed);
}

void set_thread_setting(unsigned most) {
    setting.store(most, std::memory_order_relaxed);
    setting_read.store(true, std::memory_order_release);
}

bool may_start_threads() { return thread_setting() != 1; }

unsigned worker_threads() {
    const unsigned most = thread_setting() == 0 ? kMostThreads : std::min(thread_setting(), kMostThreads);
    const unsigned side = side_threads.load(std::memory_order_relaxed);
    const unsigned usable = std::min(usable_processors(), most);
    return usable > side ? usable - side : 1;
}

unsigned table_threads(std::uint64_t entries) {
    return entries < kEntriesForThreads ? 1 : worker_threads();
}

void fail_thread_starts_from(unsigned part) { first_failing_thread = part; }

bool thread_start_fails(unsigned part) {
    const unsigned first = first_failing_thread.load(std::memory_order_relaxed);
    return first != 0 && part >= first;
}

struct SideThread::Running {
    std::thread thread;
};

SideThread::SideThread() noexcept = default;

SideThread::~SideThread() { join(); }

bool SideThread::start(void (*run)(void* state), void* state) noexcept {
    if (running_ || !may_start_threads()) return false;
    try {
        auto running = std::make_unique<Running>();
        side_threads.fetch_add(1, std::memory_order_relaxed);
        try {
            running->thread = std::thread(run, state);
        } catch (...) {
            side_threads.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        running_ = std::move(running);
        return true;
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
        return false;
    }
}

void SideThread::join() noexcept {
    if (!running_) return;
    running_->thread.join();
    running_.reset();
    side_threads.fetch_sub(1, std::memory_order_relaxed);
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
