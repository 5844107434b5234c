// SPDX-License-Identifier: MIT
#include "fast/early_sync.h"

#include "platform/atomic_output.h"
#include "platform/memory.h"

#if defined(__GLIBC__)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "fast/threads.h"
#endif

namespace lexcrib {

#if defined(__GLIBC__)
namespace {

// A sync the device is slower at than the writer takes in every step written
// meanwhile. The thread is the parent's: a holder with a live EarlySync must
// not be destroyed in a forked child. The tool never forks.
class EarlySync final : public EarlySyncer {
public:
    EarlySync(int fd, int failing_error) : fd_(fd), failing_error_(failing_error) {}

    // Starts the thread; false when none can be had.
    bool start() {
        // The name tells the thread from those of a debugger or a sanitizer
        // in a listing of the process; without it the thread works the same.
        // A side thread never takes the signals that end an output.
        return thread_.start([](void* self) { static_cast<EarlySync*>(self)->run(); }, this,
                             kEarlySyncThreadName);
    }
    EarlySync(const EarlySync&) = delete;
    EarlySync& operator=(const EarlySync&) = delete;
    ~EarlySync() override { (void)finish(false); }

    void written(std::uint64_t total) override {
        {
            const std::lock_guard lock(mutex_);
            written_ = total;
        }
        wake_.notify_one();
    }

    // A sync under way cannot be broken off, so even without `complete` it
    // is waited for.
    int finish(bool complete) override {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            complete_ = complete;
        }
        wake_.notify_one();
        thread_.join();
        return error_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        std::uint64_t synced = 0;
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || written_ != synced; });
            if (stop_ && (!complete_ || written_ == synced)) return;
            const std::uint64_t upto = written_;
            lock.unlock();
            const int error = sync_now();
            lock.lock();
            if (error_ == 0) error_ = error;
            synced = upto;
        }
    }

    // 0, or the errno of a failed sync.
    int sync_now() const {
        if (failing_error_ != 0) return failing_error_;
        return ::fdatasync(fd_) == 0 ? 0 : errno;
    }

    int fd_;
    int failing_error_;  // the test hook's error; 0: the system syncs
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t written_ = 0;
    bool stop_ = false;
    bool complete_ = false;
    int error_ = 0;
    SideThread thread_;
};

#if defined(SYNC_FILE_RANGE_WRITE)
// Without a thread of its own, the early sync asks the system to start
// writing each step back to the device and does not wait: the device then
// takes the bytes while the rest is made, as it does for the thread, though
// the sync in commit() still has the last step and the device's flush left.
// It is a hint: the system may drop it, and a failure to start (or of the
// writing itself) is what the sync in commit() reports.
class WritebackStart final : public EarlySyncer {
public:
    explicit WritebackStart(int fd) : fd_(fd) {}

    void written(std::uint64_t total) override {
        (void)::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(total - started_),
                                SYNC_FILE_RANGE_WRITE);
        started_ = total;
    }
    int finish(bool) override { return 0; }

private:
    int fd_;
    std::uint64_t started_ = 0;
};

std::unique_ptr<EarlySyncer> start_writeback(int fd) { return std::make_unique<WritebackStart>(fd); }
#else
std::unique_ptr<EarlySyncer> start_writeback(int) { return nullptr; }
#endif

// The thread where one can be had, else the writeback hint.
std::unique_ptr<EarlySyncer> start_early_sync(int fd, int failing_error) noexcept {
    try {
        auto sync = std::make_unique<EarlySync>(fd, failing_error);
        if (sync->start()) return sync;
        return start_writeback(fd);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void install_early_sync() { set_early_sync_start(start_early_sync); }
#else
// The stream's writes do not pass through the holder: nothing to sync early.
void install_early_sync() {}
#endif

void set_up_fast_paths() {
    tune_allocator();
    install_early_sync();
}

}  // namespace lexcrib
