// SPDX-License-Identifier: MIT
// Tests of the Unicode text buffer: loading a UTF-16 file whole, finding its
// line starts, the growth functions and the two small string helpers.
#include "core/unitext.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fast/jobs.h"
#include "fault_sweep.h"
#include "fixtures.h"
#include "platform/memory.h"

namespace {

using fixtures::Bytes;
using fixtures::hex;
using fixtures::ScratchStream;
using fixtures::utf16le;

// A TXTUNI_File taken from the heap the way its users take it, cleared, and
// released with txtuni_free when the test is done with it.
struct Loaded {
    TXTUNI_File* file = nullptr;
    Loaded() {
        file = lexcrib::mem_new<TXTUNI_File>();
        txtuni_clear(file);
    }
    ~Loaded() { txtuni_free(file); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    std::vector<std::int32_t> offsets() const {
        return {file->line_offs, file->line_offs + file->offs_alloc};
    }
    std::u16string units() const { return {file->data, file->data + file->data_alloc}; }
};

// Loads `bytes` into `into` and returns txtuni_read's status and its output.
std::int16_t read_bytes(Loaded& into, const Bytes& bytes, std::int16_t flags,
                        std::string* output = nullptr) {
    ScratchStream stream(bytes);
    if (stream.get() == nullptr) {
        ADD_FAILURE() << "no scratch file";
        return -2;
    }
    testing::internal::CaptureStdout();
    const std::int16_t status = txtuni_read(into.file, stream.get(), flags);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (output != nullptr)
        *output = printed;
    else
        EXPECT_EQ(printed, "");
    return status;
}

// ---------------------------------------------------------------------------
// txtuni_read: what the structure holds after loading
// ---------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    Bytes bytes;
    std::int32_t data_len;
    std::u16string data;                // the whole data array, the two zero units included
    std::vector<std::int32_t> offsets;  // the whole line_offs array
    std::uint32_t lines_count;
};

std::vector<ReadCase> read_cases() {
    const std::u16string z(2, u'\0');
    return {
        {"empty file", {}, 0, z, {0, -1, -1}, 1},
        {"one byte", hex("41"), 0, z, {0, -1, -1}, 1},
        {"odd last byte is not read", hex("41 00 42 00 43"), 2, u"AB" + z, {0, -1, -1}, 1},
        {"only the byte order mark", hex("FF FE"), 1, u"\uFEFF" + z, {1, -1, -1}, 1},
        {"FE FF is text, bytes swapped", hex("FE FF 31 00"), 2, u"\uFFFE1" + z, {0, -1, -1}, 1},
        {"header and one entry line",
         utf16le(u"\uFEFF12\r\nab\r\n"),
         9,
         u"\uFEFF12\r\nab\r\n" + z,
         {1, 5, 9, -1, -1},
         3},
        {"U+FEFF after the first unit is text",
         utf16le(u"a\uFEFF\nb"),
         4,
         u"a\uFEFF\nb" + z,
         {0, 3, -1, -1},
         2},
    };
}

TEST(TxtuniRead, FillsDataAndLineStarts) {
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        Loaded text;
        ASSERT_EQ(read_bytes(text, c.bytes, 1), 0);
        EXPECT_EQ(text.file->data_len, c.data_len);
        EXPECT_EQ(text.units(), c.data);
        EXPECT_EQ(text.file->lines_count, c.lines_count);
        EXPECT_EQ(text.offsets(), c.offsets);
    }
}

// Every form of line break; the text sits after no byte order mark.
TEST(TxtuniRead, EveryFormOfLineBreakStartsTheNextLine) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::int32_t> starts;
    };
    std::vector<Case> cases = {
        {"CR", u"a\rb", {0, 2}},
        {"LF", u"a\nb", {0, 2}},
        {"CR LF", u"a\r\nb", {0, 3}},
        {"LF CR", u"a\n\rb", {0, 3}},
        {"CR CR is two breaks", u"a\r\rb", {0, 2, 3}},
        {"LF LF is two breaks", u"a\n\nb", {0, 2, 3}},
        {"LF CR LF is LF CR then LF", u"a\n\r\nb", {0, 3, 4}},
        {"CR LF CR LF is two breaks", u"a\r\n\r\nb", {0, 3, 5}},
        {"CR as the last unit", u"a\r", {0, 2}},
        {"LF as the last unit", u"a\n", {0, 2}},
        {"CR LF at the end", u"a\r\n", {0, 3}},
        {"break first", u"\rb", {0, 1}},
    };
    // The array of starts grows as lines come: many more lines than the first
    // guess (one line per 64 units), and one line far longer than that.
    Case many{"2,000 one-unit lines", {}, {0}};
    for (std::int32_t i = 0; i < 2000; ++i) {
        many.text += u"x\n";
        many.starts.push_back(2 * (i + 1));
    }
    cases.push_back(many);
    cases.push_back({"one line of 1,000 units", std::u16string(1000, u'y') + u"\r\nz", {0, 1002}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded text;
        ASSERT_EQ(read_bytes(text, utf16le(c.text), 1), 0);
        std::vector<std::int32_t> expected = c.starts;
        expected.push_back(-1);
        expected.push_back(-1);
        EXPECT_EQ(text.file->lines_count, c.starts.size());
        EXPECT_EQ(text.offsets(), expected);
        EXPECT_EQ(unicode_buf_lines_count(c.text.data(), static_cast<std::int32_t>(c.text.size())),
                  static_cast<std::int32_t>(c.starts.size()));
    }
}

// The progress line names the number of units (not of lines), the stream and
// the data array, both at full pointer width.
TEST(TxtuniRead, ProgressLineUnderFlagBit1) {
    Loaded text;
    ScratchStream stream(utf16le(u"\uFEFF1\r\nabcdef"));  // 20 bytes, 2 lines
    ASSERT_NE(stream.get(), nullptr);
    testing::internal::CaptureStdout();
    const std::int16_t status = txtuni_read(text.file, stream.get(), 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    const std::string prefix = "reading 10 entries from FILE at ";
    ASSERT_EQ(printed.substr(0, prefix.size()), prefix);
    // The rest: two hexadecimal numbers of at least eight digits.
    const std::string rest = printed.substr(prefix.size());
    const std::size_t into = rest.find(" into ");
    ASSERT_NE(into, std::string::npos);
    EXPECT_GE(into, 8u);
    EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), into);
    const std::string second = rest.substr(into + 6);
    EXPECT_GE(second.size(), 9u);
    EXPECT_EQ(second.find_first_not_of("0123456789abcdef"), second.size() - 1);
    EXPECT_EQ(second.back(), '\n');
}

TEST(TxtuniRead, NoOutputWithoutFlags) {
    Loaded text;
    std::string printed;
    ASSERT_EQ(read_bytes(text, utf16le(u"x\r\ny"), 0, &printed), 0);
    EXPECT_EQ(printed, "");
}

TEST(TxtuniRead, RefusesANullStructureAndStreamsItCannotMeasureOrRead) {
    {
        SCOPED_TRACE("no structure");
        ScratchStream stream(hex("41 00"));
        ASSERT_NE(stream.get(), nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(txtuni_read(nullptr, stream.get(), 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "STR Support: Internal error\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(txtuni_read(nullptr, stream.get(), 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
#if !defined(_WIN32)
    {
        SCOPED_TRACE("a pipe has no length");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::FILE* stream = fdopen(fds[0], "rb");
        ASSERT_NE(stream, nullptr);
        Loaded text;
        testing::internal::CaptureStdout();
        EXPECT_EQ(txtuni_read(text.file, stream, 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "STR Support: Can't get text file size\n");
        std::fclose(stream);
        close(fds[1]);
    }
#endif
    {
        SCOPED_TRACE("a stream that cannot be read");
        // Open for writing only: the length can be taken, the read fails.
        const fixtures::TempDir dir;
        const std::string path = (dir / "writeonly.txt").string();
        std::FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        std::fwrite("a\0b\0", 1, 4, stream);
        std::fflush(stream);
        std::rewind(stream);
        Loaded text;
        testing::internal::CaptureStdout();
        EXPECT_EQ(txtuni_read(text.file, stream, 1), -1);
        const std::string printed = testing::internal::GetCapturedStdout();
#if defined(_WIN32)
        // The Windows C library fails such a read without setting errno, so
        // the line carries whatever errno held before.
        EXPECT_TRUE(printed.starts_with("STR Support: ") &&
                    printed.ends_with(" when reading text file\n"))
            << printed;
#else
        EXPECT_EQ(printed, "STR Support: Bad file descriptor when reading text file\n");
#endif
        std::fclose(stream);
    }
}

// The data array and then the line offsets (a first guess, its growth, and
// the trim to the lines found) are the allocations of a read; each failing
// leaves a structure that txtuni_free releases whole.
TEST(TxtuniRead, EachFailedAllocationIsReportedAndLeavesAStructureToFree) {
    // 22 units: a first guess of room for one start (and the two spare
    // slots), which grows for the second and the third line.
    const Bytes bytes = utf16le(u"\uFEFF7\r\nline one\nline two");
    std::vector<std::string> expected = {"STR Support: Cannot allocate memory for text file\n"};
    expected.insert(expected.end(), 4, "STR Support: Cannot allocate memory for line offsets\n");
    std::vector<std::string> outputs;
    const auto end = fixtures::sweep_faults_from(
        fixtures::allocation_faults(), [] { return std::make_unique<Loaded>(); },
        [&](std::unique_ptr<Loaded>& text) {
            std::string out;
            const std::int16_t status = read_bytes(*text, bytes, 1, &out);
            return std::pair<std::int16_t, std::string>(status, out);
        },
        [&](std::uint64_t, const std::pair<std::int16_t, std::string>& run) {
            outputs.push_back(run.second);
            EXPECT_EQ(run.first, -1);
        });
    EXPECT_EQ(outputs, expected);
    EXPECT_EQ(end.clean.first, 0);
    EXPECT_EQ(end.clean.second, "");
}

// ---------------------------------------------------------------------------
// LineStartScan: the line starts of a file too large to load, found a window
// at a time, in parts at once
// ---------------------------------------------------------------------------

// Texts whose breaks come in runs: alternating CR and LF of each length, so
// that a part's edge falls inside runs whose pairs it cannot see, and
// runs of one kind.
std::vector<std::pair<std::string, Bytes>> texts_for_line_scans() {
    std::vector<std::pair<std::string, Bytes>> texts;
    std::mt19937 rng(77);
    const std::u16string pieces[] = {u"\r", u"\n", u"\r\n", u"\n\r", u"\r\n\r", u"\n\r\n\r\n",
                                     u"ab", u"x", u"\uFEFF", u"\n\n\n"};
    for (int round = 0; round < 16; ++round) {
        std::u16string text = round % 2 == 0 ? u"\uFEFF" : u"";
        while (text.size() < 200) text += pieces[rng() % std::size(pieces)];
        Bytes bytes = utf16le(text);
        if (round % 3 == 0) bytes.push_back(0x41);  // an odd last byte is no unit
        texts.emplace_back("random " + std::to_string(round), bytes);
    }
    std::u16string alternating;
    for (int i = 0; i < 61; ++i) alternating += i % 2 == 0 ? u'\n' : u'\r';
    texts.emplace_back("only CR LF CR ...", utf16le(u"\r" + alternating));
    texts.emplace_back("only LF CR LF ...", utf16le(alternating));
    texts.emplace_back("one long run", utf16le(u"a" + alternating + u"b"));
    texts.emplace_back("only LF", utf16le(std::u16string(40, u'\n')));
    texts.emplace_back("no break", utf16le(u"\uFEFF" + std::u16string(40, u'z')));
    return texts;
}

// The starts that txtuni_read finds in `bytes`, in bytes.
std::vector<std::int32_t> starts_read_whole(const Bytes& bytes) {
    Loaded text;
    EXPECT_EQ(read_bytes(text, bytes, 1), 0);
    std::vector<std::int32_t> starts;
    for (std::uint32_t line = 0; line < text.file->lines_count; ++line)
        starts.push_back(2 * text.file->line_offs[line]);
    return starts;
}

TEST(LineStartScan, FindsWhatALoadedFileGivesInAnyPartsAndWindows) {
    for (const auto& [name, bytes] : texts_for_line_scans()) {
        const std::vector<std::int32_t> expected = starts_read_whole(bytes);
        const auto units = static_cast<std::uint32_t>(bytes.size() / 2);
        for (unsigned parts = 1; parts <= 9; ++parts) {
            for (const std::size_t window : {std::size_t{4}, std::size_t{6}, std::size_t{8},
                                             std::size_t{14}, std::size_t{1000}}) {
                SCOPED_TRACE(name + ", " + std::to_string(parts) + " parts, window " +
                             std::to_string(window));
                const fixtures::WindowSizes sizes(1, window);
                ScratchStream stream(bytes);
                lexcrib::LineStartScan scan(units, parts);
                ASSERT_TRUE(scan.usable());
                ASSERT_TRUE(lexcrib::scan_in_windows(stream.get(), 2 * std::uint64_t{units}, parts,
                                                     lexcrib::WindowScan(scan)));
                ASSERT_TRUE(scan.join());
                const std::span<const std::int32_t> found = scan.byte_starts();
                EXPECT_EQ(std::vector<std::int32_t>(found.begin(), found.end()), expected);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Line functions and string helpers
// ---------------------------------------------------------------------------

TEST(UnicodeBufLines, CountOfZeroOrLessIsOneLine) {
    const char16_t text[] = u"\r\n\r";
    EXPECT_EQ(unicode_buf_lines_count(text, 0), 1);
    EXPECT_EQ(unicode_buf_lines_count(text, -3), 1);
    EXPECT_EQ(unicode_buf_lines_count(text, 3), 3);
}

TEST(UnicodeBufLines, NextLineStartsAfterTheBreakOrIsMinusOne) {
    const char16_t text[] = u"ab\r\ncd\n";  // 7 units, then the terminator
    EXPECT_EQ(unicode_buf_newln_offs(text, 0, 7), 4);
    EXPECT_EQ(unicode_buf_newln_offs(text, 4, 7), 7);
    EXPECT_EQ(unicode_buf_newln_offs(text, 7, 7), -1);
    EXPECT_EQ(unicode_buf_newln_offs(text, 0, 2), -1);
    // Started on the LF of a CR LF pair, that LF is a break of its own.
    EXPECT_EQ(unicode_buf_newln_offs(text, 3, 7), 4);
    const char16_t lf_cr[] = u"x\n\ry";
    EXPECT_EQ(unicode_buf_newln_offs(lf_cr, 2, 4), 3);
}

// Breaks are looked for a block of units at a time: one must be found
// wherever it falls, on either side of a block's edge.
TEST(UnicodeBufLines, BreakAtEveryPlaceOfALongText) {
    for (const std::u16string_view brk : {u"\r", u"\n", u"\r\n", u"\n\r"}) {
        for (std::int32_t at = 0; at <= 80; ++at) {
            SCOPED_TRACE(testing::Message() << "break of " << brk.size() << " at " << at);
            std::u16string text(static_cast<std::size_t>(at), u'\u0436');
            text += brk;
            text += std::u16string(40, u'x');
            const auto count = static_cast<std::int32_t>(text.size());
            const auto after = at + static_cast<std::int32_t>(brk.size());
            EXPECT_EQ(unicode_buf_newln_offs(text.c_str(), 0, count), after);
            EXPECT_EQ(unicode_buf_newln_offs(text.c_str(), after, count), -1);
            EXPECT_EQ(unicode_buf_newln_offs(text.c_str(), 0, at), -1);
            EXPECT_EQ(unicode_buf_lines_count(text.c_str(), count), 2);
            EXPECT_EQ(unicode_buf_lines_count(text.c_str(), at), 1);
        }
    }
}

TEST(UnicodeStrlen, CountsUnitsBeforeTheFirstZero) {
    EXPECT_EQ(unicode_strlen(nullptr), 0);
    EXPECT_EQ(unicode_strlen(u""), 0);
    EXPECT_EQ(unicode_strlen(u"\uFEFFab\uFFFF"), 4);
    const char16_t inner_zero[] = {u'a', u'b', 0, u'c', 0};
    EXPECT_EQ(unicode_strlen(inner_zero), 2);
}

TEST(StrWtos, NarrowsUnitsAboveFFToLowLine) {
    const char16_t text[] = {u'A', u'\u00E9', u'\u0100', u'\uFFFF', 0};
    char out[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(str_wtos(out, text), 0);
    const Bytes got(out, out + 6);
    EXPECT_EQ(got, hex("41 E9 5F 5F 00 23"));  // the byte after the terminator untouched

    char empty[2] = {'#', '#'};
    EXPECT_EQ(str_wtos(empty, u""), 0);
    EXPECT_EQ(Bytes(empty, empty + 2), hex("00 23"));
}

}  // namespace
