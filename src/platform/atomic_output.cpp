// SPDX-License-Identifier: MIT
// AtomicOutput, written once on top of the system calls of
// atomic_output_system.h, and the test hooks of its steps.
#include "platform/atomic_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "platform/atomic_output_system.h"

namespace lexcrib {

namespace {

// ---- The write-fault hook ---------------------------------------------------

std::uint64_t output_steps_taken = 0;
std::uint64_t failing_output_step = 0;  // absolute number of the step to fail; 0 none
int failing_output_error = 0;

// ---- The early sync -----------------------------------------------------------

// Each early sync costs the device a flush of its own, and a step much larger
// leaves a part of the file to the sync of commit().
constexpr std::uint64_t kEarlySyncStepBytes = std::uint64_t{32} << 20;
std::uint64_t early_sync_step_bytes = kEarlySyncStepBytes;
int early_sync_error = 0;  // 0: early syncs call the system
EarlySyncStart early_sync_start = nullptr;

// ---- The test hook on created temporary files -----------------------------------

void (*temp_creation_observer)(const char* path) = nullptr;

// ---- The path the interrupt handler removes -----------------------------------

char guarded_path_bytes[output_system::kGuardedPathMax];
volatile std::sig_atomic_t guard_armed = 0;

}  // namespace

namespace output_system {

bool output_step_fails() {
    ++output_steps_taken;
    if (output_steps_taken != failing_output_step) return false;
    failing_output_step = 0;
    errno = failing_output_error;
    return true;
}

// The early sync is started with the first step, so a small file never has
// one and is only synced in commit().
void note_written(Sink& sink, std::uint64_t bytes) {
    sink.written += bytes;
    if (!sink.may_sync_early || sink.written - sink.told_early < sink.early_step) return;
    if (!sink.early) {
        sink.early = sink.start_early(sink.fd, sink.early_error);
        if (!sink.early) {
            sink.may_sync_early = false;  // none to be had: synced in commit() alone
            return;
        }
    }
    sink.early->written(sink.written);
    sink.told_early = sink.written;
}

bool store_guarded_path(const std::string& path) {
    if (guard_armed != 0 || path.size() >= kGuardedPathMax) return false;
    std::memcpy(guarded_path_bytes, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard_armed = 1;
    return true;
}

void clear_guarded_path() {
    guard_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

const char* guarded_path() noexcept { return guard_armed != 0 ? guarded_path_bytes : nullptr; }

}  // namespace output_system

using namespace output_system;

namespace {

// Ends the early sync before the file is synced or closed: with `complete`
// (a commit) after the syncs it was asked for. A failed early sync fails the
// output like a failed write; the first failure of either is the one kept.
void finish_early_sync(Sink& sink, bool complete) {
    if (!sink.early) return;
    const int error = sink.early->finish(complete);
    sink.early.reset();
    if (sink.error == 0) sink.error = error;
}

// The errno of a failed output: its first failed write, else errno.
int output_error(const Sink& sink) {
    if (sink.error != 0) return sink.error;
    return errno != 0 ? errno : EIO;
}

// Creates a temporary file beside `target` under a name not yet taken; the
// interrupt handler knows the name before the file exists, so that no moment
// leaves it behind.
bool create_temp(const std::string& target, const TargetInfo& info, std::string& temp, int& fd,
                 bool& guarded) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temp_name_for(target);
        guarded = guard_temp(temp);
        fd = create_exclusive(temp, info);
        if (fd >= 0) {
            if (temp_creation_observer != nullptr) temp_creation_observer(temp.c_str());
            return true;
        }
        const int error = errno;
        if (guarded) unguard_temp();
        guarded = false;
        temp.clear();
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

}  // namespace

void fail_nth_output_step(std::uint64_t n, int error) {
    failing_output_step = n == 0 ? 0 : output_steps_taken + n;
    failing_output_error = error;
}

std::uint64_t output_step_count() { return output_steps_taken; }

void set_early_sync(std::uint64_t step_bytes, int error) {
    early_sync_step_bytes = step_bytes == 0 ? kEarlySyncStepBytes : step_bytes;
    early_sync_error = error;
}

void set_early_sync_start(EarlySyncStart start) { early_sync_start = start; }

void observe_temp_creation(void (*observe)(const char* path)) { temp_creation_observer = observe; }

// ---- AtomicOutput ---------------------------------------------------------------

struct AtomicOutput::State {
    std::string target;  // the file to replace, links followed
    std::string temp;    // the temporary file while it exists; empty in place
    Sink sink;           // its descriptor, and the first failed write
    std::FILE* stream = nullptr;
    bool guarded = false;  // the interrupt handler knows `temp`
};

AtomicOutput::AtomicOutput() noexcept = default;
AtomicOutput::~AtomicOutput() { discard(); }

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept = default;

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
    if (this != &other) {
        discard();
        state_ = std::move(other.state_);
    }
    return *this;
}

std::FILE* AtomicOutput::stream() const { return state_ ? state_->stream : nullptr; }

bool AtomicOutput::in_place() const { return state_ && state_->stream != nullptr && state_->temp.empty(); }

// Keeps errno as it found it: it runs after the failure that callers read
// errno for, and closing a stream may set errno on the way (a C library's
// checks of the stream, a sanitizer's interceptor).
void AtomicOutput::discard() noexcept {
    if (!state_) return;
    const int error = errno;
    State& s = *state_;
    if (s.stream != nullptr) (void)std::fclose(s.stream);  // the output is being thrown away
    // Waits for an early sync under way: the file stays open until it ends.
    finish_early_sync(s.sink, false);
    if (s.sink.fd >= 0) close_file(s.sink.fd);
    if (!s.temp.empty()) remove_file(s.temp);
    if (s.guarded) unguard_temp();
    state_.reset();
    errno = error;
}

bool AtomicOutput::writes_in_place(const char* target) {
    try {
        std::string resolved = target;
        TargetInfo info;
        return resolve_links(resolved) && examine_target(resolved, info) && info.kind == TargetKind::special;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool AtomicOutput::open(const char* target) {
    discard();
    try {
        state_ = std::make_unique<State>();
        State& s = *state_;
        s.target = target;
        TargetInfo info;
        bool ready = resolve_links(s.target) && examine_target(s.target, info);
        if (ready && info.kind == TargetKind::special) {
            s.sink.fd = open_in_place(s.target);
            ready = s.sink.fd >= 0;
        } else if (ready) {
            ready = create_temp(s.target, info, s.temp, s.sink.fd, s.guarded) &&
                    (info.kind != TargetKind::regular || copy_attributes(s.sink.fd, info));
            s.sink.may_sync_early = ready && early_sync_start != nullptr;
            s.sink.start_early = early_sync_start;
            s.sink.early_step = early_sync_step_bytes;
            s.sink.early_error = early_sync_error;
        }
        if (ready) {
            s.stream = stream_on(s.sink);
            ready = s.stream != nullptr;
        }
        if (ready) return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    discard();
    return false;
}

bool AtomicOutput::commit() {
    if (!state_ || state_->stream == nullptr) {
        errno = EINVAL;
        return false;
    }
    State& s = *state_;
    const bool in_place = s.temp.empty();
    errno = 0;
    bool ok = !output_step_fails() && std::fflush(s.stream) == 0 && std::ferror(s.stream) == 0;
    if (ok) {
        (void)std::fclose(s.stream);  // flushed already; the descriptor is still ours
        s.stream = nullptr;
        finish_early_sync(s.sink, true);
        ok = in_place || (!output_step_fails() && s.sink.error == 0 && sync_file(s.sink.fd));
    }
    if (ok) {
        const bool injected = output_step_fails();
        const int injected_error = errno;
        ok = close_file(s.sink.fd) && !injected;
        if (injected) errno = injected_error;
        s.sink.fd = -1;
    }
    if (ok && !in_place) {
        ok = !output_step_fails() && replace_file(s.temp, s.target);
        if (ok) {
            s.temp.clear();
            sync_directory_of(s.target);
            remove_stale_temps(s.target);
        }
    }
    if (!ok) {
        errno = output_error(s.sink);
        discard();
        return false;
    }
    discard();
    return true;
}

}  // namespace lexcrib
