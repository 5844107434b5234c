// SPDX-License-Identifier: MIT
// The names of an output's temporary files: how one is made, and how a later
// run knows those that a killed run left behind.
//
// A temporary name is "<target>.tmp-<host>-<pid>-<random>". The random part
// keeps another user from taking the next names beforehand (the file is
// still created exclusively, and another name tried when one is taken); the
// host and the process number tell a later run on the same machine whether
// the process that made the file still lives.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/atomic_output_system.h"

namespace lexcrib {

namespace {

// The test hook's next random part; 0: drawn at random.
std::uint64_t fixed_random_part = 0;

constexpr std::size_t kRandomDigits = 16;  // hexadecimal, of 64 bits
constexpr std::size_t kMaxHostBytes = 64;  // the longest host name POSIX systems give
constexpr std::string_view kHexDigits = "0123456789abcdef";

// The most bytes of one name in a path that every system we run on takes
// (NAME_MAX on Linux and macOS; 255 UTF-16 units on Windows, never more than
// the UTF-8 bytes).
constexpr std::size_t kMaxNameBytes = 255;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return kHexDigits.find(c) != std::string_view::npos; }

// The machine's name as the temporary names carry it: ASCII letters, digits,
// '.', '_' and '-' as they are, any other byte as '_', cut at 64 bytes, so
// that it can stand in any file name; empty when the system gives none.
const std::string& host_part() {
    static const std::string part = [] {
        std::string name = output_system::machine_name();
        if (name.size() > kMaxHostBytes) name.resize(kMaxHostBytes);
        for (char& c : name) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
                               c == '.' || c == '_' || c == '-';
            if (!plain) c = '_';
        }
        return name;
    }();
    return part;
}

// ".tmp-<host>-": what every temporary name made on this machine holds
// before its process number. A machine without a name writes "unknown" and
// never takes another file for one of its own.
std::string host_stem() {
    const std::string& host = host_part();
    return ".tmp-" + (host.empty() ? std::string("unknown") : host) + "-";
}

// The finalizer of splitmix64: every bit of the result depends on every bit
// of `x`.
std::uint64_t mixed(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// The system's random bits, mixed with the clock and a count, so that a
// system without a source of them still gives a name not seen before.
std::uint64_t random_part() {
    if (fixed_random_part != 0) return fixed_random_part++;
    std::uint64_t bits = 0;
    try {
        std::random_device device;
        bits = (std::uint64_t{device()} << 32) ^ device();
    } catch (const std::exception&) {
        // No source of random bits: the clock and the count below remain.
    }
    static std::uint64_t drawn = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return bits ^ mixed(static_cast<std::uint64_t>(now) + (++drawn << 48) +
                        std::uint64_t{output_system::process_number()});
}

std::string hex_digits(std::uint64_t value) {
    std::string out(kRandomDigits, '0');
    for (std::size_t i = kRandomDigits; i-- > 0; value >>= 4) out[i] = kHexDigits[value & 15];
    return out;
}

// `target` followed by `suffix`, with the target's own name cut where the two
// would pass kMaxNameBytes, at a character boundary: a target whose name is
// nearly that long can still be replaced.
std::string name_beside(const std::string& target, const std::string& suffix) {
    const std::size_t start = output_system::name_start(target);
    const std::size_t name_bytes = target.size() - start;
    std::size_t keep = std::min(name_bytes, kMaxNameBytes - suffix.size());
    const auto continues = [&](std::size_t at) {
        return (static_cast<unsigned char>(target[start + at]) & 0xC0) == 0x80;
    };
    while (keep > 0 && keep < name_bytes && continues(keep)) --keep;
    return target.substr(0, start + keep) + suffix;
}

// A temporary name's ending, from `stem` on, and the process number in it.
struct TempEnding {
    std::string suffix;
    unsigned long process = 0;
};

// The ending of `name` when it ends as the temporary names of this machine
// do: `stem`, a process number, '-' and the random part.
std::optional<TempEnding> temp_ending(std::string_view name, std::string_view stem) {
    if (name.size() < kRandomDigits + 2) return std::nullopt;
    const std::size_t random_at = name.size() - kRandomDigits;
    if (name[random_at - 1] != '-' ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(random_at), name.end(),
                     is_hex_digit))
        return std::nullopt;
    const std::size_t digits_end = random_at - 1;
    std::size_t digits_at = digits_end;
    while (digits_at > 0 && is_digit(name[digits_at - 1])) --digits_at;
    constexpr std::size_t kMaxProcessDigits = 10;  // of a 32-bit number, as every system has
    if (digits_at == digits_end || digits_end - digits_at > kMaxProcessDigits ||
        !name.substr(0, digits_at).ends_with(stem))
        return std::nullopt;
    std::uint64_t process = 0;
    for (std::size_t i = digits_at; i < digits_end; ++i)
        process = process * 10 + static_cast<std::uint64_t>(name[i] - '0');
    if (process > 0xFFFFFFFFu) return std::nullopt;
    TempEnding ending;
    ending.process = static_cast<unsigned long>(process);
    ending.suffix = std::string(name.substr(digits_at - stem.size()));
    return ending;
}

}  // namespace

void fix_temp_random_part(std::uint64_t first) { fixed_random_part = first; }

namespace output_system {

std::size_t name_start(const std::string& path) {
#ifdef _WIN32
    const std::size_t separator = path.find_last_of("/\\");
#else
    const std::size_t separator = path.rfind('/');
#endif
    return separator == std::string::npos ? 0 : separator + 1;
}

std::string temp_name_for(const std::string& target) {
    return name_beside(
        target, host_stem() + std::to_string(process_number()) + "-" + hex_digits(random_part()));
}

// Another user's file is never this run's to remove, nor a file whose
// process may still write it; process 0 names no run.
void remove_stale_temps(const std::string& target) noexcept {
    if (host_part().empty()) return;
    try {
        const std::string stem = host_stem();
        const std::string dir = target.substr(0, name_start(target));
        for_each_name(dir, [&](const std::string& name) {
            const std::optional<TempEnding> ending = temp_ending(name, stem);
            if (!ending || ending->process == 0) return;
            const std::string path = dir + name;
            if (name_beside(target, ending->suffix) == path && is_own_file(path) &&
                process_is_gone(ending->process))
                remove_file(path);
        });
    } catch (const std::exception&) {
        // Out of memory: the files stay for a later run.
    }
}

}  // namespace output_system

}  // namespace lexcrib
