// SPDX-License-Identifier: MIT
// Reads of an input at offsets of their own: the bytes they give, from
// several threads at once, the stream they leave as it was, and what they
// refuse.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include "platform/win32.h"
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
    // The stream goes on from where it was, past what its buffer held.
    EXPECT_EQ(std::ftell(stream.get()), 100);
    Bytes rest(bytes.size());
    rest.resize(std::fread(rest.data(), 1, rest.size(), stream.get()));
    EXPECT_EQ(rest, Bytes(bytes.begin() + 100, bytes.end()));
}

#if defined(_WIN32)
// The stream's own handle is never moved: the reads go through another.
TEST_F(FileReadsTest, LeaveTheStreamsHandleWhereItWas) {
    const lexcrib::FileHolder stream = lexcrib::open_file(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream.get())));
    const auto position = [&] {
        LARGE_INTEGER at{};
        EXPECT_TRUE(SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT));
        return at.QuadPart;
    };
    const LONGLONG before = position();
    const lexcrib::FileReads reads(stream.get(), bytes.size());
    ASSERT_TRUE(reads.usable());
    std::vector<std::uint8_t> into(1000);
    EXPECT_TRUE(reads.read(into, 5000));
    EXPECT_EQ(position(), before);
}
#endif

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
        // From a position inside the file: an offset that would wrap round
        // to a byte of the file is refused all the same.
        ASSERT_EQ(std::fseek(stream.get(), 100, SEEK_SET), 0);
        const lexcrib::FileReads reads(stream.get(), 1000);
        ASSERT_TRUE(reads.usable());
        EXPECT_TRUE(reads.read(into, 0));
        EXPECT_EQ(into, Bytes(bytes.begin() + 100, bytes.begin() + 110));
        EXPECT_FALSE(reads.read(into, UINT64_MAX - 50));
        EXPECT_FALSE(reads.read(into, 995));
        ASSERT_EQ(std::fseek(stream.get(), 0, SEEK_SET), 0);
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

#if !defined(_WIN32)
// Offsets past 2 and 4 GiB, in a sparse file whose few bytes lie there.
TEST(FileReads, ReadsPastFourGibibytes) {
    const TempDir dir;
    const std::filesystem::path path = dir / "sparse.bin";
    constexpr std::uint64_t kStart = std::uint64_t{5} << 29;  // 2.5 GiB
    constexpr std::uint64_t kFar = std::uint64_t{2} << 30;    // 2 GiB further, past 4 GiB
    fixtures::write_file(path, {});
    std::filesystem::resize_file(path, kStart + kFar + 4);
    {
        std::FILE* out = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(::fseeko(out, static_cast<off_t>(kStart + kFar), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("\x01\x02\x03\x04", 1, 4, out), 4U);
        ASSERT_EQ(std::fclose(out), 0);
    }
    const lexcrib::FileHolder stream = lexcrib::open_file(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    ASSERT_TRUE(lexcrib::seek_input(stream.get(), kStart));
    const lexcrib::FileReads reads(stream.get(), kFar + 4);
    ASSERT_TRUE(reads.usable());
    EXPECT_EQ(reads.start(), kStart);
    std::vector<std::uint8_t> into(6);
    EXPECT_TRUE(reads.read(into, kFar - 2));
    EXPECT_EQ(into, (Bytes{0, 0, 1, 2, 3, 4}));
    EXPECT_FALSE(reads.read(into, kFar));
}
#endif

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
