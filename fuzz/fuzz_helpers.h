// SPDX-License-Identifier: MIT
// Small helpers shared by the fuzz targets: a fixed code page table, the
// fuzz input as a stream or as UTF-16 units, and a quiet standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fixtures.h"

#if defined(_WIN32)
#include <process.h>
#define LEXCRIB_FUZZ_PID _getpid()
#define LEXCRIB_FUZZ_NULL_DEVICE "NUL"
#else
#include <unistd.h>
#define LEXCRIB_FUZZ_PID getpid()
#define LEXCRIB_FUZZ_NULL_DEVICE "/dev/null"
#endif

namespace fuzz {

// The decoder and encoder print their failures whatever the flags; the fuzz
// targets care only about crashes and broken round trips, so the console
// lines go nowhere. Called at the top of every target; acts once.
inline void quiet_stdout() {
    static const bool done = std::freopen(LEXCRIB_FUZZ_NULL_DEVICE, "w", stdout) != nullptr;
    (void)done;
}

// The code page every target uses: index k holds U+0000 + k for k below 600
// (Latin-1 and beyond, so escaped indices up to FF FF 5B reach real units),
// and index 600 holds a second 'A', which the encoder never chooses.
constexpr std::int32_t kIdentityUnits = 600;
inline const std::vector<char16_t>& table() {
    static const std::vector<char16_t> units = [] {
        std::vector<char16_t> t;
        t.reserve(kIdentityUnits + 1);
        for (std::int32_t k = 0; k < kIdentityUnits; ++k) t.push_back(static_cast<char16_t>(k));
        t.push_back(u'A');
        return t;
    }();
    return units;
}
inline std::int32_t table_len() { return static_cast<std::int32_t>(table().size()); }
inline bool in_table(char16_t unit) { return unit < kIdentityUnits; }

// A file name in the temporary directory, unique to this process, for the
// operations that take a path; the file is removed when the program ends.
class TempPath {
public:
    explicit TempPath(const char* name)
        : path_((std::filesystem::temp_directory_path() /
                 ("lexcrib-fuzz-" + std::to_string(LEXCRIB_FUZZ_PID) + "-" + name))
                    .string()) {}
    ~TempPath() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const char* c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

// The input as a read-only stream, positioned at its start; null if none can
// be made. The caller closes it before the input goes away. On POSIX the
// stream reads the input in place (fmemopen), so a run touches no file;
// elsewhere it is a temporary file, removed when closed.
inline std::FILE* file_with(const std::uint8_t* data, std::size_t size) {
#if defined(_WIN32)
    return fixtures::ScratchStream(fixtures::Bytes(data, data + size)).release();
#else
    // fmemopen takes a writable buffer, but a stream opened "rb" never
    // writes to it; an empty input still needs an address.
    static std::uint8_t none = 0;
    void* bytes = size == 0 ? &none : const_cast<std::uint8_t*>(data);
    return fmemopen(bytes, size, "rb");
#endif
}

// A stream opened for writing that keeps what is written in memory on POSIX
// (open_memstream) and in a temporary file elsewhere; get() is null if none
// could be made.
class OutputStream {
public:
#if defined(_WIN32)
    OutputStream() : file_(std::tmpfile()) {}
#else
    OutputStream() : file_(open_memstream(&buffer_, &size_)) {}
#endif
    ~OutputStream() {
        if (file_ != nullptr) (void)std::fclose(file_);
        std::free(buffer_);
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    std::FILE* get() const { return file_; }

    // Every byte written so far.
    std::vector<std::uint8_t> bytes();

private:
    char* buffer_ = nullptr;  // open_memstream's buffer, valid after a flush
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Every byte of an open stream, from its start.
inline std::vector<std::uint8_t> contents(std::FILE* file) {
    std::vector<std::uint8_t> bytes;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

inline std::vector<std::uint8_t> OutputStream::bytes() {
    // A failed flush leaves bytes out, which the caller's comparison reports.
    (void)std::fflush(file_);
#if defined(_WIN32)
    std::vector<std::uint8_t> all = contents(file_);
    std::fseek(file_, 0, SEEK_END);
    return all;
#else
    const auto* begin = reinterpret_cast<const std::uint8_t*>(buffer_);
    return {begin, begin + size_};
#endif
}

// The input as UTF-16LE units, two bytes each, up to the first 0 unit; an odd
// last byte is left out.
inline std::u16string units_until_zero(const std::uint8_t* data, std::size_t size) {
    std::u16string units;
    units.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == u'\0') break;
        units.push_back(unit);
    }
    return units;
}

// A property of the code did not hold: say which, and crash so the fuzzer
// keeps the input.
[[noreturn]] inline void broken(const char* what) {
    (void)std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
