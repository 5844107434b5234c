// SPDX-License-Identifier: MIT
// What the tests of the atomic output look at on POSIX systems: a folder's
// whole listing, a whole output written at once, a file's mode bits.
#pragma once

#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "fixtures.h"
#include "platform/atomic_output.h"

namespace output_checks {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Everything under `dir`: each name with its bytes, or with "link:<text>" for
// a symbolic link and "dir" for a directory, so one comparison shows all.
inline void list_into(const fs::path& dir, const fs::path& base,
                      std::map<std::string, std::string>& out) {
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string name = item.path().lexically_relative(base).string();
        const fs::file_status status = fs::symlink_status(item.path());
        if (fs::is_symlink(status)) {
            out[name] = "link:" + fs::read_symlink(item.path()).string();
        } else if (fs::is_directory(status)) {
            out[name] = "dir";
            list_into(item.path(), base, out);
        } else {
            const Bytes bytes = fixtures::read_file(item.path());
            out[name] = std::string(bytes.begin(), bytes.end());
        }
    }
}

inline std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    list_into(dir, dir, out);
    return out;
}

// Bytes long enough that the stream writes them in several pieces.
inline Bytes long_output() {
    Bytes bytes(40000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

// Opens `target`, writes `bytes` and commits; errno tells why on false.
inline bool write_whole(const fs::path& target, const Bytes& bytes) {
    lexcrib::AtomicOutput out;
    if (!out.open(target.string().c_str())) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) return false;
    return out.commit();
}

inline mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

}  // namespace output_checks

#endif  // !_WIN32
