// SPDX-License-Identifier: MIT
// Reads of an input at offsets of their own: the bytes they give, from
// several threads at once, the stream they leave as it was, and what they
// refuse.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using fixtures::Bytes;
using fixtures::TempDir;

Bytes counting_bytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

struct FileReadsTest : testing::Test {
    TempDir dir;
    Bytes bytes = counting_bytes(100000);
    std::string path = fixtures::utf8(dir / "input.bin");
    void SetUp() override { fixtures::write_file(dir / "input.bin", bytes); }
};

TEST_F(FileReadsTest, ReadsAtOffsetsFromThreadsAndLeaveTheStreamWhereItWas) {
    const lexcrib::FileHolder stream = lexcrib::open_file(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    // The stream has read ahead into its buffer: the reads start at its
    // position all the same.
    std::uint8_t head[100];
    ASSERT_EQ(std::fread(head, 1, sizeof head, stream.get()), sizeof head);
    const std::uint64_t size = bytes.size() - sizeof head;
    {
        const lexcrib::FileReads reads(stream.get(), size);
        ASSERT_TRUE(reads.usable());
        EXPECT_EQ(reads.start(), sizeof head);
        constexpr unsigned kThreads = 4;
        constexpr std::size_t kPiece = 997;
        std::vector<Bytes> got(kThreads, Bytes(size));
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread reads the whole in pieces, from the end backwards.
                for (std::uint64_t end = size; end > 0;) {
                    const std::uint64_t from = end > kPiece ? end - kPiece : 0;
                    const std::span<std::uint8_t> into(got[t].data() + from, end - from);
                    if (!reads.read(into, from)) return;
                    end = from;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        const Bytes want(bytes.begin() + sizeof head, bytes.end());
        for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
    }
    std::uint8_t next[3];
    ASSERT_EQ(std::fread(next, 1, sizeof next, stream.get()), sizeof next);
    EXPECT_EQ(Bytes(next, next + 3), Bytes(bytes.begin() + 100, bytes.begin() + 103));
}

TEST_F(FileReadsTest, RefusesReadsPastTheSizeGivenOrTheFile) {
    const lexcrib::FileHolder stream = lexcrib::open_file(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> into(10);
    {
        const lexcrib::FileReads reads(stream.get(), 1000);
        ASSERT_TRUE(reads.usable());
        EXPECT_TRUE(reads.read(into, 990));
        EXPECT_EQ(into, Bytes(bytes.begin() + 990, bytes.begin() + 1000));
        EXPECT_FALSE(reads.read(into, 991));
        EXPECT_FALSE(reads.read(into, UINT64_MAX - 5));
    }
    {
        // A size the file does not have: the read that runs past its end fails.
        const lexcrib::FileReads reads(stream.get(), bytes.size() + 1000);
        ASSERT_TRUE(reads.usable());
        EXPECT_TRUE(reads.read(into, bytes.size() - 10));
        EXPECT_FALSE(reads.read(into, bytes.size() - 5));
        EXPECT_FALSE(reads.read(into, bytes.size() + 100));
    }
}

TEST(FileReads, APipeIsNotUsable) {
    int ends[2] = {-1, -1};
#if defined(_WIN32)
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
    std::FILE* stream = _fdopen(ends[0], "rb");
    _close(ends[1]);
#else
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* stream = ::fdopen(ends[0], "rb");
    ::close(ends[1]);
#endif
    ASSERT_NE(stream, nullptr);
    const lexcrib::FileHolder held(stream);
    const lexcrib::FileReads reads(held.get(), 10);
    EXPECT_FALSE(reads.usable());
    std::vector<std::uint8_t> into(1);
    EXPECT_FALSE(reads.read(into, 0));
}

TEST_F(FileReadsTest, SeekInputMovesTheStreamAndClearsItsEnd) {
    const lexcrib::FileHolder stream = lexcrib::open_file(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    ASSERT_EQ(std::fseek(stream.get(), 0, SEEK_END), 0);
    ASSERT_EQ(std::fgetc(stream.get()), EOF);
    ASSERT_TRUE(std::feof(stream.get()));
    ASSERT_TRUE(lexcrib::seek_input(stream.get(), 5000));
    EXPECT_FALSE(std::feof(stream.get()));
    EXPECT_EQ(std::fgetc(stream.get()), bytes[5000]);
}

}  // namespace
