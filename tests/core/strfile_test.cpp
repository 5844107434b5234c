// SPDX-License-Identifier: MIT
// Tests of the string table: loading from STR, saving as STR, and the text
// file in both directions. Everything goes through real files in a fresh
// temporary directory, with the code page file beside the STR files.
#include "core/strfile.h"
#include "platform/atomic_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/entry_codec.h"
#include "core/lbfileio.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "core/unitext.h"
#include "fast/jobs.h"
#include "fast/threads.h"
#include "fault_sweep.h"
#include "fixtures.h"
#include "game_text.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::entry_chunks;
using fixtures::hex;
using fixtures::param;
using fixtures::Piece;
using fixtures::read_file;
using fixtures::str_file;
using fixtures::str_file_raw;
using fixtures::TempDir;
using fixtures::text;
using fixtures::utf16le;
using fixtures::utf8;
using fixtures::write_file;

// Runs `action` and returns what it printed on standard output.
std::string printed_by(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

struct TableClose {
    void operator()(STR_File* table) const { str_close(table, 0); }
};
using Table = std::unique_ptr<STR_File, TableClose>;

// The entries of a loaded table; a missing one is a fault of the loader.
std::vector<std::u16string> entries_of(const STR_File& table) {
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < table.entries_count; ++i) {
        if (table.entries[i] == nullptr) {
            ADD_FAILURE() << "entry " << i << " is missing";
            out.emplace_back();
        } else {
            out.emplace_back(table.entries[i]);
        }
    }
    return out;
}

// A table over strings owned by the test, for the writers (which only read).
struct TableView {
    std::vector<std::u16string> texts;
    std::vector<char16_t*> slots;
    STR_File table{};

    TableView(std::int32_t file_id, std::vector<std::u16string> entries)
        : texts(std::move(entries)) {
        for (std::u16string& t : texts) slots.push_back(t.data());
        table.file_id = file_id;
        table.entries_alloc = static_cast<std::uint32_t>(slots.size());
        table.entries_count = table.entries_alloc;
        table.entries = slots.empty() ? nullptr : slots.data();
    }
    TableView(const TableView&) = delete;
    TableView& operator=(const TableView&) = delete;
};

const std::u16string& latin1() {
    static const std::u16string table =
        fixtures::latin1_table(std::u16string(44, u'~') + u"\u0104");
    return table;  // index 300 holds U+0104
}

void put_code_page(const TempDir& dir, const std::u16string& units = latin1()) {
    write_file(dir / "MBToUni.dat", fixtures::code_page_file(units));
}

// Units are numbers to the tool: a high surrogate with no low one is text too.
const std::u16string kLoneSurrogate(1, char16_t{0xD800});

std::u16string repeat(char16_t unit, std::size_t count) { return std::u16string(count, unit); }

// ===========================================================================
// The table: str_close, str_set_alloc
// ===========================================================================

TEST(StrTable, CloseOfNullIsMinusOneAndSilent) {
    std::int16_t status = 0;
    EXPECT_EQ(printed_by([&] { status = str_close(nullptr, 1); }), "");
    EXPECT_EQ(status, -1);
}

// ===========================================================================
// Loading from STR
// ===========================================================================

TEST(StrOpen, LoadsEntriesWithTheCodePageBesideIt) {
    TempDir dir;
    put_code_page(dir);
    // entry 0 and 1 through the encoder's shape, entry 2 absent, entry 3 empty
    Bytes block;
    const Bytes e0 = entry_chunks({text(u"Hi \u0104")}, latin1());
    const Bytes e1 = entry_chunks({text(u"A\tB%\\\n\r"), param(3), text(u"!")}, latin1());
    const Bytes e3 = entry_chunks({}, latin1());
    std::vector<std::int32_t> stored;
    for (const Bytes* e : {&e0, &e1, &e3}) {
        stored.push_back(static_cast<std::int32_t>(block.size()) + 16);
        block.insert(block.end(), e->begin(), e->end());
        while (block.size() % 4 != 0) block.push_back(0);
    }
    stored.insert(stored.begin() + 2, -1);
    write_file(dir / "texts.str", str_file_raw(-90210, stored, block));

    Table table;
    EXPECT_EQ(printed_by([&] { table.reset(str_open(utf8(dir / "texts.str").c_str(), 1)); }), "");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->file_id, -90210);
    EXPECT_EQ(entries_of(*table),
              (std::vector<std::u16string>{u"Hi \u0104", u"A\\tB%%\\\\\\n\r%3!", u"", u""}));
}

// A stored offset less 4 * n is taken modulo 2^32 as a signed number: with
// n = 2 (4 * n = 8), values whose difference has the top bit set are absent
// entries, while a difference just below 2^31 is an entry far beyond the block.
TEST(StrOpen, StoredOffsetsWithTheTopBitSet) {
    TempDir dir;
    put_code_page(dir);
    // "ok" as the encoder writes it, padded, with its end chunk.
    const Bytes entry = hex("01 02 00 00 6F 6B 00 00 00 00 00 00");
    struct Case {
        std::uint32_t stored;
        bool absent;
    } cases[] = {
        {0xFFFFFFFFu, true},   // -8 - 1 + 2^32: in memory -9
        {0x80000010u, true},   // in memory 0x80000008, negative
        {0x80000007u, false},  // in memory 0x7FFFFFFF: beyond the block
        {0x80000000u, false},  // in memory 0x7FFFFFF8
        {0x7FFFFFFFu, false},  // in memory 0x7FFFFFF7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored offset 0x" << std::hex << c.stored);
        write_file(dir / "t.str", str_file_raw(1, {static_cast<std::int32_t>(c.stored), 8}, entry));
        Table table;
        const std::string out =
            printed_by([&] { table.reset(str_open(utf8(dir / "t.str").c_str(), 1)); });
        if (c.absent) {
            EXPECT_EQ(out, "");
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(entries_of(*table), (std::vector<std::u16string>{u"", u"ok"}));
        } else {
            EXPECT_EQ(out, "STR Support: Error in STR structure\n");
            EXPECT_EQ(table, nullptr);
        }
    }
}

// A code page may map an index to U+0000; the entry then ends at that unit,
// as every entry is a terminated string in memory and in the text file.
TEST(StrOpen, CodePageUnitZeroEndsTheEntryOnExport) {
    TempDir dir;
    std::u16string table = latin1();
    table[1] = u'\0';
    put_code_page(dir, table);
    // "A", index 1, "B"
    Bytes entry = hex("01 03 00 00 41 01 42 00 00 00 00 00");
    write_file(dir / "t.str", str_file(5, {entry}));
    Table loaded;
    EXPECT_EQ(printed_by([&] { loaded.reset(str_open(utf8(dir / "t.str").c_str(), 1)); }), "");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(entries_of(*loaded), (std::vector<std::u16string>{u"A"}));
    ASSERT_EQ(str_write_unicode(loaded.get(), utf8(dir / "t.txt").c_str(), 1), 0);
    EXPECT_EQ(read_file(dir / "t.txt"), fixtures::text_file(5, {u"A"}));
}

TEST(StrOpen, ProgressLinesNameEachEntryAndItsSize) {
    TempDir dir;
    put_code_page(dir);
    write_file(dir / "two.str",
               str_file(3, {entry_chunks({text(u"A")}, latin1()), entry_chunks({}, latin1())}));
    Table table;
    const std::string out =
        printed_by([&] { table.reset(str_open(utf8(dir / "two.str").c_str(), 3)); });
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(out,
              "Reading entry 0\n"
              "Got entry, size 12\n"
              "Reading entry 1\n"
              "Got entry, size 8\n"
              "Total entries decoded: 2\n");
    EXPECT_EQ(entries_of(*table), (std::vector<std::u16string>{u"A", u""}));
}

TEST(StrOpen, AFileWithoutEntriesLoadsAnEmptyTable) {
    TempDir dir;
    put_code_page(dir);
    write_file(dir / "none.str", str_file_raw(41, {}, hex("00")));
    Table table;
    const std::string out =
        printed_by([&] { table.reset(str_open(utf8(dir / "none.str").c_str(), 2)); });
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(out, "Total entries decoded: 0\n");
    EXPECT_EQ(table->file_id, 41);
    EXPECT_EQ(table->entries_count, 0u);
}

// The code page comes from the STR file's own directory, also when a parent
// or the current directory holds another one.
TEST(StrOpen, CodePageIsLookedUpInTheStrFilesDirectory) {
    TempDir dir;
    fs::create_directories(dir.path() / "sub");
    std::u16string other = latin1();
    other[u'A'] = u'Z';
    put_code_page(dir, other);
    write_file(dir / "sub/MBToUni.dat", fixtures::code_page_file(latin1()));
    const Bytes str = str_file(1, {entry_chunks({text(u"A")}, latin1())});
    write_file(dir / "sub/t.str", str);
    write_file(dir / "t.str", str);

    Table in_sub(str_open(utf8(dir / "sub/t.str").c_str(), 1));
    ASSERT_NE(in_sub, nullptr);
    EXPECT_EQ(entries_of(*in_sub), std::vector<std::u16string>{u"A"});

    // A bare file name: the current directory.
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    Table bare(str_open("t.str", 1));
    fs::current_path(was);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(entries_of(*bare), std::vector<std::u16string>{u"Z"});
}

TEST(StrOpen, EachBadFileIsReportedOnceAndLoadsNothing) {
    TempDir dir;
    fs::create_directories(dir.path() / "nocp");
    put_code_page(dir);
    const Bytes good = entry_chunks({text(u"ok")}, latin1());
    write_file(dir / "nocp/t.str", str_file(1, {good}));
    write_file(dir / "magic.str", hex("42 46 53 58 01 00 00 00 00 00 00 00 00"));
    write_file(dir / "small.str", str_file_raw(1, {16}, {}));
    write_file(dir / "badlast.str", str_file(1, {good, hex("03 00 00 00")}));
    Bytes good_padded = good;
    good_padded.resize(12, 0);
    write_file(dir / "beyond.str", str_file_raw(1, {8, 400}, good_padded));
    write_file(dir / "short.str", str_file(1, {good, hex("01 02 00 00 41 42")}));
    struct Case {
        std::string file;
        std::string with_reports;  // output under flags 1
        std::string without;       // output under flags 0
    };
    const std::vector<Case> cases = {
        {"missing.str",
         "STR Support: No such file or directory when opening " + utf8(dir / "missing.str") + "\n",
         ""},
        {"nocp/t.str",
         "STR Support: No such file or directory when opening " + utf8(dir / "nocp/MBToUni.dat") +
             "\n",
         ""},
        {"magic.str", "STR Support: File is not STR - bad magic value\n", ""},
        {"small.str", "STR Support: STR file too small\n", ""},
        // The decoder reports whatever the flags say; a fault in the last
        // entry fails the whole load.
        {"badlast.str", "STR Support: Bad STR chunk type 03\n",
         "STR Support: Bad STR chunk type 03\n"},
        {"beyond.str", "STR Support: Error in STR structure\n", ""},
        {"short.str",
         "STR Support: Data too short for next chunk header\n"
         "STR Support: Last type 1, size 2, total 8\n",
         "STR Support: Data too short for next chunk header\n"
         "STR Support: Last type 1, size 2, total 8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const std::int16_t flags : std::initializer_list<std::int16_t>{1, 0}) {
            SCOPED_TRACE("flags " + std::to_string(flags));
            auto* table = reinterpret_cast<STR_File*>(1);
            const std::string out =
                printed_by([&] { table = str_open(utf8(dir / c.file).c_str(), flags); });
            EXPECT_EQ(table, nullptr);
            str_close(table, 0);
            EXPECT_EQ(out, flags == 1 ? c.with_reports : c.without);
        }
    }
}

// ===========================================================================
// Saving as STR
// ===========================================================================

struct WriteResult {
    std::int16_t status;
    std::string printed;
};

WriteResult write_str(const STR_File* table, const fs::path& path, std::int16_t flags) {
    WriteResult result{};
    result.printed =
        printed_by([&] { result.status = str_write(table, utf8(path).c_str(), flags); });
    return result;
}

TEST(StrWrite, TableWithoutEntriesGivesTheBareHeader) {
    TempDir dir;
    put_code_page(dir);
    TableView view(0x01020304, {});
    const WriteResult r = write_str(&view.table, dir / "t.str", 3);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.printed, "Total entries encoded: 0\n");
    EXPECT_EQ(read_file(dir / "t.str"), hex("42 46 53 54 04 03 02 01 00 00 00 00"));
}

// What a text file leaves at its end: the empty line after the last break.
TEST(StrWrite, LastEntryIsDroppedOnlyWhenEmpty) {
    struct Case {
        const char* name;
        std::vector<std::u16string> entries;
        std::vector<std::vector<Piece>> written;
        std::string progress;
    };
    const std::vector<Case> cases = {
        {"one empty entry", {u""}, {}, "Total entries encoded: 1\n"},
        {"empty last entry dropped",
         {u"A", u"", u""},
         {{text(u"A")}, {}},
         "Adding entry 0\nUnicode entry added\nAdding entry 1\nUnicode entry added\n"
         "Total entries encoded: 3\n"},
        {"non-empty last entry kept",
         {u"", u"B%2"},
         {{}, {text(u"B"), param(2)}},
         "Adding entry 0\nUnicode entry added\nAdding last entry 1\nUnicode entry added\n"
         "Total entries encoded: 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        put_code_page(dir);
        TableView view(-7, c.entries);
        const WriteResult r = write_str(&view.table, dir / "t.str", 3);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.printed, c.progress);
        std::vector<Bytes> chunks;
        for (const auto& pieces : c.written) chunks.push_back(entry_chunks(pieces, latin1()));
        EXPECT_EQ(fixtures::to_hex(read_file(dir / "t.str")),
                  fixtures::to_hex(str_file(-7, chunks)));
        // Nothing but failures under flags 1.
        EXPECT_EQ(write_str(&view.table, dir / "u.str", 1).printed, "");
    }
}

TEST(StrWrite, MissingCodePageLeavesTheTargetAlone) {
    TempDir dir;
    TableView view(5, {u"A"});
    const std::string expected =
        "STR Support: No such file or directory when opening " + utf8(dir / "MBToUni.dat") + "\n";
    WriteResult r = write_str(&view.table, dir / "new.str", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, expected);
    EXPECT_FALSE(fs::exists(dir / "new.str"));

    const Bytes before = hex("42 46 53 54 09 00 00 00");
    write_file(dir / "old.str", before);
    r = write_str(&view.table, dir / "old.str", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, expected);
    EXPECT_EQ(read_file(dir / "old.str"), before);

    r = write_str(&view.table, dir / "old.str", 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "");
}

TEST(StrWrite, NullTableIsReportedWhateverTheFlags) {
    TempDir dir;
    put_code_page(dir);
    for (const std::int16_t flags : std::initializer_list<std::int16_t>{0, 1, 3}) {
        SCOPED_TRACE(flags);
        const WriteResult r = write_str(nullptr, dir / "t.str", flags);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.printed, "STR Support: Internal error - NULL pointer\n");
    }
    EXPECT_FALSE(fs::exists(dir / "t.str"));
}

TEST(StrWrite, FullDeviceFailsTheWrite) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    put_code_page(dir);
    fs::create_symlink("/dev/full", dir.path() / "full.str");
    TableView view(5, {u"A", u"B"});
    const WriteResult r = write_str(&view.table, dir / "full.str", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "STR Support: No space left on device when writing STR file\n");
}

// ===========================================================================
// Text file export
// ===========================================================================

WriteResult write_text(const STR_File* table, const fs::path& path, std::int16_t flags) {
    WriteResult result{};
    result.printed =
        printed_by([&] { result.status = str_write_unicode(table, utf8(path).c_str(), flags); });
    return result;
}

struct OpenResult {
    Table table;
    std::string printed;
};

OpenResult read_text(const fs::path& path, std::int16_t flags) {
    OpenResult result;
    result.printed =
        printed_by([&] { result.table.reset(str_open_unicode(utf8(path).c_str(), flags)); });
    return result;
}

TEST(StrWriteUnicode, ExampleFileAndItsReadBack) {
    TempDir dir;
    TableView view(12, {u"A\\tB", u""});
    view.slots[1] = nullptr;  // a missing entry
    const WriteResult w = write_text(&view.table, dir / "t.txt", 1);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.printed, "");
    const Bytes expected =
        hex("FF FE 31 00 32 00 0D 00 0A 00 41 00 5C 00 5C 00 74 00 42 00 0D 00 0A 00 0D 00 0A 00");
    ASSERT_EQ(expected.size(), 28u);
    EXPECT_EQ(fixtures::to_hex(read_file(dir / "t.txt")), fixtures::to_hex(expected));

    const OpenResult r = read_text(dir / "t.txt", 1);
    ASSERT_NE(r.table, nullptr);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.table->file_id, 12);
    EXPECT_EQ(entries_of(*r.table), (std::vector<std::u16string>{u"A\\tB", u"", u""}));
    EXPECT_EQ(r.table->entries[0][4], u'\0');
}

// Whole files for tables of one kind each, and what reading them gives.
TEST(StrWriteUnicode, WritesHeaderAndEscapedLinesThatReadBack) {
    struct Case {
        const char* name;
        std::int32_t file_id;
        std::vector<std::u16string> entries;
        std::u16string file;  // after the byte order mark
    };
    const std::vector<Case> cases = {
        {"no entries", 7, {}, u"7\r\n"},
        {"negative identifier", -5, {u"x"}, u"-5\r\nx\r\n"},
        {"lowest identifier", INT32_MIN, {}, u"-2147483648\r\n"},
        {"highest identifier", INT32_MAX, {}, u"2147483647\r\n"},
        {"the four file escapes", 0, {u"\\\n\r\t"}, u"0\r\n\\\\\\n\\r\\t\r\n"},
        {"units above U+00FF and a leading U+FEFF",
         1,
         {u"\uFEFFa\u0104\uFFFF" + kLoneSurrogate + u"%%%1", u"\uFEFF"},
         u"1\r\n\uFEFFa\u0104\uFFFF" + kLoneSurrogate + u"%%%1\r\n\uFEFF\r\n"},
        {"empty entries", 2, {u"", u"", u"z"}, u"2\r\n\r\n\r\nz\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TableView view(c.file_id, c.entries);
        const WriteResult w = write_text(&view.table, dir / "t.txt", 1);
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(fixtures::to_hex(read_file(dir / "t.txt")),
                  fixtures::to_hex(utf16le(u"\uFEFF" + c.file)));

        const OpenResult r = read_text(dir / "t.txt", 1);
        EXPECT_EQ(r.printed, "");
        ASSERT_NE(r.table, nullptr);
        EXPECT_EQ(r.table->file_id, c.file_id);
        std::vector<std::u16string> back = c.entries;
        back.emplace_back();
        EXPECT_EQ(entries_of(*r.table), back);
    }
}

TEST(StrWriteUnicode, ANullTableAMissingDirectoryAndAFullDeviceFail) {
    TempDir dir;
    TableView view(1, {u"a"});
    WriteResult r = write_text(nullptr, dir / "t.txt", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "");
    EXPECT_FALSE(fs::exists(dir / "t.txt"));

    r = write_text(&view.table, dir / "no/t.txt", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "STR Support: No such file or directory when opening " +
                             utf8(dir / "no/t.txt") + "\n");
    r = write_text(&view.table, dir / "no/t.txt", 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "");

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    r = write_text(&view.table, "/dev/full", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "STR Support: No space left on device when writing text file\n");
    // A table larger than any stream buffer fails in a write, not the flush.
    TableView big(1, {repeat(u'q', 100000)});
    r = write_text(&big.table, "/dev/full", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "STR Support: No space left on device when writing text file\n");
}

// The stream form writes the same bytes where the stream stands, and leaves
// the stream open; a stream that takes no writes fails with errno's text.
TEST(StrWriteUnicode, StreamFormWritesAtThePositionAndReportsAFailedWrite) {
    TableView view(12, {u"A\\tB", u""});
    view.slots[1] = nullptr;
    fixtures::ScratchStream out(hex("58 59"));
    ASSERT_NE(out.get(), nullptr);
    ASSERT_EQ(std::fseek(out.get(), 0, SEEK_END), 0);
    std::int16_t status = -9;
    EXPECT_EQ(printed_by([&] { status = str_fwrite_unicode(&view.table, out.get(), 1); }), "");
    EXPECT_EQ(status, 0);
    ASSERT_EQ(std::fflush(out.get()), 0);
    EXPECT_EQ(fixtures::to_hex(out.contents()),
              "58 59 FF FE 31 00 32 00 0D 00 0A 00 41 00 5C 00 5C 00 74 00 42 00 0D 00 0A 00 0D "
              "00 0A 00");

    EXPECT_EQ(printed_by([&] { status = str_fwrite_unicode(nullptr, out.get(), 1); }), "");
    EXPECT_EQ(status, -1);

    TempDir dir;
    write_file(dir / "read-only.txt", hex("00"));
    const lexcrib::FileHolder in = lexcrib::open_file(utf8(dir / "read-only.txt").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(printed_by([&] { status = str_fwrite_unicode(&view.table, in.get(), 1); }),
              std::string("STR Support: ") + std::strerror(EBADF) + " when writing text file\n");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(printed_by([&] { status = str_fwrite_unicode(&view.table, in.get(), 0); }), "");
    EXPECT_EQ(status, -1);
}

// A large table's lines are put together in chunks of 2,048 on worker
// threads while the chunks before them are written; the file is the one that
// one line after another gives, also where a chunk cannot be made and the
// plain way goes on from its first line, and a full device fails it with the
// same message.
TEST(StrWriteUnicode, LargeTablesWriteWhatOneLineAfterAnotherWrites) {
    const fixtures::Processors eight(8);  // chunks made on threads on any machine
    const std::vector<std::u16string> kinds = {
        u"Hello, %s!", u"", u"a\\b\nc\rd\te", u"\u0104\uFEFF" + kLoneSurrogate, u"\\\\",
        repeat(u'w', 500)};
    const std::size_t count = 70001;
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back(kinds[(i * 7) % kinds.size()]);
    texts[2047] = repeat(u'\n', 70000);  // the last line of a chunk, twice as long in the file
    TableView view(-3, texts);
    for (const std::size_t absent : {std::size_t{0}, std::size_t{2048}, count - 1}) view.slots[absent] = nullptr;
    std::u16string file = u"\uFEFF-3\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        if (view.slots[i] != nullptr) {
            for (const char16_t unit : texts[i]) {
                switch (unit) {
                    case u'\\': file += u"\\\\"; break;
                    case u'\n': file += u"\\n"; break;
                    case u'\r': file += u"\\r"; break;
                    case u'\t': file += u"\\t"; break;
                    default: file += unit;
                }
            }
        }
        file += u"\r\n";
    }
    const Bytes expected = utf16le(file);
    struct Case {
        std::string name;
        unsigned setting;
        std::uint64_t failing_chunk;
    };
    const std::vector<Case> cases = {
        {"no worker thread", 1, UINT64_MAX},
        {"threads", 0, UINT64_MAX},
        {"at most three threads", 3, UINT64_MAX},
        {"chunks from the first on not made", 0, 0},
        {"chunks from the sixth on not made", 0, 5},
        {"the last chunk not made", 0, count / 2048},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::ThreadSetting setting(c.setting);
        lexcrib::fail_chunks_from(c.failing_chunk);
        const WriteResult w = write_text(&view.table, dir / "t.txt", 1);
        lexcrib::fail_chunks_from(UINT64_MAX);
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(w.printed, "");
        const Bytes written = read_file(dir / "t.txt");
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        if (fs::exists("/dev/full")) {
            const WriteResult full = write_text(&view.table, "/dev/full", 1);
            EXPECT_EQ(full.status, -1);
            EXPECT_EQ(full.printed, "STR Support: " + std::string(std::strerror(ENOSPC)) + " when writing text file\n");
        }
    }
}

// ===========================================================================
// Text file import
// ===========================================================================

OpenResult import_units(const std::u16string& units, std::int16_t flags = 1) {
    TempDir dir;
    write_file(dir / "t.txt", utf16le(units));
    return read_text(dir / "t.txt", flags);
}

TEST(StrOpenUnicode, HeaderDigitsAndMinusSignsMakeTheFileId) {
    const std::string non_digit = "STR Support: Non-digit character in first line of text file\n";
    const std::string range =
        "STR Support: Number in first line of text file is outside -2147483648 to 2147483647\n";
    struct Case {
        std::u16string header;
        std::int32_t file_id;
        std::string message;  // empty when the header is accepted
    };
    const std::vector<Case> cases = {
        {u"42", 42, ""},
        {u"4 2", 42, ""},
        {u"1.5", 15, ""},
        {u"1,000", 1000, ""},
        {u"\t7\t", 7, ""},
        {u"", 0, ""},
        {u"0", 0, ""},
        {u"-", 0, ""},
        {u"000000000000000042", 42, ""},
        {u"+5", 0, non_digit},
        {u"a", 0, non_digit},
        {u"5a", 0, non_digit},
        {u"\uFEFF5", 0, non_digit},
        {u"-5", -5, ""},
        {u" - 7", -7, ""},
        {u",-.1 2", -12, ""},
        {u"5-", 0, non_digit},
        {u"--5", 0, non_digit},
        {u"-5-", 0, non_digit},
        {u"2147483647", INT32_MAX, ""},
        {u"2,147,483,647", INT32_MAX, ""},
        {u"2147483648", 0, range},
        {u"99999999999999999999999", 0, range},
        {u"-2147483648", INT32_MIN, ""},
        {u"-2147483649", 0, range},
    };
    for (const Case& c : cases) {
        for (const std::u16string& after : {std::u16string(u"\r\n"), std::u16string()}) {
            SCOPED_TRACE(testing::Message() << "header " << fixtures::to_hex(utf16le(c.header))
                                            << (after.empty() ? " without break" : " with CR LF"));
            const OpenResult r = import_units(u"\uFEFF" + c.header + after);
            EXPECT_EQ(r.printed, c.message);
            if (!c.message.empty()) {
                EXPECT_EQ(r.table, nullptr);
                continue;
            }
            ASSERT_NE(r.table, nullptr);
            EXPECT_EQ(r.table->file_id, c.file_id);
            EXPECT_EQ(r.table->entries_count, after.empty() ? 0u : 1u);
        }
    }
}

TEST(StrOpenUnicode, EveryFormOfLineBreakEndsAnEntry) {
    struct Case {
        const char* name;
        std::u16string file;
        std::vector<std::u16string> entries;
    };
    const std::vector<Case> cases = {
        {"CR LF", u"\uFEFF1\r\na\r\nb", {u"a", u"b"}},
        {"CR", u"\uFEFF1\ra\rb", {u"a", u"b"}},
        {"LF", u"\uFEFF1\na\nb", {u"a", u"b"}},
        {"LF CR", u"\uFEFF1\n\ra\n\rb", {u"a", u"b"}},
        {"CR CR", u"\uFEFF1\r\ra\r\rb", {u"", u"a", u"", u"b"}},
        {"LF LF", u"\uFEFF1\na\n\nb", {u"a", u"", u"b"}},
        {"LF CR LF", u"\uFEFF1\na\n\r\nb", {u"a", u"", u"b"}},
        {"two CR LF at the end", u"\uFEFF1\r\nA\r\n\r\n", {u"A", u"", u""}},
        {"no byte order mark", u"3\r\nhi\r\n", {u"hi", u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenResult r = import_units(c.file);
        EXPECT_EQ(r.printed, "");
        ASSERT_NE(r.table, nullptr);
        EXPECT_EQ(r.table->file_id, c.file[0] == u'3' ? 3 : 1);
        EXPECT_EQ(entries_of(*r.table), c.entries);
    }
}

TEST(StrOpenUnicode, FileEscapesBecomeTheUnitsTheyStandFor) {
    struct Case {
        const char* name;
        std::u16string lines;  // after the header line
        std::vector<std::u16string> entries;
    };
    const std::vector<Case> cases = {
        {"backslash before CR LF", u"ab\\\r\nc", {u"ab\r", u"c"}},
        {"backslash before LF", u"ab\\\nc", {u"ab\n", u"c"}},
        {"backslash last in the file", u"ab\\", {u"ab"}},
        {"backslash and another unit", u"\\x\\%\\\uFEFF", {u"x%\uFEFF"}},
        {"two backslashes", u"\\\\n\\\\", {u"\\n\\"}},
        {"r t n", u"\\r\\t\\n|", {u"\r\t\n|"}},
        {"capitals are not escapes", u"\\R\\T\\N", {u"RTN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenResult r = import_units(u"\uFEFF9\r\n" + c.lines);
        ASSERT_NE(r.table, nullptr);
        EXPECT_EQ(entries_of(*r.table), c.entries);
    }
}

// Long lines are scanned a block of units at a time: an escape or a break
// must be found wherever it falls, on either side of a block's edge.
TEST(StrOpenUnicode, FileEscapeAtEveryPlaceOfALongLine) {
    const std::u16string letters(80, u'\u0436');
    for (std::size_t at = 0; at <= letters.size(); ++at) {
        SCOPED_TRACE(at);
        const std::u16string line = letters.substr(0, at) + u"\\t" + letters.substr(at);
        std::u16string file = u"\uFEFF9\r\n";
        file.append(line).append(u"\r\n").append(line);
        const OpenResult r = import_units(file);
        ASSERT_NE(r.table, nullptr);
        const std::u16string entry = letters.substr(0, at) + u"\t" + letters.substr(at);
        EXPECT_EQ(entries_of(*r.table), (std::vector<std::u16string>{entry, entry}));
    }
}

TEST(StrOpenUnicode, FilesWithoutAnEntryLineGiveNoEntries) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::int32_t file_id;
    };
    const std::vector<Case> cases = {
        {"empty file", {}, 0},
        {"only the byte order mark", hex("FF FE"), 0},
        {"byte order mark and an odd byte", hex("FF FE 33"), 0},
        {"header without a break", hex("FF FE 33 00 34 00"), 34},
        {"header without a break nor a byte order mark", hex("35 00"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "t.txt", c.bytes);
        const OpenResult r = read_text(dir / "t.txt", 1);
        EXPECT_EQ(r.printed, "");
        ASSERT_NE(r.table, nullptr);
        EXPECT_EQ(r.table->file_id, c.file_id);
        EXPECT_EQ(r.table->entries_count, 0u);
    }
}

TEST(StrOpenUnicode, ProgressLinesNameTheUnitsAndTheFileId) {
    TempDir dir;
    write_file(dir / "t.txt", utf16le(u"\uFEFF12\r\nab\r\n"));
    const OpenResult r = read_text(dir / "t.txt", 3);
    ASSERT_NE(r.table, nullptr);
    const std::string first = "reading 9 entries from FILE at ";
    ASSERT_EQ(r.printed.substr(0, first.size()), first);
    const std::size_t end_of_first = r.printed.find('\n');
    ASSERT_NE(end_of_first, std::string::npos);
    EXPECT_EQ(r.printed.substr(end_of_first + 1), "got file_id=12\n");
}

TEST(StrOpenUnicode, AMissingFileIsReportedUnderFlagBit0) {
    TempDir dir;
    OpenResult r = read_text(dir / "none.txt", 1);
    EXPECT_EQ(r.table, nullptr);
    EXPECT_EQ(r.printed, "STR Support: No such file or directory when opening " +
                             utf8(dir / "none.txt") + "\n");
    r = read_text(dir / "none.txt", 0);
    EXPECT_EQ(r.table, nullptr);
    EXPECT_EQ(r.printed, "");
}

// ===========================================================================
// Round trips over random tables (fixed seeds, so every run is the same)
// ===========================================================================

std::int32_t random_file_id(std::mt19937& rng) {
    switch (rng() % 6) {
        case 0: return INT32_MIN;
        case 1: return INT32_MAX;
        case 2: return static_cast<std::int32_t>(rng() % 200) - 100;
        default: return static_cast<std::int32_t>(rng());
    }
}

// Any unit but 0, with the units the escapes and line breaks care about
// often enough to meet each other.
char16_t random_unit(std::mt19937& rng) {
    static const std::u16string special = u"\\\r\n\t%nrtx\uFEFF\u0104\uFFFF" + kLoneSurrogate;
    if (rng() % 2 == 0) return special[rng() % special.size()];
    return static_cast<char16_t>(1 + rng() % 0xFFFF);
}

TEST(RoundTrip, TextFileGivesBackEveryEntryAndOneEmptyEntry) {
    std::mt19937 rng(20240611);
    TempDir dir;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::u16string> entries(rng() % 8);
        for (std::u16string& e : entries) {
            const std::size_t length = rng() % 4 == 0 ? 0 : rng() % 40;
            for (std::size_t i = 0; i < length; ++i) e += random_unit(rng);
        }
        TableView view(random_file_id(rng), entries);
        ASSERT_EQ(write_text(&view.table, dir / "t.txt", 1).status, 0);
        const OpenResult r = read_text(dir / "t.txt", 1);
        ASSERT_NE(r.table, nullptr) << r.printed;
        EXPECT_EQ(r.table->file_id, view.table.file_id);
        entries.emplace_back();
        EXPECT_EQ(entries_of(*r.table), entries);
    }
}

// A code page whose units are all distinct and none is 0, so that every
// character has exactly one code index, some of them above 254; the units
// of the escapes, parameters and punctuation of game texts among them.
std::u16string distinct_code_page(std::mt19937& rng) {
    std::set<char16_t> seen;
    std::u16string units;
    for (char16_t u : std::u16string(u"\\%\r\n\t 0123456789.,nrt\uFEFF\u0104\uFFFF")) {
        if (seen.insert(u).second) units += u;
    }
    while (units.size() < 700) {
        const auto u = static_cast<char16_t>(1 + rng() % 0xFFFF);
        if (seen.insert(u).second) units += u;
    }
    std::shuffle(units.begin(), units.end(), rng);
    return units;
}

TEST(RoundTrip, StrThroughTheTextFileGivesTheSameBytes) {
    std::mt19937 rng(77031);
    TempDir dir;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::u16string page = distinct_code_page(rng);
        put_code_page(dir, page);
        fixtures::GameTexts texts(rng(), page);
        std::vector<Bytes> entries(1 + rng() % 10);
        for (Bytes& e : entries) e = entry_chunks(texts.entry().pieces, page);
        const Bytes original = str_file(random_file_id(rng), entries);
        write_file(dir / "in.str", original);

        Table loaded(str_open(utf8(dir / "in.str").c_str(), 1));
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(str_write_unicode(loaded.get(), utf8(dir / "in.txt").c_str(), 1), 0);
        Table imported(str_open_unicode(utf8(dir / "in.txt").c_str(), 1));
        ASSERT_NE(imported, nullptr);
        ASSERT_EQ(str_write(imported.get(), utf8(dir / "out.str").c_str(), 1), 0);
        ASSERT_EQ(fixtures::to_hex(read_file(dir / "out.str")), fixtures::to_hex(original));
    }
}

// ===========================================================================
// Memory running out at every allocation
// ===========================================================================

std::vector<std::vector<Piece>> busy_game_texts() {
    // Characters above index 254, parameters, empty entries, and enough bytes
    // that the data block has to grow beyond its first size.
    std::vector<std::vector<Piece>> texts = {
        {text(u"Hello "), param(1), text(u", \u0104\u0104\u0104\u0104!")},
        {},
        {param(1), param(2), param(16777216)},
        {text(u"a\tb\nc\\d%e")},
    };
    for (int i = 0; i < 30; ++i) texts.push_back({text(repeat(u'\u0104', 150)), param(i + 1)});
    return texts;
}

// An STR file of the given entries with an absent entry put in at `absent`.
Bytes str_with_absent(std::int32_t file_id, const std::vector<Bytes>& entries, std::size_t absent) {
    const auto table_size = static_cast<std::int32_t>(4 * (entries.size() + 1));
    Bytes block;
    std::vector<std::int32_t> stored;
    for (const Bytes& e : entries) {
        stored.push_back(static_cast<std::int32_t>(block.size()) + table_size);
        block.insert(block.end(), e.begin(), e.end());
        while (block.size() % 4 != 0) block.push_back(0);
    }
    stored.insert(stored.begin() + static_cast<std::ptrdiff_t>(absent), -1);
    return str_file_raw(file_id, stored, block);
}

// A table of 65,536 entries or more is decoded on several threads at once.
// What it loads to, what it prints and how many allocations it asks for are
// those of decoding one entry after another, which the loader does under the
// thread setting 1; a fault anywhere is reported once, as then.
struct LoadedLarge {
    std::string printed;
    bool loaded = false;
    std::u16string entries;  // each followed by U+FFFF, which no entry of these holds
    std::uint64_t allocations = 0;
};

// Loads the table at `path` under the thread setting 1 (`one_by_one`) or the
// automatic one.
LoadedLarge load_large(const std::string& path, std::int16_t flags, bool one_by_one) {
    const fixtures::ThreadSetting setting(one_by_one ? 1 : 0);
    LoadedLarge loaded;
    const std::uint64_t before = lexcrib::allocation_count();
    loaded.printed = printed_by([&] {
        const Table table(str_open(path.c_str(), flags));
        loaded.loaded = table != nullptr;
        for (std::uint32_t i = 0; table && i < table->entries_count; ++i)
            loaded.entries.append(table->entries[i]).push_back(u'\xFFFF');
    });
    loaded.allocations = lexcrib::allocation_count() - before;
    return loaded;
}

// `count` entries of the busy texts, one in every 1,000 absent and one in
// every 7 empty, with each of `faulty` as its bytes instead, and the entry
// `beyond` (when it is below `count`) starting beyond the data block.
Bytes large_str(std::size_t count, const std::vector<std::pair<std::size_t, Bytes>>& faulty = {},
                std::size_t beyond = SIZE_MAX) {
    std::vector<Bytes> kinds;
    for (const auto& pieces : busy_game_texts()) kinds.push_back(entry_chunks(pieces, latin1()));
    const auto table_size = static_cast<std::int32_t>(4 * count);
    Bytes block;
    std::vector<std::int32_t> stored;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 1000 == 999) {
            stored.push_back(-1);
            continue;
        }
        const Bytes* e = &kinds[i % 7 == 0 ? 1 : i % kinds.size()];
        for (const auto& [at, bytes] : faulty) {
            if (at == i) e = &bytes;
        }
        stored.push_back(static_cast<std::int32_t>(block.size()) + table_size);
        block.insert(block.end(), e->begin(), e->end());
        while (block.size() % 4 != 0) block.push_back(0);
    }
    if (beyond < count) stored[beyond] = static_cast<std::int32_t>(block.size() + 64) + table_size;
    return str_file_raw(5, stored, block);
}

bool threads_can_decode() { return lexcrib::worker_threads() >= 2; }

TEST(StrOpen, LargeTablesLoadAsOneEntryAfterAnotherWould) {
    if (!threads_can_decode()) GTEST_SKIP() << "one processor: large tables load one entry at a time";
    TempDir dir;
    put_code_page(dir);
    write_file(dir / "t.str", large_str(70000));
    const std::string path = utf8(dir / "t.str");
    for (const std::int16_t flags : std::initializer_list<std::int16_t>{0, 1, 3}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const LoadedLarge threads = load_large(path, flags, false);
        const LoadedLarge one_by_one = load_large(path, flags, true);
        ASSERT_TRUE(one_by_one.loaded);
        EXPECT_EQ(std::count(one_by_one.entries.begin(), one_by_one.entries.end(), u'\xFFFF'), 70000);
        EXPECT_TRUE(threads.loaded);
        EXPECT_TRUE(threads.entries == one_by_one.entries);
        EXPECT_EQ(threads.allocations, one_by_one.allocations);
        EXPECT_TRUE(threads.printed == one_by_one.printed);
        if (flags == 3) {
            // Entries 0 and 1 are empty (a text chunk and the end chunk); the
            // last is absent.
            EXPECT_TRUE(threads.printed.starts_with(
                "Reading entry 0\nGot entry, size 8\nReading entry 1\nGot entry, size 8\n"));
            EXPECT_TRUE(threads.printed.ends_with(
                "Reading entry 69999\nGot entry, size 0\nTotal entries decoded: 70000\n"));
        }
    }
}

// Faults at the start, on both sides of the places where 70,000 entries are
// split among two, four and eight threads (the most a job takes), at the end
// and twice; an entry that
// starts beyond the data block; tables around the size from which threads
// decode. Each is reported once, after the progress lines of the entries
// before it, with the allocations of one entry after another.
TEST(StrOpen, AFaultInALargeTableIsReportedOnce) {
    if (!threads_can_decode()) GTEST_SKIP() << "one processor: large tables load one entry at a time";
    const Bytes bad = hex("03 00 00 00");
    const std::string kBadType = "STR Support: Bad STR chunk type 03\n";
    struct Case {
        std::size_t count;
        std::vector<std::pair<std::size_t, Bytes>> faulty;
        std::size_t beyond;
        std::size_t reported;  // the entry whose fault is reported
        std::string message;   // under flags 1
    };
    const std::vector<Case> cases = {
        {70000, {{0, bad}}, SIZE_MAX, 0, kBadType},
        {70000, {{8749, bad}}, SIZE_MAX, 8749, kBadType},
        {70000, {{8750, bad}}, SIZE_MAX, 8750, kBadType},
        {70000, {{17499, bad}}, SIZE_MAX, 17499, kBadType},
        {70000, {{17500, bad}}, SIZE_MAX, 17500, kBadType},
        {70000, {{35000, bad}}, SIZE_MAX, 35000, kBadType},
        {70000, {{69998, bad}}, SIZE_MAX, 69998, kBadType},
        {70000, {{52500, bad}, {34998, bad}}, SIZE_MAX, 34998, kBadType},
        {70000, {}, 40001, 40001, "STR Support: Error in STR structure\n"},
        {65535, {{65534, bad}}, SIZE_MAX, 65534, kBadType},
        {65536, {{65535, bad}}, SIZE_MAX, 65535, kBadType},
        {65537, {{32768, bad}}, SIZE_MAX, 32768, kBadType},
    };
    TempDir dir;
    put_code_page(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " entries, entry " + std::to_string(c.reported));
        write_file(dir / "bad.str", large_str(c.count, c.faulty, c.beyond));
        const std::string path = utf8(dir / "bad.str");
        for (const std::int16_t flags : std::initializer_list<std::int16_t>{0, 1, 3}) {
            SCOPED_TRACE("flags " + std::to_string(flags));
            const LoadedLarge threads = load_large(path, flags, false);
            const LoadedLarge one_by_one = load_large(path, flags, true);
            EXPECT_FALSE(threads.loaded);
            EXPECT_TRUE(threads.printed == one_by_one.printed);
            EXPECT_EQ(threads.allocations, one_by_one.allocations);
            // The structural error is reported under flags bit 0 only; the
            // decoder's faults whatever the flags.
            const bool says = (flags & 1) != 0 || c.message == kBadType;
            const std::string message = says ? c.message : "";
            if (flags != 3) {
                EXPECT_EQ(threads.printed, message);
            } else {
                // The progress lines end at the entry reported, and the report follows them.
                const std::size_t last = threads.printed.rfind("Reading entry ");
                ASSERT_NE(last, std::string::npos);
                EXPECT_EQ(threads.printed.substr(last, threads.printed.find('\n', last) - last),
                          "Reading entry " + std::to_string(c.reported));
                EXPECT_TRUE(threads.printed.ends_with("\n" + message));
                EXPECT_EQ(std::count(threads.printed.begin(), threads.printed.end(), '\n'),
                          2 * static_cast<std::ptrdiff_t>(c.reported + 1) + 1);
            }
        }
    }
}

// A large table whose entries lie in their order is decoded from windows
// onto its data block instead of the block read whole (here from windows of
// 64 bytes and any table, where the defaults take blocks of 32 MB or more).
// It loads to what the whole block gives and prints what that prints:
// entries cut at a window's end because an absent entry follows them, an
// entry whose bytes run on over the next one's (which only the whole block
// decodes), entries at one start, faults and entries beyond the block,
// progress lines, with threads and without.
TEST(StrOpen, TablesReadInWindowsLoadAsTablesReadWhole) {
    TempDir dir;
    put_code_page(dir);
    std::vector<Bytes> busy;
    for (const auto& pieces : busy_game_texts()) busy.push_back(entry_chunks(pieces, latin1()));
    // Entry 0's text chunk of 16 bytes holds, from its fifth byte on, entry
    // 2: a text chunk of one byte and the end chunk.
    const Bytes overlapping = hex("01 10 00 00 41 41 41 41 01 01 00 00 42 00 00 00 00 00 00 00 00 00 00 00");
    Bytes same_start = entry_chunks({text(u"Hello")}, latin1());
    same_start.resize(100, 0);
    const Bytes hello = entry_chunks({text(u"Hello")}, latin1());
    same_start.insert(same_start.end(), hello.begin(), hello.end());
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"large.str", large_str(70000)},
        {"faults.str", large_str(70000, {{8750, hex("03 00 00 00")}, {35000, hex("03 00 00 00")}})},
        {"beyond.str", large_str(70000, {}, 40001)},
        {"absent.str", str_with_absent(8, busy, 2)},
        {"overlapping.str", str_file_raw(3, {12, -1, 20}, overlapping)},
        {"disorder.str", str_file_raw(3, {20, 12}, overlapping)},
        // Entry 0 runs on over the absent entry 1 to the end of the block;
        // entry 2 starts where it does, entry 3 100 bytes on.
        {"same start.str", str_file_raw(3, {16, -1, 16, 116}, same_start)},
        {"last.str", str_file_raw(3, {12, 36}, overlapping)},
    };
    for (const auto& [name, bytes] : files) {
        write_file(dir / name, bytes);
        const std::string path = utf8(dir / name);
        for (const std::int16_t flags : std::initializer_list<std::int16_t>{0, 1, 3}) {
            for (const bool one_by_one : {true, false}) {
                SCOPED_TRACE(name + ", flags " + std::to_string(flags) +
                             (one_by_one ? ", thread setting 1" : ", threads"));
                const LoadedLarge whole = load_large(path, flags, one_by_one);
                const fixtures::WindowSizes sizes(1, 64);
                const LoadedLarge windows = load_large(path, flags, one_by_one);
                EXPECT_EQ(windows.loaded, whole.loaded);
                EXPECT_TRUE(windows.entries == whole.entries);
                // Not EXPECT_EQ: its diff of two megabytes of progress lines
                // would not fit in memory.
                EXPECT_TRUE(windows.printed == whole.printed)
                    << "first difference at byte "
                    << std::mismatch(windows.printed.begin(), windows.printed.end(), whole.printed.begin(),
                                     whole.printed.end()).first - windows.printed.begin();
            }
        }
    }
}

// Memory that runs out for a window, or for any string of a table read in
// windows, leaves a load that reports it as the whole block's would, or one
// that goes on with the block read whole and loads every entry.
TEST(AllocationFailure, EveryFailedAllocationOfALoadInWindows) {
    TempDir dir;
    put_code_page(dir);
    std::vector<Bytes> entries;
    for (const auto& pieces : busy_game_texts()) entries.push_back(entry_chunks(pieces, latin1()));
    write_file(dir / "t.str", str_with_absent(8, entries, 2));
    const std::string path = utf8(dir / "t.str");
    const fixtures::ThreadSetting one(1);
    const fixtures::WindowSizes sizes(1, 64);
    const LoadedLarge clean = load_large(path, 1, true);
    ASSERT_TRUE(clean.loaded);
    const std::regex reported(
        "STR Support: (Cannot allocate STR_File memory|Cannot allocate memory for offsets array|"
        "Can't malloc data block|Can't malloc codepage conversion array|"
        "Can't allocate memory to (start|end) decoding STR entry to Unicode"
        "(\nSTR Support: wanted [0-9]+ bytes)?|Can't allocate memory when decoding STR chunk to "
        "Unicode|Cannot allocate memory for entry [0-9]+)\n");
    std::uint64_t recovered = 0;
    const auto end = fixtures::sweep_faults(
        fixtures::allocation_faults(), [&] { return load_large(path, 1, true); },
        [&](std::uint64_t, const LoadedLarge& failed) {
            if (failed.loaded) {
                ++recovered;
                EXPECT_EQ(failed.printed, "");
                EXPECT_TRUE(failed.entries == clean.entries);
            } else {
                EXPECT_TRUE(std::regex_match(failed.printed, reported)) << failed.printed;
            }
        });
    EXPECT_TRUE(end.clean.loaded);
    // Only a load in windows goes on after a failed allocation: the window's
    // own, or a string's that is made again from the whole block.
    EXPECT_GT(recovered, 0U);
    EXPECT_LT(recovered, end.faulted_runs);
}

// A new file is written a window of about a megabyte at a time as the
// entries are encoded, its offsets filled in last; the file is the one that
// the container writes whole once every entry was added one after another
// (as str_write does when it shows progress), with or without threads (on
// which chunks of 2,048 entries are encoded ahead of the writes, and the
// plain way goes on from the first chunk that could not be made), whether or
// not the last entry is empty (and so left out), for tables of several
// windows around the size from which a load takes threads.
TEST(StrWrite, LargeTablesWriteWhatOneEntryAfterAnotherWrites) {
    const fixtures::Processors eight(8);  // chunks made on threads on any machine
    TempDir dir;
    put_code_page(dir);
    std::vector<std::u16string> kinds;
    for (const auto& pieces : busy_game_texts()) kinds.push_back(fixtures::escaped_entry_text(pieces));
    kinds.emplace_back(u"\\\\ 100%% \\t \u03A9 %12 \\n");  // a unit the code page lacks
    const auto write = [&](const TableView& view, unsigned threads, std::int16_t flags) {
        const fixtures::ThreadSetting setting(threads);
        const WriteResult r = write_str(&view.table, dir / "t.str", flags);
        EXPECT_EQ(r.status, 0);
        if (flags == 1) {
            EXPECT_EQ(r.printed, "");
        }
        return read_file(dir / "t.str");
    };
    for (const std::size_t count : {std::size_t{65535}, std::size_t{65536}, std::size_t{70001}}) {
        for (const bool last_empty : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (last_empty ? " entries, the last empty" : " entries"));
            std::vector<std::u16string> texts;
            for (std::size_t i = 0; i < count; ++i) texts.push_back(kinds[i % kinds.size()]);
            texts.back() = last_empty ? u"" : u"the end";
            const TableView view(9, texts);
            const Bytes whole = write(view, 1, 3);  // progress shown: added one by one, written whole
            ASSERT_GT(whole.size(), 3U << 20);      // several windows
            EXPECT_EQ(lexcrib::le_at(whole, 8, 4), count - (last_empty ? 1 : 0));  // the entry count
            EXPECT_TRUE(write(view, 0, 1) == whole);
            EXPECT_TRUE(write(view, 1, 1) == whole);
            for (const std::uint64_t failing_chunk : {std::uint64_t{0}, std::uint64_t{5}, count / 2048}) {
                SCOPED_TRACE("chunks from " + std::to_string(failing_chunk) + " on not made");
                lexcrib::fail_chunks_from(failing_chunk);
                EXPECT_TRUE(write(view, 0, 1) == whole);
                lexcrib::fail_chunks_from(UINT64_MAX);
            }
        }
    }
}

// A table that passes the most bytes an STR file may take fails as adding
// its entries one after another fails, also where its chunks are encoded on
// threads, whether the entry past the limit ends a chunk or lies inside one;
// one that just fits is written whole.
TEST(StrWrite, ATablePastTheFileSizeLimitFailsAsOneEntryAfterAnotherDoes) {
    TempDir dir;
    put_code_page(dir);
    std::vector<std::u16string> kinds;
    for (const auto& pieces : busy_game_texts()) kinds.push_back(fixtures::escaped_entry_text(pieces));
    const fixtures::Processors eight(8);
    for (const std::size_t count : {std::size_t{34} * 2048, std::size_t{70001}}) {
        std::vector<std::u16string> texts;
        for (std::size_t i = 0; i < count; ++i) texts.push_back(kinds[i % kinds.size()]);
        const TableView view(9, texts);
        Bytes whole;
        {
            const fixtures::ThreadSetting one(1);
            ASSERT_EQ(write_str(&view.table, dir / "whole.str", 1).status, 0);
            whole = read_file(dir / "whole.str");
        }
        for (const bool fits : {true, false}) {
            lexcrib::codec::set_most_str_file_size(static_cast<std::int64_t>(whole.size()) - (fits ? 0 : 4));
            for (const unsigned threads : {1U, 0U}) {
                SCOPED_TRACE(std::to_string(count) + " entries" + (fits ? ", fitting" : ", 4 bytes over") +
                             (threads == 1 ? ", no worker thread" : ", threads"));
                const fixtures::ThreadSetting setting(threads);
                write_file(dir / "t.str", hex("AA BB"));
                const WriteResult r = write_str(&view.table, dir / "t.str", 1);
                EXPECT_EQ(r.status, fits ? 0 : -1);
                EXPECT_EQ(r.printed, fits ? "" : "STR Support: Error on adding STR_Maker entry\n");
                EXPECT_TRUE(read_file(dir / "t.str") == (fits ? whole : hex("AA BB")));
            }
            lexcrib::codec::set_most_str_file_size(0);
        }
    }
}

// A write that fails among the windows (or the chunks encoded on threads)
// fails the table, with the message of a failed write, once every entry was
// encoded; the target stays as it was.
TEST(StrWrite, AFailedWriteAmongTheWindowsLeavesTheTarget) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "a stream's writes are output steps only where they pass through the holder";
#endif
    TempDir dir;
    put_code_page(dir);
    std::vector<std::u16string> kinds;
    for (const auto& pieces : busy_game_texts()) kinds.push_back(fixtures::escaped_entry_text(pieces));
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; i < 40000; ++i) texts.push_back(kinds[i % kinds.size()]);
    texts.emplace_back(std::size_t{3} << 20, u'a');  // last, and larger than the window has grown
    const TableView view(9, texts);
    // The same table large enough for threads, whose chunks are written as
    // they come.
    std::vector<std::u16string> more(30000, kinds[0]);
    more.insert(more.end(), texts.begin(), texts.end());
    const TableView large(9, more);
    const fixtures::Processors eight(8);
    write_file(dir / "t.str", hex("AA BB"));
    for (const TableView* table : {&view, &large}) {
        for (const std::uint64_t step : {1, 2, 3, 5}) {
            SCOPED_TRACE(std::to_string(table->table.entries_count) + " entries, output step " +
                         std::to_string(step));
            lexcrib::fail_nth_output_step(step, ENOSPC);
            const WriteResult r = write_str(&table->table, dir / "t.str", 1);
            lexcrib::fail_nth_output_step(0, 0);
            EXPECT_EQ(r.status, -1);
            EXPECT_EQ(r.printed, "STR Support: " + std::string(std::strerror(ENOSPC)) + " when writing STR file\n");
            EXPECT_TRUE(read_file(dir / "t.str") == hex("AA BB"));
        }
    }
    // An entry that cannot be encoded after the failed write is what is
    // said, as when the file was written only once every entry was encoded:
    // the last allocation of the save is the window's growth for the last
    // entry, windows after the failed first write.
    const std::uint64_t before = lexcrib::allocation_count();
    ASSERT_EQ(write_str(&view.table, dir / "u.str", 1).status, 0);
    const std::uint64_t allocations = lexcrib::allocation_count() - before;
    lexcrib::fail_nth_output_step(1, ENOSPC);
    lexcrib::fail_nth_allocation(allocations);
    const WriteResult r = write_str(&view.table, dir / "t.str", 1);
    lexcrib::fail_nth_output_step(0, 0);
    lexcrib::fail_nth_allocation(0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.printed, "STR Support: Error on adding STR_Maker entry\n");
    EXPECT_TRUE(read_file(dir / "t.str") == hex("AA BB"));
}


TEST(AllocationFailure, EveryFailedAllocationOfALoadIsReported) {
    TempDir dir;
    put_code_page(dir);
    std::vector<Bytes> entries;
    for (const auto& pieces : busy_game_texts()) entries.push_back(entry_chunks(pieces, latin1()));
    // Parameter chunks of eight digits in a row outgrow the first size of the
    // decoded text (two units an entry byte).
    Bytes many_parameters;
    for (int i = 0; i < 12; ++i) fixtures::put_le32(many_parameters, 0xFFFFFF02u);
    fixtures::put_le32(many_parameters, 0);
    entries.push_back(many_parameters);
    write_file(dir / "t.str", str_with_absent(8, entries, 2));
    const std::string path = utf8(dir / "t.str");
    fixtures::sweep_printed_faults(
        fixtures::allocation_faults(),
        [&] {
            STR_File* table = str_open(path.c_str(), 1);
            if (table == nullptr) return true;
            str_close(table, 0);
            return false;
        },
        {
            "STR Support: Cannot allocate STR_File memory\n",
            "STR Support: Cannot allocate memory for offsets array\n",
            "STR Support: Can't malloc data block\n",
            "STR Support: Can't malloc codepage conversion array\n",
            "STR Support: Can't allocate memory to start decoding STR entry to Unicode\n",
            "STR Support: Can't allocate memory when decoding STR chunk to Unicode\n",
            // Two lines in one element: the final resize reports both.
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
            "STR Support: Can't allocate memory to end decoding STR entry to Unicode\n"
            "STR Support: wanted [0-9]+ bytes\n",
            "STR Support: Cannot allocate memory for entry 2\n",
        });
}

// The allocation hook sees the calls of one thread only: a sweep over a table
// large enough for threads runs under the thread setting 1, where every
// allocation of the load is the hook's to fail. Faults deep into such a
// table, and at its last allocation, are reported as in a small one.
TEST(AllocationFailure, StrOpenOfALargeTableUnderTheSettingOne) {
    TempDir dir;
    put_code_page(dir);
    write_file(dir / "t.str", large_str(70000));
    const std::string path = utf8(dir / "t.str");
    const fixtures::ThreadSetting one(1);
    const LoadedLarge clean = load_large(path, 1, true);
    ASSERT_TRUE(clean.loaded);
    const std::regex reported(
        "STR Support: (Can't allocate memory to (start|end) decoding STR entry to Unicode"
        "(\nSTR Support: wanted [0-9]+ bytes)?|Can't allocate memory when decoding STR chunk to "
        "Unicode|Cannot allocate memory for entry [0-9]+)\n");
    for (const std::uint64_t k : {clean.allocations / 2, clean.allocations * 9 / 10, clean.allocations}) {
        SCOPED_TRACE("fault at call " + std::to_string(k) + " of " + std::to_string(clean.allocations));
        lexcrib::fail_nth_allocation(k);
        const LoadedLarge failed = load_large(path, 1, true);
        lexcrib::fail_nth_allocation(0);
        EXPECT_FALSE(failed.loaded);
        EXPECT_TRUE(std::regex_match(failed.printed, reported)) << failed.printed;
        EXPECT_EQ(failed.allocations, k);
    }
    lexcrib::fail_nth_allocation(clean.allocations + 1);
    const LoadedLarge beyond = load_large(path, 1, true);
    lexcrib::fail_nth_allocation(0);
    EXPECT_TRUE(beyond.loaded);
    EXPECT_TRUE(beyond.entries == clean.entries);
}

TEST(AllocationFailure, EveryFailedAllocationOfAnImportIsReported) {
    TempDir dir;
    std::vector<std::u16string> lines;
    for (const auto& pieces : busy_game_texts())
        lines.push_back(fixtures::escaped_entry_text(pieces));
    write_file(dir / "t.txt", fixtures::text_file(8, lines));
    const std::string path = utf8(dir / "t.txt");
    fixtures::sweep_printed_faults(
        fixtures::allocation_faults(),
        [&] {
            STR_File* table = str_open_unicode(path.c_str(), 1);
            if (table == nullptr) return true;
            str_close(table, 0);
            return false;
        },
        {
            "STR Support: Cannot allocate memory for structures\n",
            "STR Support: Cannot allocate memory for text file\n",
            "STR Support: Cannot allocate memory for line offsets\n",
            "STR Support: Can't allocate memory for 36 entries\n",
            "STR Support: Can't malloc unicode string for entry [0-9]+\n",
        });
}

TEST(AllocationFailure, EveryFailedAllocationOfASaveIsReportedAndCreatesNoFile) {
    TempDir dir;
    put_code_page(dir);
    std::vector<std::u16string> texts;
    for (const auto& pieces : busy_game_texts())
        texts.push_back(fixtures::escaped_entry_text(pieces));
    TableView view(8, texts);
    const std::string path = utf8(dir / "t.str");
    const std::string encoder_failed = "\nSTR Support: Error on unicode string encoding\n";
    fixtures::sweep_printed_faults(
        fixtures::allocation_faults(), [&] { return str_write(&view.table, path.c_str(), 1) != 0; },
        {
            "STR Support: Cannot allocate STR_Maker memory\n",
            "STR Support: Cannot allocate STR_Maker buffers\n",
            "STR Support: Can't malloc codepage conversion array\n",
            "STR Support: Can't allocate memory to start encoding STR entry from Unicode" +
                encoder_failed,
            "STR Support: Error on adding STR_Maker entry\n",
        },
        [&](bool failed) {
            // A failed save creates no file; a successful one is checked and
            // removed.
            if (failed) {
                EXPECT_FALSE(fs::exists(path));
                return;
            }
            std::vector<Bytes> entries;
            for (const auto& pieces : busy_game_texts())
                entries.push_back(entry_chunks(pieces, latin1()));
            EXPECT_EQ(read_file(path), str_file(8, entries));
            fs::remove(path);
        });
}

// A table without entries needs no map of the code page to encode with:
// none of its saves fails for want of one.
TEST(AllocationFailure, ASaveOfNoEntriesNeedsNoEncoder) {
    TempDir dir;
    put_code_page(dir);
    const std::string path = utf8(dir / "t.str");
    for (const std::vector<std::u16string>& texts : {std::vector<std::u16string>{}, std::vector<std::u16string>{u""}}) {
        TableView view(8, texts);
        fixtures::sweep_printed_faults(
            fixtures::allocation_faults(), [&] { return str_write(&view.table, path.c_str(), 1) != 0; },
            {
                "STR Support: Cannot allocate STR_Maker memory\n",
                "STR Support: Cannot allocate STR_Maker buffers\n",
                "STR Support: Can't malloc codepage conversion array\n",
            },
            [&](bool failed) {
                if (failed) {
                    EXPECT_FALSE(fs::exists(path));
                    return;
                }
                EXPECT_TRUE(read_file(path) == str_file(8, {}));
                fs::remove(path);
            });
    }
}

TEST(AllocationFailure, StrWriteUnicodeNeedsNoMemory) {
    // Export writes straight from the table, so running out of memory cannot
    // cut a text file short.
    TempDir dir;
    std::vector<std::u16string> texts;
    for (const auto& pieces : busy_game_texts())
        texts.push_back(fixtures::escaped_entry_text(pieces));
    TableView view(8, texts);
    const std::string path = utf8(dir / "t.txt");
    const std::uint64_t before = lexcrib::allocation_count();
    EXPECT_EQ(printed_by([&] { EXPECT_EQ(str_write_unicode(&view.table, path.c_str(), 1), 0); }),
              "");
    EXPECT_EQ(lexcrib::allocation_count(), before);
    EXPECT_EQ(read_file(path), fixtures::text_file(8, texts));
}

// A text buffer put together by hand, as str_from_txtuni may be given one.
struct HandMadeText {
    std::u16string units;
    std::vector<std::int32_t> starts;
    TXTUNI_File text{};

    HandMadeText(std::u16string_view content, std::vector<std::int32_t> line_starts)
        : units(content), starts(std::move(line_starts)) {
        units.push_back(u'\0');
        units.push_back(u'\0');
        text.data = units.data();
        text.data_len = static_cast<std::int32_t>(content.size());
        text.data_alloc = static_cast<std::uint32_t>(units.size());
        text.line_offs = starts.empty() ? nullptr : starts.data();
        text.lines_count = static_cast<std::uint32_t>(starts.size());
        text.offs_alloc = text.lines_count;
    }
};

struct FromTextResult {
    std::int16_t status = 0;
    std::string out;
    std::vector<std::u16string> entries;
};

FromTextResult from_text(const HandMadeText& made) {
    FromTextResult result;
    STR_File table{};
    str_clear(&table);
    result.out = printed_by([&] { result.status = str_from_txtuni(&table, &made.text, 1); });
    for (std::uint32_t i = 0; i < table.entries_count; ++i)
        result.entries.emplace_back(table.entries[i]);
    for (std::uint32_t i = 0; i < table.entries_count; ++i) lexcrib::mem_free(table.entries[i]);
    lexcrib::mem_free(table.entries);
    return result;
}

TEST(StrFromTxtuni, RefusesBuffersWithoutUsableLines) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> starts;
        std::string out;
    } cases[] = {
        {"no line", {}, "STR Support: No lines in text file\n"},
        {"header start negative", {-1, 4}, "STR Support: Can't read first line of text file\n"},
        {"line 2 start negative", {0, 4, -1}, "STR Support: Can't read line 2 of text file\n"},
        {"line start past the text", {0, 4, 99}, "STR Support: Can't read line 2 of text file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FromTextResult r = from_text(HandMadeText(u"12\r\nab\r\n", c.starts));
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(StrFromTxtuni, NamesTheLineWhoseEntryGetsNoMemory) {
    const HandMadeText made(u"7\r\none\r\ntwo\r\n", {0, 3, 8, 13});
    const FromTextResult whole = from_text(made);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.entries, (std::vector<std::u16string>{u"one", u"two", u""}));
    // The first allocation is the entry array; then one per line from line 1,
    // and the entries of the lines before the failing one are kept.
    std::vector<std::string> outputs;
    const auto end = fixtures::sweep_faults(
        fixtures::allocation_faults(), [&] { return from_text(made); },
        [&](std::uint64_t k, const FromTextResult& r) {
            outputs.push_back(r.out);
            EXPECT_EQ(r.status, -1);
            const auto kept = static_cast<std::ptrdiff_t>(k == 1 ? 0 : k - 2);
            EXPECT_EQ(r.entries, std::vector<std::u16string>(whole.entries.begin(),
                                                             whole.entries.begin() + kept));
        });
    EXPECT_EQ(outputs, (std::vector<std::string>{
                           "STR Support: Can't allocate memory for 4 entries\n",
                           "STR Support: Can't malloc unicode string for entry 1\n",
                           "STR Support: Can't malloc unicode string for entry 2\n",
                           "STR Support: Can't malloc unicode string for entry 3\n",
                       }));
    EXPECT_EQ(end.clean.status, 0);
    EXPECT_EQ(end.clean.out, "");
    EXPECT_EQ(end.clean.entries, whole.entries);
}

// A text of 65,536 entry lines or more is made into entries on several
// threads at once. What it gives, what it says and how many allocations it
// asks for are those of one line after another, which str_from_txtuni does
// under the thread setting 1.
struct FromLargeText {
    FromTextResult result;
    std::uint64_t allocations = 0;
};

FromLargeText from_large_text(const HandMadeText& made, bool one_by_one) {
    const fixtures::ThreadSetting setting(one_by_one ? 1 : 0);
    FromLargeText large;
    const std::uint64_t before = lexcrib::allocation_count();
    large.result = from_text(made);
    // from_text's own copies of the entries are not str_from_txtuni's.
    large.allocations = lexcrib::allocation_count() - before;
    return large;
}

// A header line and `entries` lines of the busy texts with every kind of line
// break, found as txtuni_read finds them; each of `bad` gets a line start that
// no line has.
HandMadeText large_text(std::size_t entries, const std::vector<std::pair<std::size_t, std::int32_t>>& bad) {
    std::vector<std::u16string> kinds;
    for (const auto& pieces : busy_game_texts()) kinds.push_back(fixtures::escaped_entry_text(pieces));
    kinds.emplace_back(u"a\\\\b\\tc\\nd\\r");
    const std::u16string breaks[] = {u"\r\n", u"\n", u"\r", u"\n\r"};
    std::u16string units = u"\uFEFF42\r\n";
    std::vector<std::int32_t> starts = {1};
    for (std::size_t i = 0; i < entries; ++i) {
        starts.push_back(static_cast<std::int32_t>(units.size()));
        units += kinds[i % kinds.size()];
        units += breaks[i % 4];
    }
    starts.push_back(static_cast<std::int32_t>(units.size()));  // the empty line after the last break
    for (const auto& [line, start] : bad) starts[line] = start;
    return HandMadeText(units, starts);
}

TEST(StrFromTxtuni, LargeTextsGiveWhatOneLineAfterAnotherGives) {
    if (!threads_can_decode()) GTEST_SKIP() << "one processor: one line at a time";
    struct Case {
        const char* name;
        std::size_t entries;
        std::vector<std::pair<std::size_t, std::int32_t>> bad;  // line, start
        std::string out;
    };
    const std::vector<Case> cases = {
        {"whole", 70000, {}, ""},
        {"a bad first line", 70000, {{1, -1}}, "STR Support: Can't read line 1 of text file\n"},
        {"both sides of a split", 70000, {{17501, -5}, {17500, INT32_MAX}},
         "STR Support: Can't read line 17500 of text file\n"},
        {"the last line", 70000, {{70000, -1}}, "STR Support: Can't read line 70000 of text file\n"},
        {"one line short of threads", 65535, {{65535, -1}},
         "STR Support: Can't read line 65535 of text file\n"},
        {"threads, two faults", 65536, {{52000, -1}, {40000, -2}},
         "STR Support: Can't read line 40000 of text file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandMadeText made = large_text(c.entries, c.bad);
        const FromLargeText threads = from_large_text(made, false);
        const FromLargeText one_by_one = from_large_text(made, true);
        EXPECT_EQ(threads.result.status, c.bad.empty() ? 0 : -1);
        EXPECT_EQ(threads.result.out, c.out);
        EXPECT_EQ(one_by_one.result.out, c.out);
        EXPECT_EQ(threads.result.status, one_by_one.result.status);
        EXPECT_TRUE(threads.result.entries == one_by_one.result.entries);
        EXPECT_EQ(threads.allocations, one_by_one.allocations);
        if (c.bad.empty()) {
            ASSERT_EQ(threads.result.entries.size(), c.entries + 1);
            EXPECT_EQ(threads.result.entries[c.entries - 1], u"a\\b\tc\nd\r");
            EXPECT_EQ(threads.result.entries[c.entries], u"");
        }
    }
}

// Where the system has no thread left for some part of a job over a large
// table (none at all, or all but the first), the job still gives what one
// entry after another gives: what the parts that ran made is kept or dropped,
// and the rest is done on the calling thread. The table is released the same
// way, which the sanitizers' leak check sees.
TEST(NoThreadsLeft, LargeTablesLoadMakeAndWriteAsOneByOne) {
    if (!threads_can_decode()) GTEST_SKIP() << "one processor: large tables take no threads";
    TempDir dir;
    put_code_page(dir);
    write_file(dir / "whole.str", large_str(70000));
    write_file(dir / "bad.str", large_str(70000, {{52500, hex("03 00 00 00")}}));
    const HandMadeText text = large_text(70000, {});
    const HandMadeText bad_text = large_text(70000, {{40000, -1}});
    std::vector<std::u16string> texts;
    for (const auto& pieces : busy_game_texts()) texts.push_back(fixtures::escaped_entry_text(pieces));
    texts.resize(70000, u"more %1 text");
    const TableView view(9, texts);
    const auto written = [&](unsigned setting) {
        const fixtures::ThreadSetting threads(setting);
        EXPECT_EQ(write_str(&view.table, dir / "t.str", 1).status, 0);
        return read_file(dir / "t.str");
    };

    const LoadedLarge loaded = load_large(utf8(dir / "whole.str"), 1, true);
    const LoadedLarge loaded_bad = load_large(utf8(dir / "bad.str"), 1, true);
    const FromLargeText made = from_large_text(text, true);
    const FromLargeText made_bad = from_large_text(bad_text, true);
    const Bytes file = written(1);
    for (const unsigned from : {1U, 2U}) {
        SCOPED_TRACE("threads fail from part " + std::to_string(from));
        const fixtures::ThreadStartsFail fail(from);
        for (const auto& [path, one_by_one] :
             {std::pair{dir / "whole.str", &loaded}, std::pair{dir / "bad.str", &loaded_bad}}) {
            const LoadedLarge got = load_large(utf8(path), 1, false);
            EXPECT_EQ(got.loaded, one_by_one->loaded);
            EXPECT_TRUE(got.entries == one_by_one->entries);
            EXPECT_EQ(got.printed, one_by_one->printed);
            EXPECT_EQ(got.allocations, one_by_one->allocations);
        }
        for (const auto& [made_text, one_by_one] :
             {std::pair{&text, &made}, std::pair{&bad_text, &made_bad}}) {
            const FromLargeText got = from_large_text(*made_text, false);
            EXPECT_EQ(got.result.status, one_by_one->result.status);
            EXPECT_EQ(got.result.out, one_by_one->result.out);
            EXPECT_TRUE(got.result.entries == one_by_one->result.entries);
            EXPECT_EQ(got.allocations, one_by_one->allocations);
        }
        EXPECT_TRUE(written(0) == file);
    }
    EXPECT_TRUE(loaded.loaded);
    EXPECT_FALSE(loaded_bad.loaded);
    EXPECT_EQ(made.result.status, 0);
    EXPECT_EQ(made_bad.result.out, "STR Support: Can't read line 40000 of text file\n");
}

// What a text file loads to: whether it loads, its identifier and entries,
// and what the load prints.
struct LoadedText {
    bool loaded = false;
    std::int32_t file_id = 0;
    std::vector<std::u16string> entries;
    std::string printed;
    bool operator==(const LoadedText&) const = default;
};

LoadedText load_text(const fs::path& path, std::int16_t flags) {
    const OpenResult r = read_text(path, flags);
    LoadedText loaded{r.table != nullptr, 0, {}, r.printed};
    if (r.table) {
        loaded.file_id = r.table->file_id;
        loaded.entries = entries_of(*r.table);
    }
    return loaded;
}

// Text files of every form of line break, each at every place of a window
// of a few units, with and without a byte order mark, an odd last byte and
// a final break; headers that give an identifier and those that do not (one
// too long to be read from a window has the file loaded whole); lines
// longer than a window; enough lines for threads.
std::vector<std::pair<std::string, Bytes>> texts_for_windows() {
    std::vector<std::pair<std::string, Bytes>> files;
    std::mt19937 rng(4242);
    const std::u16string pieces[] = {u"\r", u"\n", u"\r\n", u"\n\r", u"ab", u"\\n", u"x", u"\t\u0104", u"\uFEFF"};
    for (int round = 0; round < 12; ++round) {
        std::u16string body;
        while (body.size() < 300) body += pieces[rng() % std::size(pieces)];
        std::u16string file = round % 2 == 0 ? u"\uFEFF" : u"";
        file.append(u"12\r\n").append(body);
        Bytes bytes = utf16le(file);
        if (round % 3 == 0) bytes.push_back(0x41);
        files.emplace_back("breaks " + std::to_string(round), bytes);
    }
    files.emplace_back("separators", utf16le(u"\uFEFF 1,2.3 \r\nA\r\nB"));
    files.emplace_back("negative", utf16le(u"-5\nA\n"));
    files.emplace_back("bad header", utf16le(u"\uFEFF1a\r\nA\r\n"));
    files.emplace_back("out of range", utf16le(u"\uFEFF99999999999\r\nA\r\n"));
    files.emplace_back("only a header", utf16le(u"\uFEFF7"));
    files.emplace_back("only a mark", utf16le(u"\uFEFF"));
    // Header lines of 65,536 units (break included: read from the file) and one more.
    files.emplace_back("long header", utf16le(u"\uFEFF" + std::u16string(65533, u' ') + u"3\r\nA\r\n"));
    files.emplace_back("longer header", utf16le(u"\uFEFF" + std::u16string(65534, u' ') + u"3\r\nA\r\n"));
    files.emplace_back("long lines", utf16le(u"\uFEFF4\r\n" + repeat(u'\u0104', 5000) + u"\r\n" +
                                             repeat(u'q', 3001) + u"\n\n"));
    std::u16string many = u"\uFEFF9\r\n";
    for (int i = 0; i < 70000; ++i) {
        std::u16string line = u"line ";
        for (const char digit : std::to_string(i)) line += static_cast<char16_t>(digit);
        many += i % 5 == 0 ? u"\r\n" : line + u"\r\n";
    }
    files.emplace_back("many lines", utf16le(many));
    return files;
}

// A large text file is loaded from windows onto it, never whole (here any
// file, in windows of 4, 6 and 64 bytes): it loads to what the whole file
// gives and prints what that prints, with threads, without, and where
// threads cannot be had.
TEST(StrOpenUnicode, TextFilesReadInWindowsLoadAsFilesReadWhole) {
    TempDir dir;
    for (const auto& [name, bytes] : texts_for_windows()) {
        const fs::path path = dir / (name + ".txt");
        write_file(path, bytes);
        for (const std::int16_t flags : std::initializer_list<std::int16_t>{0, 1}) {
            for (const unsigned threads : {1U, 0U}) {
                const fixtures::ThreadSetting setting(threads);
                const LoadedText whole = load_text(path, flags);
                for (const std::size_t window : {std::size_t{4}, std::size_t{6}, std::size_t{64}}) {
                    SCOPED_TRACE(name + ", flags " + std::to_string(flags) + ", thread setting " +
                                 std::to_string(threads) + ", window " + std::to_string(window));
                    const fixtures::WindowSizes sizes(1, window);
                    EXPECT_TRUE(load_text(path, flags) == whole);
                }
                if (threads == 0) {
                    SCOPED_TRACE(name + ", flags " + std::to_string(flags) +
                                 ", no thread to be had");
                    const fixtures::WindowSizes sizes(1, 6);
                    const fixtures::ThreadStartsFail fail(1);
                    EXPECT_TRUE(load_text(path, flags) == whole);
                }
            }
        }
    }
}

// Memory that runs out while a text file is read in windows leaves a load
// that reports it as the whole file's would, or one that goes on with the
// file loaded whole and makes every entry.
TEST(AllocationFailure, EveryFailedAllocationOfATextReadInWindows) {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "text files are read whole on this system";
    TempDir dir;
    write_file(dir / "t.txt", utf16le(u"\uFEFF5\r\none\r\n" + repeat(u'w', 100) + u"\r\nthree\r\n"));
    const fixtures::ThreadSetting one(1);
    const fixtures::WindowSizes sizes(1, 16);
    const LoadedText clean = load_text(dir / "t.txt", 1);
    ASSERT_TRUE(clean.loaded);
    const std::regex reported(
        "STR Support: (Cannot allocate memory for (structures|text file|line offsets)|"
        "Can't allocate memory for [0-9]+ entries|Can't malloc unicode string for entry [0-9]+)\n");
    std::uint64_t recovered = 0;
    const auto end = fixtures::sweep_faults(
        fixtures::allocation_faults(), [&] { return load_text(dir / "t.txt", 1); },
        [&](std::uint64_t, const LoadedText& failed) {
            if (failed.loaded) {
                ++recovered;
                EXPECT_TRUE(failed == clean);
            } else {
                EXPECT_TRUE(std::regex_match(failed.printed, reported)) << failed.printed;
            }
        });
    EXPECT_TRUE(end.clean == clean);
    // Only a load in windows goes on after a failed allocation.
    EXPECT_GT(recovered, 0U);
    EXPECT_LT(recovered, end.faulted_runs);
}

}  // namespace

// A zero unit inside a line of the text file ends that entry: create encodes
// the entry up to it, and the next line is the next entry as usual.
TEST(RoundTrip, ZeroUnitInATextLineEndsTheEntry) {
    TempDir dir;
    put_code_page(dir);
    const std::u16string file = std::u16string(u"\uFEFF3\r\nAB") + u'\0' + u"CD\r\nE\r\n";
    write_file(dir / "t.txt", utf16le(file));
    const OpenResult r = read_text(dir / "t.txt", 1);
    ASSERT_NE(r.table, nullptr) << r.printed;
    ASSERT_EQ(write_str(r.table.get(), dir / "t.str", 1).status, 0);
    EXPECT_EQ(read_file(dir / "t.str"),
              fixtures::str_file(3, {entry_chunks({text(u"AB")}, latin1()),
                                     entry_chunks({text(u"E")}, latin1())}));
}
