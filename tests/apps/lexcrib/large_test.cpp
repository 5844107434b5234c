// SPDX-License-Identifier: MIT
// The built program on inputs far larger than any real string table: text
// files of several hundred megabytes whose content is one huge line, and STR
// files of 2 GiB and more (sparse, so they take no disk space). Every run must
// end with the program's own message or a correct result, and its peak
// resident memory (from wait4) must stay within a small multiple of the
// input's size. These tests take seconds and gigabytes, so they carry the
// CTest label "large", which the quick test presets leave out.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

using fixtures::kBanner;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct Outcome {
    int status = -1;
    std::string out;
    std::uint64_t peak_bytes = 0;  // the child's peak resident set
};

// Runs lexcrib on `base` and `operation` inside `dir`, with standard output
// in a file beside it, and waits for it with wait4 to learn its peak memory.
// `threads`, when not empty, is its LEXCRIB_THREADS.
Outcome run_lexcrib(const fs::path& dir, const std::string& base, const std::string& operation,
                    const char* threads = nullptr) {
    const fs::path out_path = dir.parent_path() / (dir.filename().string() + ".stdout");
    Outcome run;
    const pid_t child = fork();
    if (child == 0) {
        std::FILE* out = std::freopen(out_path.c_str(), "w", stdout);
        std::FILE* in = std::freopen("/dev/null", "r", stdin);
        if (out == nullptr || in == nullptr || chdir(dir.c_str()) != 0) _exit(126);
        if (threads != nullptr && setenv("LEXCRIB_THREADS", threads, 1) != 0) _exit(126);
        execl(LEXCRIB_BINARY, LEXCRIB_BINARY, base.c_str(), operation.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
#if defined(__APPLE__)
    run.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss);  // bytes
#else
    run.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes
#endif
    std::ifstream in(out_path, std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// Writes `head`, then `unit` repeated `count` times as UTF-16LE, in large
// blocks so that building the file stays quick.
void write_repeated(const fs::path& path, const Bytes& head, char16_t unit, std::uint64_t count) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    constexpr std::uint64_t kBlockUnits = kMiB / 2;
    const Bytes block = fixtures::utf16le(std::u16string(kBlockUnits, unit));
    const auto* bytes = reinterpret_cast<const char*>(block.data());
    for (std::uint64_t i = 0; i < count / kBlockUnits; ++i)
        out.write(bytes, static_cast<std::streamsize>(block.size()));
    if (const std::uint64_t rest = count % kBlockUnits; rest != 0)
        out.write(bytes, static_cast<std::streamsize>(rest * 2));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// True when the files at `a` and `b` hold the same bytes.
bool same_file(const fs::path& a, const fs::path& b);

// True when the file at `longer` is the file at `shorter` followed by `tail`,
// compared block by block.
bool is_followed_by(const fs::path& shorter, const fs::path& longer, const Bytes& tail) {
    if (fs::file_size(longer) != fs::file_size(shorter) + tail.size()) return false;
    std::ifstream a(shorter, std::ios::binary);
    std::ifstream b(longer, std::ios::binary);
    std::vector<char> x(4 * kMiB);
    std::vector<char> y(4 * kMiB);
    for (std::uint64_t left = fs::file_size(shorter); left > 0;) {
        const auto n = static_cast<std::streamsize>(left < x.size() ? left : x.size());
        a.read(x.data(), n);
        b.read(y.data(), n);
        if (!a || !b || !std::equal(x.begin(), x.begin() + n, y.begin())) return false;
        left -= static_cast<std::uint64_t>(n);
    }
    std::vector<char> rest(tail.size() + 1);
    b.read(rest.data(), static_cast<std::streamsize>(rest.size()));
    return b.gcount() == static_cast<std::streamsize>(tail.size()) &&
           std::equal(tail.begin(), tail.end(), reinterpret_cast<const std::uint8_t*>(rest.data()));
}

bool same_file(const fs::path& a, const fs::path& b) {
    return fs::file_size(a) == fs::file_size(b) && is_followed_by(a, b, {});
}

class LargeInputs : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fixtures::write_file(work_ / "MBToUni.dat",
                             fixtures::code_page_file(fixtures::latin1_table()));
    }
    fixtures::TempDir root_;
    const fs::path work_ = root_ / "work";
};

// One entry line of 200 million units (400 MB) after the header line, with no
// break at its end: created into an STR file (its one payload split into
// text chunks of the largest size) and exported again, it comes back as the
// same file plus the final CR LF. Both files are read in parts on threads;
// under LEXCRIB_THREADS=1 the runs, with no worker thread, write the same
// bytes and print the same lines.
TEST_F(LargeInputs, TextFileWithOneHugeEntryLineGoesThroughStrAndBack) {
    constexpr std::uint64_t kUnits = 200'000'000;
    const fs::path original = root_ / "original.txt";
    write_repeated(original, fixtures::utf16le(u"\uFEFF7\r\n"), u'q', kUnits);
    fs::copy_file(original, work_ / "big.txt");
    const std::uint64_t text_bytes = fs::file_size(original);

    const Outcome create = run_lexcrib(work_, "big", "c");
    EXPECT_EQ(create.out,
              kBanner + "Opening Unicode Text file...\nWriting STR file...\nCreation finished.\n");
    EXPECT_EQ(create.status, 0);
    // The entry taken from the file, its encoding and the container's copy
    // of that: about twice the text file.
    EXPECT_LT(create.peak_bytes, 3 * text_bytes) << create.peak_bytes / kMiB << " MiB";

    // The header and one offset, then the entry: text chunks of the largest
    // payload (0xFFFFFF bytes, odd, so one zero byte pads each), a last text
    // chunk with the rest, the end chunk, and the zero fill to a multiple of 4.
    const std::uint64_t full = kUnits / 0xFFFFFF;
    const std::uint64_t entry = full * (4 + 0xFFFFFF + 1) + 4 + kUnits % 0xFFFFFF + 4;
    ASSERT_EQ(fs::file_size(work_ / "big.str"), 12 + 4 + (entry + 3) / 4 * 4);
    fs::rename(work_ / "big.str", root_ / "threads.str");
    const Outcome create_alone = run_lexcrib(work_, "big", "c", "1");
    EXPECT_EQ(create_alone.out, create.out);
    EXPECT_EQ(create_alone.status, 0);
    EXPECT_TRUE(same_file(root_ / "threads.str", work_ / "big.str"));
    fs::remove(root_ / "threads.str");

    fs::remove(work_ / "big.txt");
    const Outcome exported = run_lexcrib(work_, "big", "x");
    EXPECT_EQ(
        exported.out,
        kBanner + "Opening STR file...\nWriring Unicode Text file...\nExtraction finished.\n");
    EXPECT_EQ(exported.status, 0);
    // The STR file and its decoded text: about one and a half times the
    // text file.
    EXPECT_LT(exported.peak_bytes, 3 * text_bytes) << exported.peak_bytes / kMiB << " MiB";
    EXPECT_TRUE(is_followed_by(original, work_ / "big.txt", fixtures::hex("0D 00 0A 00")));
    fs::rename(work_ / "big.txt", root_ / "threads.txt");
    const Outcome exported_alone = run_lexcrib(work_, "big", "x", "1");
    EXPECT_EQ(exported_alone.out, exported.out);
    EXPECT_EQ(exported_alone.status, 0);
    EXPECT_TRUE(same_file(root_ / "threads.txt", work_ / "big.txt"));
}

// A text file that is one line only, the header, of 150 million units: the
// identifier is refused as soon as its digits leave the 32-bit range, and a
// letter anywhere makes it no number at all. Nothing is written.
TEST_F(LargeInputs, TextFileThatIsOneHugeHeaderLineIsRefused) {
    struct Case {
        const char* name;
        char16_t unit;
        std::string message;
    };
    const Case cases[] = {
        {"digits", u'9',
         "STR Support: Number in first line of text file is outside -2147483648 to "
         "2147483647\n"},
        {"letters", u'x', "STR Support: Non-digit character in first line of text file\n"},
    };
    constexpr std::uint64_t kUnits = 150'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_repeated(work_ / "big.txt", fixtures::utf16le(u"\uFEFF"), c.unit, kUnits);
        const Outcome run = run_lexcrib(work_, "big", "c");
        EXPECT_EQ(run.out, kBanner + "Opening Unicode Text file...\n" + c.message);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(fs::exists(work_ / "big.str"));
        // The file itself and little more.
        EXPECT_LT(run.peak_bytes, fs::file_size(work_ / "big.txt") * 3 / 2)
            << run.peak_bytes / kMiB << " MiB";
    }
}

// STR files whose length does not fit the format's signed 32-bit lengths
// cannot be measured, so the reader refuses them as too small before it
// allocates anything, whatever their header says. 2^32 + 21 bytes would be a
// well-formed 21-byte file if the length were cut to 32 bits.
TEST_F(LargeInputs, StrFilesOfTwoGibibytesAndMoreAreRefusedUnread) {
    struct Case {
        const char* name;
        std::uint64_t size;
        const char* operation;
        std::string output;  // after the banner
    };
    const std::string too_small = "STR Support: STR file too small\n";
    const Case cases[] = {
        {"2 GiB, export", std::uint64_t{1} << 31, "x", "Opening STR file...\n" + too_small},
        {"2 GiB, dump", std::uint64_t{1} << 31, "d", "STR Data Dump mode\n" + too_small},
        {"4 GiB + 21, export", (std::uint64_t{1} << 32) + 21, "x",
         "Opening STR file...\n" + too_small},
    };
    // One entry "A" (8 bytes with its end chunk, stored offset 4) and zeros.
    Bytes head = fixtures::str_file(1, {fixtures::hex("01 01 00 00 41 00 00 00 00")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path str = work_ / "huge.str";
        fixtures::write_file(str, head);
        fs::resize_file(str, c.size);
        const Outcome run = run_lexcrib(work_, "huge", c.operation);
        EXPECT_EQ(run.out, kBanner + c.output);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(fs::exists(work_ / "huge.txt"));
        EXPECT_LT(run.peak_bytes, 64 * kMiB) << run.peak_bytes / kMiB << " MiB";
        fs::remove(str);
    }
}

// The longest STR file that the format's signed 32-bit lengths measure,
// 2,147,483,647 bytes, is read whole (one byte more is refused, above): its
// one entry runs to the end of the data block, and exports as its text.
TEST_F(LargeInputs, StrFileOfTheLongestMeasurableLengthIsRead) {
    constexpr std::uint64_t kLongest = 2'147'483'647;
    const fs::path str = work_ / "longest.str";
    fixtures::write_file(str, fixtures::str_file(1, {fixtures::hex("01 01 00 00 41 00 00 00 00")}));
    fs::resize_file(str, kLongest);
    const Outcome dump = run_lexcrib(work_, "longest", "d");
    EXPECT_EQ(dump.out, kBanner + "STR Data Dump mode\nReading entry 0\nGot entry, size " +
                            std::to_string(kLongest - 16) +
                            "\nTotal entries decoded: 1\nDump finished.\n");
    EXPECT_EQ(dump.status, 0);
    const Outcome exported = run_lexcrib(work_, "longest", "x");
    EXPECT_EQ(exported.status, 0) << exported.out;
    EXPECT_EQ(fixtures::read_file(work_ / "longest.txt"), fixtures::text_file(1, {u"A"}));
}

}  // namespace
