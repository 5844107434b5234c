// SPDX-License-Identifier: MIT
#include "fast/threads.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "platform/atomic_output.h"

#if !defined(_WIN32)
#include <pthread.h>

#include <csignal>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace lexcrib {

namespace {

std::atomic<bool> setting_read{false};
std::atomic<unsigned> setting{0};
std::atomic<unsigned> first_failing_thread{0};  // 0: every thread start is tried
std::atomic<unsigned> side_threads{0};          // SideThreads running now

// While it lives, this thread does not take the signals that end an output
// (platform/atomic_output.h), nor does a thread it starts: they reach the
// thread that writes the output, whose handler removes its temporary file.
class OutputSignalsBlocked {
public:
#if defined(_WIN32)
    OutputSignalsBlocked() = default;
#else
    OutputSignalsBlocked() {
        sigset_t guarded;
        sigemptyset(&guarded);
        for (const int signal_number : output_signals()) sigaddset(&guarded, signal_number);
        (void)pthread_sigmask(SIG_BLOCK, &guarded, &previous_);
    }
    ~OutputSignalsBlocked() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
#endif
public:
    OutputSignalsBlocked(const OutputSignalsBlocked&) = delete;
    OutputSignalsBlocked& operator=(const OutputSignalsBlocked&) = delete;
};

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

std::atomic<unsigned> pretended_processors{0};  // the test hook; 0: the system's

unsigned usable_processors() {
    if (const unsigned pretended = pretended_processors.load(std::memory_order_relaxed);
        pretended != 0)
        return pretended;
    unsigned processors = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return processors;
}

#if defined(__linux__)
// The address space this process still may take under its limit (ulimit -v),
// or UINT64_MAX when it has none.
std::uint64_t address_space_left() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    // /proc/self/statm starts with the pages the process has mapped; read
    // without the C library's streams, which would allocate.
    char text[64] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UINT64_MAX;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    (void)::close(fd);
    std::uint64_t pages = 0;
    if (got <= 0 || std::from_chars(text, text + got, pages).ec != std::errc{}) return UINT64_MAX;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return used >= limit.rlim_cur ? 0 : limit.rlim_cur - used;
}

// What one more worker thread takes of the address space for the rest of the
// run: its stack, and the heap of its own that glibc's allocator reserves for
// every thread that allocates (64 MB on a 64-bit system), which stays
// reserved after the thread ends and which no other thread draws on.
std::uint64_t address_space_of_a_thread() {
    constexpr std::uint64_t kThreadHeap = std::uint64_t{64} << 20;
    rlimit stack{};
    const bool sized = ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY;
    return kThreadHeap + (sized ? stack.rlim_cur : std::uint64_t{8} << 20);
}

// The threads a job may run on so that, under a limit on the address space,
// they take at most an eighth of what is left. Eight threads need half a
// gigabyte more than one, and when a job runs out on them, the plain path
// that goes on from there cannot draw on the free memory of their heaps:
// what is left must hold the rest of the run as it would for one thread.
// (One heap for all threads would let it, but their waiting for each other
// there made eight threads slower than one.)
unsigned threads_the_address_space_holds(unsigned threads) {
    const std::uint64_t left = address_space_left();
    if (left == UINT64_MAX) return threads;
    const std::uint64_t more = left / 8 / address_space_of_a_thread();
    return static_cast<unsigned>(std::min<std::uint64_t>(threads, 1 + more));
}
#else
unsigned threads_the_address_space_holds(unsigned threads) { return threads; }
#endif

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
    const unsigned most =
        thread_setting() == 0 ? kMostThreads : std::min(thread_setting(), kMostThreads);
    const unsigned side = side_threads.load(std::memory_order_relaxed);
    const unsigned usable = std::min(usable_processors(), most);
    return threads_the_address_space_holds(usable > side ? usable - side : 1);
}

unsigned table_threads(std::uint64_t entries) {
    return entries < kEntriesForThreads ? 1 : worker_threads();
}

void fail_thread_starts_from(unsigned part) { first_failing_thread = part; }

void pretend_processors(unsigned count) { pretended_processors = count; }

bool thread_start_fails(unsigned part) {
    const unsigned first = first_failing_thread.load(std::memory_order_relaxed);
    return first != 0 && part >= first;
}

struct SideThread::Running {
    std::thread thread;
};

SideThread::SideThread() noexcept = default;

SideThread::~SideThread() { join(); }

bool SideThread::start(void (*run)(void* state), void* state,
                       [[maybe_unused]] const char* name) noexcept {
    // worker_threads() counts the caller's thread and the side threads that
    // run: a new one needs one more beside them.
    if (running_ || !may_start_threads() || worker_threads() < 2 || thread_start_fails(1))
        return false;
    try {
        auto running = std::make_unique<Running>();
        side_threads.fetch_add(1, std::memory_order_relaxed);
        try {
            // The new thread starts with the blocked signals of this one.
            [[maybe_unused]] const OutputSignalsBlocked blocked;
            running->thread = std::thread(run, state);
        } catch (...) {
            side_threads.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
#if defined(__GLIBC__)
        if (name != nullptr) (void)pthread_setname_np(running->thread.native_handle(), name);
#endif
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
