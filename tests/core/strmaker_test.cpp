// SPDX-License-Identifier: MIT
// Tests of the STR container, the code page tables, the entry decoder and
// encoder, and the failure-message channel.
#include "core/strmaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lbfileio.h"
#include "fault_sweep.h"
#include "fixtures.h"
#include "game_text.h"
#include "text/entrytext.h"
#include "platform/memory.h"
#include "text/utf8.h"

namespace {

using fixtures::Bytes;
using fixtures::hex;
using fixtures::ScratchStream;
using fixtures::to_hex;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// ---------------------------------------------------------------------------
// Helpers

struct MakerFree {
    void operator()(STR_Maker* maker) const { strmaker_free(maker); }
};
using Maker = std::unique_ptr<STR_Maker, MakerFree>;

Maker fresh_maker() {
    auto* maker = lexcrib::mem_new<STR_Maker>();
    if (maker != nullptr) strmaker_clear(maker);
    return Maker(maker);
}

std::string line(std::string_view text) { return "STR Support: " + std::string(text) + "\n"; }

std::string captured(const std::function<void()>& run) {
    CaptureStdout();
    run();
    return GetCapturedStdout();
}

// Runs `run` with its k-th allocation failing, and switches the failure off.
std::string captured_with_failure(std::uint64_t k, const std::function<void()>& run) {
    lexcrib::fail_nth_allocation(k);
    std::string out = captured(run);
    lexcrib::fail_nth_allocation(0);
    return out;
}

// One call on a container: its status, what it printed, and the container as
// the call left it.
struct Call {
    std::int16_t status = 0;
    std::string out;
    Maker maker;
};

// Calls `call` on `maker`, which the result takes over.
Call call_on(Maker& maker, const std::function<std::int16_t(STR_Maker*)>& call) {
    Call c;
    c.out = captured([&] { c.status = call(maker.get()); });
    c.maker = std::move(maker);
    return c;
}

std::int16_t read_str(STR_Maker* maker, const Bytes& file, std::int16_t flags = 1) {
    ScratchStream s(file);
    if (s.get() == nullptr) return -99;
    return strmaker_fread(maker, s.get(), flags);
}

std::int16_t load_table(STR_Maker* maker, std::u16string_view table) {
    ScratchStream s(fixtures::code_page_file(table));
    if (s.get() == nullptr) return -99;
    return str_mb2uni_fread(maker, s.get(), 1);
}

// A container read from `file` with `table` loaded; null when either failed.
Maker loaded(const Bytes& file, std::u16string_view table) {
    Maker maker = fresh_maker();
    if (!maker || read_str(maker.get(), file) != 0 || load_table(maker.get(), table) != 0) {
        ADD_FAILURE() << "cannot load " << to_hex(file);
        return nullptr;
    }
    return maker;
}

Bytes written(const STR_Maker* maker) {
    ScratchStream out;
    if (strmaker_fwrite(maker, out.get(), 1) != 0) ADD_FAILURE() << "strmaker_fwrite failed";
    return out.contents();
}

Bytes data_block(const STR_Maker* maker) {
    return Bytes(maker->data, maker->data + maker->data_len);
}

std::vector<std::int32_t> offsets_of(const STR_Maker* maker) {
    return std::vector<std::int32_t>(maker->offsets, maker->offsets + maker->offs_count);
}

Bytes pad4(Bytes bytes) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return bytes;
}

// Code page tables used below.
std::u16string latin1() { return fixtures::latin1_table(); }

// Latin-1, then filler units, and U+0104 at index 300.
std::u16string table300() {
    std::u16string table = fixtures::latin1_table();
    for (char16_t u = 256; u < 300; ++u) table.push_back(static_cast<char16_t>(0x3000 + u));
    table.push_back(u'\u0104');
    return table;
}

// Latin-1, then a distinct unit for every index up to 509.
char16_t filler(std::size_t index) { return static_cast<char16_t>(0x3000 + index); }
std::u16string table510() {
    std::u16string table = fixtures::latin1_table();
    for (std::size_t i = 256; i < 510; ++i) table.push_back(filler(i));
    return table;
}

std::u16string latin1_with(std::size_t index, char16_t unit) {
    std::u16string table = fixtures::latin1_table();
    table[index] = unit;
    return table;
}

std::u16string units_of(const char16_t* text) {
    std::u16string out;
    if (text != nullptr) {
        while (*text != u'\0') out.push_back(*text++);
    }
    return out;
}

// One call of str_data_decode on an exactly sized copy of `entry`.
struct Decoded {
    std::int16_t status = 0;
    std::int32_t length = -7;
    std::optional<std::u16string> text;  // nothing: no output left
    std::string out;
};

Decoded decode(const Bytes& entry, std::u16string_view table) {
    Decoded d;
    const std::vector<std::uint8_t> exact(entry.begin(), entry.end());
    char16_t* text = nullptr;
    d.out = captured([&] {
        d.status =
            str_data_decode(&text, &d.length, table.data(), static_cast<std::int32_t>(table.size()),
                            exact.data(), static_cast<std::int32_t>(exact.size()));
    });
    if (text != nullptr) {
        if (d.status == 0) {
            EXPECT_EQ(text[d.length], u'\0');
            d.text = std::u16string(text, static_cast<std::size_t>(d.length));
        } else {
            d.text = units_of(text);
        }
        lexcrib::mem_free(text);
    }
    return d;
}

// One call of str_data_encode_r.
struct Encoded {
    std::int16_t status = 0;
    std::optional<Bytes> bytes;  // nothing: no output left
    std::string out;
};

Encoded encode(std::u16string_view text, std::u16string_view table) {
    Encoded e;
    const std::u16string terminated(text);
    std::uint8_t* bytes = nullptr;
    std::int32_t length = -7;
    e.out = captured([&] {
        e.status = str_data_encode_r(&bytes, &length, table.data(),
                                     static_cast<std::int32_t>(table.size()), terminated.c_str(),
                                     static_cast<std::int32_t>(terminated.size()));
    });
    if (bytes != nullptr) {
        e.bytes = Bytes(bytes, bytes + length);
        lexcrib::mem_free(bytes);
    }
    return e;
}

// ---------------------------------------------------------------------------
// Failure messages

TEST(StrmakerMessages, StrErrorPrintsTheTextUnchangedAfterThePrefix) {
    const char* texts[] = {"", "File is not STR - bad magic value", "100% done %s %d %n",
                           "back\\slash"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        int result = 0;
        EXPECT_EQ(captured([&] { result = str_error(text); }), line(text));
        EXPECT_EQ(result, 1);
    }
}

TEST(StrmakerMessages, StrFerrorFormatsOneLineEach) {
    std::int16_t result = 0;
    EXPECT_EQ(captured([&] {
                  result = str_ferror("%s when opening %s", "No such file or directory",
                                      "data/MBToUni.dat");
              }),
              line("No such file or directory when opening data/MBToUni.dat"));
    EXPECT_EQ(result, 1);
    // Two in a row: the second does not disturb the first.
    EXPECT_EQ(captured([] {
                  str_ferror("Last type %d, size %d, total %d", 1, 1, 5);
                  str_ferror("Bad STR chunk type %02x", 0xabu);
              }),
              line("Last type 1, size 1, total 5") + line("Bad STR chunk type ab"));
}

TEST(StrmakerMessages, StrFerrorPrintsALongMessageWhole) {
    const std::string name = "dir/" + std::string(300, 'n') + "/MBToUni.dat";
    EXPECT_EQ(captured([&] { str_ferror("%s when opening %s", "Sudden EOF", name.c_str()); }),
              line("Sudden EOF when opening " + name));
    // Exactly 255 and 256 characters, at the edge of the buffer.
    for (std::size_t size : {254u, 255u, 256u, 257u}) {
        SCOPED_TRACE(size);
        const std::string text(size, 'x');
        EXPECT_EQ(captured([&] { str_ferror("%s", text.c_str()); }), line(text));
    }
}

// ---------------------------------------------------------------------------
// Reading an STR file

TEST(StrmakerRead, LoadsHeaderOffsetsAndDataBlock) {
    Bytes block(22);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i);
    Maker maker = fresh_maker();
    std::int16_t status = -99;
    const std::string out = captured([&] {
        status = read_str(maker.get(), fixtures::str_file_raw(-4207, {12, 24, 11}, block));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::string(maker->magic, maker->magic + 4), "BFST");
    EXPECT_EQ(maker->file_id, -4207);
    EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0, 12, -1}));
    EXPECT_EQ(maker->file_size, 12 + 12 + 22);
    EXPECT_EQ(data_block(maker.get()), block);
}

TEST(StrmakerRead, AcceptsADataBlockOfOneByte) {
    Maker maker = fresh_maker();
    EXPECT_EQ(read_str(maker.get(), fixtures::str_file_raw(7, {4}, hex("5A"))), 0);
    EXPECT_EQ(maker->data_len, 1u);
    EXPECT_EQ(maker->offs_count, 1u);
    EXPECT_EQ(maker->offsets[0], 0);
}

TEST(StrmakerRead, RefusesBadFilesBeforeAllocatingAnything) {
    auto header = [](std::string_view magic, std::uint32_t count, std::size_t rest) {
        Bytes out(magic.begin(), magic.end());
        fixtures::put_le32(out, 99);
        fixtures::put_le32(out, count);
        out.insert(out.end(), rest, 0x11);
        return out;
    };
    const std::string bad_magic = "File is not STR - bad magic value";
    const std::string too_small = "STR file too small";
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"empty file", {}, bad_magic},
        {"three bytes", hex("42 46 53"), bad_magic},
        {"wrong signature", header("BFSX", 1, 8), bad_magic},
        {"lower-case signature", header("bfst", 1, 8), bad_magic},
        {"code page signature", header("BFMU", 1, 8), bad_magic},
        {"six bytes", hex("42 46 53 54 01 02"), too_small},
        {"eleven bytes", Bytes{'B', 'F', 'S', 'T', 1, 0, 0, 0, 0, 0, 0}, too_small},
        {"header alone, no entries", header("BFST", 0, 0), too_small},
        {"exactly 12 + 4n bytes", header("BFST", 1, 4), too_small},
        {"exactly 12 + 4n bytes, n = 3", header("BFST", 3, 12), too_small},
        {"count -1", header("BFST", 0xFFFFFFFFu, 4), too_small},
        {"count -2147483648", header("BFST", 0x80000000u, 8), too_small},
        {"count 2147483647 in 16 bytes", header("BFST", 0x7FFFFFFFu, 4), too_small},
        // 4n wraps to 4 in 32 bits; the length test must not be fooled by that.
        {"count 0x40000001 in 24 bytes", header("BFST", 0x40000001u, 12), too_small},
        {"count larger than the file", header("BFST", 100, 40), too_small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::int16_t flags : {std::int16_t{1}, std::int16_t{0}, std::int16_t{3}}) {
            SCOPED_TRACE(flags);
            Maker maker = fresh_maker();
            std::int16_t status = 0;
            const std::uint64_t before = lexcrib::allocation_count();
            const std::string out =
                captured([&] { status = read_str(maker.get(), c.file, flags); });
            EXPECT_EQ(lexcrib::allocation_count(), before);
            EXPECT_EQ(status, -1);
            EXPECT_EQ(out, (flags & 1) != 0 ? line(c.message) : "");
            EXPECT_EQ(maker->offs_count, 0u);
        }
    }
}

TEST(StrmakerRead, ReportsSuddenEofWhenTheBlockIsShort) {
    // The file's length counts from its start, so an STR file that begins 4
    // bytes into the stream promises 4 bytes more than it holds.
    Bytes file = hex("00 00 00 00");
    const Bytes str = fixtures::str_file_raw(1, {4}, hex("01 02 03 04 05"));
    file.insert(file.end(), str.begin(), str.end());
    ScratchStream s(file);
    ASSERT_NE(s.get(), nullptr);
    ASSERT_EQ(std::fseek(s.get(), 4, SEEK_SET), 0);
    Maker maker = fresh_maker();
    std::int16_t status = 0;
    EXPECT_EQ(captured([&] { status = strmaker_fread(maker.get(), s.get(), 1); }),
              line("Sudden EOF when reading STR file"));
    EXPECT_EQ(status, -1);
}

TEST(StrmakerRead, EachFailedAllocationIsReported) {
    const Bytes file = fixtures::str_file_raw(5, {8, 12}, hex("01 02 03 04 05 06 07 08"));
    std::vector<std::string> outputs;
    const auto end = fixtures::sweep_faults_from(
        fixtures::allocation_faults(), fresh_maker,
        [&](Maker& maker) {
            return call_on(maker, [&](STR_Maker* m) { return read_str(m, file); });
        },
        [&](std::uint64_t, const Call& c) {
            outputs.push_back(c.out);
            EXPECT_EQ(c.status, -1);
        });
    EXPECT_EQ(outputs, (std::vector<std::string>{line("Cannot allocate memory for offsets array"),
                                                 line("Can't malloc data block")}));
    EXPECT_EQ(end.clean.status, 0);
    EXPECT_EQ(end.clean.out, "");
    EXPECT_EQ(written(end.clean.maker.get()), file);
}

// ---------------------------------------------------------------------------
// Writing an STR file

TEST(StrmakerWrite, ReadThenWriteIsByteIdentical) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const Bytes sample = [] {
        std::vector<Bytes> entries;
        for (const auto& pieces : fixtures::sample_entries()) {
            entries.push_back(fixtures::entry_chunks(pieces, fixtures::sample_code_page()));
        }
        return fixtures::str_file(fixtures::kSampleFileId, entries);
    }();
    const Case cases[] = {
        // Absent entries stored as 4n - 1 and as 0, bytes between entries
        // (entry 0 runs 0..5, entry 3 starts at 9), a 13-byte data block.
        {"absent entries, gaps, unaligned block",
         fixtures::str_file_raw(-1, {16, 15, 0, 25},
                                hex("01 02 03 04 05 EE EE EE EE 06 07 08 09"))},
        {"data block of 10 bytes", fixtures::str_file_raw(3, {4}, Bytes(10, 0x77))},
        {"offsets beyond the block and decreasing",
         fixtures::str_file_raw(INT32_MAX, {100, 8, 4}, hex("AA BB CC"))},
        {"the sample file", sample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Maker maker = fresh_maker();
        ASSERT_EQ(read_str(maker.get(), c.file), 0);
        EXPECT_EQ(to_hex(written(maker.get())), to_hex(c.file));
    }
}

TEST(StrmakerWrite, EmptyContainerIsTheHeaderAloneAndDoesNotReadBack) {
    Maker maker = fresh_maker();
    maker->file_id = 258;
    const Bytes file = written(maker.get());
    EXPECT_EQ(file, hex("42 46 53 54 02 01 00 00 00 00 00 00"));
    Maker again = fresh_maker();
    std::int16_t status = 0;
    EXPECT_EQ(captured([&] { status = read_str(again.get(), file); }), line("STR file too small"));
    EXPECT_EQ(status, -1);
}

TEST(StrmakerWrite, ReportsAFailedWrite) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
    Maker maker = fresh_maker();
    ASSERT_EQ(read_str(maker.get(), fixtures::str_file_raw(1, {4}, Bytes(64, 1))), 0);
    for (std::int16_t flags : {std::int16_t{1}, std::int16_t{0}}) {
        SCOPED_TRACE(flags);
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        std::setvbuf(full, nullptr, _IONBF, 0);
        std::int16_t status = 0;
        const std::string out =
            captured([&] { status = strmaker_fwrite(maker.get(), full, flags); });
        std::fclose(full);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(out, flags == 1 ? line("No space left on device when writing STR file") : "");
    }
}

// ---------------------------------------------------------------------------
// Handing out one entry

TEST(StrmakerGetEntry, ExtentsFollowTheOffsetTable) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> stored;
        std::size_t block;
        std::uint32_t index;
        std::int64_t start;  // -1: null pointer
        std::int32_t size;
    };
    const Case cases[] = {
        {"n = 2, stored 8 and 20: first", {8, 20}, 20, 0, 0, 12},
        {"n = 2, stored 8 and 20: second runs to the end", {8, 20}, 20, 1, 12, 8},
        {"index equal to offs_count", {8, 20}, 20, 2, -1, 0},
        {"index far past the end", {8, 20}, 20, UINT32_MAX, -1, 0},
        {"stored 4n - 1 is absent", {7, 8}, 20, 0, -1, 0},
        {"stored 0 is absent", {0, 8}, 20, 0, -1, 0},
        {"entry after an absent one", {7, 8}, 20, 1, 0, 20},
        {"next entry absent: runs to the end", {12, 11, 16}, 20, 0, 0, 20},
        {"next offset smaller: runs to the end", {16, 12}, 20, 0, 8, 12},
        {"equal offsets: size 0", {12, 12, 12}, 20, 1, 0, 0},
        {"next offset beyond the block: cut at its end", {12, 38}, 20, 0, 4, 16},
        {"start beyond the block: negative size", {12, 38}, 20, 1, -1, -10},
        {"start beyond the block, larger offset after", {38, 40}, 20, 0, -1, -10},
        {"start at the end of the block", {24}, 20, 0, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Maker maker = fresh_maker();
        ASSERT_EQ(read_str(maker.get(), fixtures::str_file_raw(0, c.stored, Bytes(c.block, 0x33))),
                  0);
        const std::uint8_t sentinel = 0;
        const std::uint8_t* entry = &sentinel;
        EXPECT_EQ(strmaker_get_entry(maker.get(), &entry, c.index, 1), c.size);
        if (c.start < 0) {
            EXPECT_EQ(entry, nullptr);
        } else if (c.size > 0) {
            EXPECT_EQ(entry, maker->data + c.start);
        }
    }
}

// ---------------------------------------------------------------------------
// Appending entries and growing the arrays

TEST(StrmakerAddEntry, PlacesEachEntryAtAMultipleOfFour) {
    Maker maker = fresh_maker();
    const Bytes first = hex("11 22 33 44 55");
    const Bytes second = hex("66 77 88 99");
    ASSERT_EQ(strmaker_add_entry(maker.get(), first.data(), 5), 0);
    EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(maker->data_len, 8u);
    ASSERT_EQ(strmaker_add_entry(maker.get(), second.data(), 4), 0);
    EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0, 8}));
    EXPECT_EQ(maker->data_len, 12u);
    EXPECT_EQ(to_hex(data_block(maker.get())), "11 22 33 44 55 00 00 00 66 77 88 99");
    maker->file_id = 12;
    EXPECT_EQ(to_hex(written(maker.get())), to_hex(fixtures::str_file(12, {first, second})));
}

TEST(StrmakerAddEntry, AfterAReadTheNewEntryStartsAtTheNextMultipleOfFour) {
    Maker maker = fresh_maker();
    const Bytes block = hex("01 02 03 04 05 06 07 08 09 0A");
    ASSERT_EQ(read_str(maker.get(), fixtures::str_file_raw(0, {4}, block)), 0);
    const Bytes entry = hex("AA BB CC DD");
    ASSERT_EQ(strmaker_add_entry(maker.get(), entry.data(), 4), 0);
    EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0, 12}));
    EXPECT_EQ(to_hex(data_block(maker.get())), "01 02 03 04 05 06 07 08 09 0A 00 00 AA BB CC DD");
}

TEST(StrmakerAddEntry, ManyEntriesKeepTheirBytes) {
    Maker maker = fresh_maker();
    std::vector<Bytes> entries;
    for (std::size_t i = 0; i < 300; ++i) {
        entries.emplace_back(i % 13 + 1, static_cast<std::uint8_t>(i));
        ASSERT_EQ(strmaker_add_entry(maker.get(), entries.back().data(),
                                     static_cast<std::int32_t>(entries.back().size())),
                  0);
    }
    EXPECT_EQ(written(maker.get()), fixtures::str_file(0, entries));
}

TEST(StrmakerAddEntry, RefusesAnEntryThatWouldMakeTheFileTooLarge) {
    Maker maker = fresh_maker();
    const Bytes one = hex("01");
    const std::uint64_t before = lexcrib::allocation_count();
    // Checked before anything is touched: the one real byte is never read past.
    EXPECT_EQ(strmaker_add_entry(maker.get(), one.data(), INT32_MAX), -1);
    EXPECT_EQ(strmaker_add_entry(maker.get(), one.data(), INT32_MAX - 15), -1);
    EXPECT_EQ(strmaker_add_entry(maker.get(), one.data(), -1), -1);
    EXPECT_EQ(lexcrib::allocation_count(), before);
    EXPECT_EQ(maker->offs_count, 0u);
    EXPECT_EQ(maker->data_len, 0u);
}

TEST(StrmakerAddEntry, AFailedGrowthAddsNothing) {
    const Bytes entry = hex("01 02 03 04 05");
    const auto end = fixtures::sweep_faults_from(
        fixtures::allocation_faults(), fresh_maker,
        [&](Maker& maker) {
            return call_on(maker,
                           [&](STR_Maker* m) { return strmaker_add_entry(m, entry.data(), 5); });
        },
        [&](std::uint64_t, const Call& c) {
            EXPECT_EQ(c.out, "");
            EXPECT_EQ(c.status, -1);
            EXPECT_EQ(c.maker->offs_count, 0u);
            EXPECT_EQ(c.maker->data_len, 0u);
        });
    EXPECT_EQ(end.faulted_runs, 2u);  // the data block and the offsets
    EXPECT_EQ(end.clean.status, 0);
    EXPECT_EQ(end.clean.maker->offs_count, 1u);
}

// ---------------------------------------------------------------------------
// Code page tables

TEST(StrmakerCodePage, TakesFilesOf8To65538BytesWithTheirOwnSignatureOnly) {
    auto units = [](std::size_t count) {
        std::u16string out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char16_t>(0x4100 + i));
        return out;
    };
    auto with_byte = [](Bytes bytes) {
        bytes.push_back(0x7E);
        return bytes;
    };
    const std::string bad_size = "Bad Mb2Uni file - wrong size";
    const std::string bad_magic = "File is not Mb2Uni - bad magic value";
    struct Case {
        const char* name;
        Bytes file;
        std::string message;  // empty: loads
        std::size_t units;
    };
    const Case cases[] = {
        {"6 bytes", fixtures::code_page_file(u""), bad_size, 0},
        {"7 bytes", with_byte(fixtures::code_page_file(u"")), bad_size, 0},
        {"8 bytes", fixtures::code_page_file(units(1)), "", 1},
        {"9 bytes", with_byte(fixtures::code_page_file(units(1))), "", 1},
        {"65538 bytes", fixtures::code_page_file(units(32766)), "", 32766},
        {"65539 bytes", with_byte(fixtures::code_page_file(units(32766))), bad_size, 0},
        {"65540 bytes", fixtures::code_page_file(units(32767)), bad_size, 0},
        {"empty file", {}, bad_magic, 0},
        {"3 bytes", hex("42 46 4D"), bad_magic, 0},
        {"reverse table signature", fixtures::code_page_file(units(4), 0, "BFUM"), bad_magic, 0},
        {"STR signature", fixtures::code_page_file(units(4), 0, "BFST"), bad_magic, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::int16_t flags : {std::int16_t{1}, std::int16_t{0}}) {
            SCOPED_TRACE(flags);
            Maker maker = fresh_maker();
            ScratchStream s(c.file);
            ASSERT_NE(s.get(), nullptr);
            std::int16_t status = 0;
            const std::string out =
                captured([&] { status = str_mb2uni_fread(maker.get(), s.get(), flags); });
            if (c.message.empty()) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(out, "");
                ASSERT_EQ(maker->mb2uni_len, static_cast<std::int32_t>(c.units));
                EXPECT_EQ(std::u16string(maker->mb2uni, c.units), units(c.units));
            } else {
                EXPECT_EQ(status, -1);
                EXPECT_EQ(out, flags == 1 ? line(c.message) : "");
            }
            EXPECT_EQ(maker->uni2mb, nullptr);
        }
    }
}

TEST(StrmakerCodePage, UnitsAreLittleEndianAndTheFieldIsIgnored) {
    for (std::uint16_t field : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0xFFFF}}) {
        SCOPED_TRACE(field);
        Bytes file = hex("42 46 4D 55");
        fixtures::put_le16(file, field);
        const Bytes table = hex("41 00 04 01 00 00 FF FE");
        file.insert(file.end(), table.begin(), table.end());
        Maker maker = fresh_maker();
        ScratchStream s(file);
        ASSERT_EQ(str_mb2uni_fread(maker.get(), s.get(), 1), 0);
        ASSERT_EQ(maker->mb2uni_len, 4);
        EXPECT_EQ(std::u16string(maker->mb2uni, 4), std::u16string(u"A\u0104\0\uFEFF", 4));
    }
}

TEST(StrmakerCodePage, ReverseTableReaderHasItsOwnWords) {
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"Mb2Uni signature", fixtures::code_page_file(u"ab", 0, "BFMU"),
         "File is not Uni2Mb - bad magic value"},
        {"7 bytes", Bytes{'B', 'F', 'U', 'M', 0, 0, 1}, "Bad Uni2Mb file - wrong size"},
        {"65539 bytes",
         [] {
             Bytes b = fixtures::code_page_file(std::u16string(32766, u'x'), 0, "BFUM");
             b.push_back(0);
             return b;
         }(),
         "Bad Uni2Mb file - wrong size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Maker maker = fresh_maker();
        ScratchStream s(c.file);
        std::int16_t status = 0;
        EXPECT_EQ(captured([&] { status = str_uni2mb_fread(maker.get(), s.get(), 1); }),
                  line(c.message));
        EXPECT_EQ(status, -1);
    }
    Maker maker = fresh_maker();
    ScratchStream s(fixtures::code_page_file(u"xyz", 0x1234, "BFUM"));
    ASSERT_EQ(str_uni2mb_fread(maker.get(), s.get(), 1), 0);
    ASSERT_EQ(maker->uni2mb_len, 3);
    EXPECT_EQ(std::u16string(maker->uni2mb, 3), u"xyz");
    EXPECT_EQ(maker->mb2uni, nullptr);
    EXPECT_EQ(maker->mb2uni_len, 0);

    Maker failing = fresh_maker();
    ScratchStream again(fixtures::code_page_file(u"xyz", 0, "BFUM"));
    std::int16_t status = 0;
    EXPECT_EQ(
        captured_with_failure(1, [&] { status = str_uni2mb_fread(failing.get(), again.get(), 1); }),
        line("Can't malloc codepage conversion array"));
    EXPECT_EQ(status, -1);
}

TEST(StrmakerCodePage, EachFailedAllocationIsReported) {
    const Bytes file = fixtures::code_page_file(latin1());
    const auto end = fixtures::sweep_faults_from(
        fixtures::allocation_faults(), fresh_maker,
        [&](Maker& maker) {
            return call_on(maker, [&](STR_Maker* m) {
                ScratchStream s(file);
                return str_mb2uni_fread(m, s.get(), 1);
            });
        },
        [&](std::uint64_t, const Call& c) {
            EXPECT_EQ(c.out, line("Can't malloc codepage conversion array"));
            EXPECT_EQ(c.status, -1);
            EXPECT_EQ(c.maker->mb2uni_decoded, nullptr);
        });
    // The table, then the decoder's table of what each byte yields.
    EXPECT_EQ(end.faulted_runs, 2u);
    EXPECT_EQ(end.clean.status, 0);
    EXPECT_EQ(end.clean.out, "");
    EXPECT_NE(end.clean.maker->mb2uni_decoded, nullptr);
    EXPECT_EQ(std::u16string(end.clean.maker->mb2uni,
                             static_cast<std::size_t>(end.clean.maker->mb2uni_len)),
              latin1());
}

TEST(StrmakerCodePage, FileNameStartsAfterTheLaterSeparator) {
    struct Case {
        const char* path;
        std::size_t name_at;  // where the file name begins
    };
    const Case cases[] = {
        {"data/texts.str", 5},
        {"data\\texts.str", 5},
        {"texts.str", 0},
        {"a/b\\c.str", 4},
        {"a\\b/c.str", 4},
        {"C:texts.str", 0},
        {"dir/", 4},
        {"", 0},
        {"/x", 1},
        {"a//b", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(filename_from_path(c.path), c.path + c.name_at);
    }
    EXPECT_EQ(filename_from_path(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Decoding one entry

struct Got {
    std::int32_t status = 0;
    std::optional<std::u16string> text;
    std::string out;
};

Got get_unicode(const STR_Maker* maker, std::uint32_t index, std::int16_t flags) {
    Got g;
    char16_t* text = nullptr;
    g.out = captured([&] { g.status = strmaker_get_unicode_entry(maker, &text, index, flags); });
    if (text != nullptr) {
        g.text = g.status > 0 ? std::u16string(text, static_cast<std::size_t>(g.status))
                              : units_of(text);
        lexcrib::mem_free(text);
    }
    return g;
}

// The only entry of a container whose code page is `table`, decoded: through
// the table of what each byte yields that reading the code page builds.
Got decode_in_container(const Bytes& entry, std::u16string_view table) {
    Maker maker = loaded(fixtures::str_file_raw(0, {4}, entry), table);
    if (!maker) return {};
    EXPECT_NE(maker->mb2uni_decoded, nullptr);
    return get_unicode(maker.get(), 0, 0);
}

// The same entry through the shown-form decoder: its UTF-8, or nothing where
// it leaves the entry to the escaped text's way.
std::optional<std::string> shown_in_container(const Bytes& entry, std::u16string_view table) {
    Maker maker = loaded(fixtures::str_file_raw(0, {4}, entry), table);
    if (!maker) return std::nullopt;
    const lexcrib::ShownEntryDecoder decoder(*maker);
    std::string shown = "left over";
    std::string out;
    bool decoded = false;
    out = captured([&] { decoded = decoder.decode(shown, *maker, 0); });
    EXPECT_EQ(out, "");  // it reports nothing
    if (!decoded) return std::nullopt;
    return shown;
}

// The shown form of escaped entry text, the slow way.
std::string shown_of(std::u16string_view escaped) {
    std::string shown;
    EXPECT_EQ(lexcrib::append_shown_utf8(shown, escaped), lexcrib::kConverted);
    return shown;
}

TEST(StrmakerDecode, EntryChunksBecomeEscapedEntryText) {
    const std::u16string latin = latin1();
    const std::u16string worked = table300();
    const std::u16string q95 = latin1_with(95, u'Q');
    const std::u16string tiny = u"x";
    const std::string too_short = line("Data too short for next chunk header");
    struct Case {
        const char* name;
        const char* bytes;
        const std::u16string* table;
        std::int16_t status;
        std::u16string text;
        std::string out;
    };
    const Case cases[] = {
        {"worked example", "01 04 00 00 41 09 FF 2E 02 02 00 00 00 00 00 00", &worked, 0,
         u"A\\t\u0104%3", ""},
        {"empty text chunk and end", "01 00 00 00 00 00 00 00", &latin, 0, u"", ""},
        {"end chunk alone", "00 00 00 00", &latin, 0, u"", ""},
        {"entry of 3 bytes", "00 00 00", &latin, -1, u"",
         too_short + line("Last type 0, size 0, total 3")},
        {"text chunk and no end chunk", "01 01 00 00 41", &latin, -1, u"A",
         too_short + line("Last type 1, size 1, total 5")},
        {"end chunk missing after a parameter", "02 04 00 00", &latin, -1, u"%5",
         too_short + line("Last type 2, size 4, total 4")},
        {"text chunk of 6 in an entry of 8", "01 06 00 00 41 42 43 44", &latin, -1, u"",
         line("Entry length exceeds file size")},
        {"text chunk too long after text", "01 01 00 00 41 00 00 00 01 03 00 00 42 43", &latin, -1,
         u"A", line("Entry length exceeds file size")},
        {"nonzero end chunk", "00 01 00 00", &latin, -1, u"",
         line("Entry end chunk has nonzero size")},
        {"nonzero end chunk after a parameter", "02 00 00 00 00 00 00 01", &latin, -1, u"%1",
         line("Entry end chunk has nonzero size")},
        {"chunk type 03", "03 00 00 00", &latin, -1, u"", line("Bad STR chunk type 03")},
        {"chunk type ab after text", "01 01 00 00 41 00 00 00 AB 00 00 00", &latin, -1, u"A",
         line("Bad STR chunk type ab")},
        {"parameter size 0", "02 00 00 00 00 00 00 00", &latin, 0, u"%1", ""},
        {"parameter size 9", "02 09 00 00 00 00 00 00", &latin, 0, u"%10", ""},
        {"parameter size 99", "02 63 00 00 00 00 00 00", &latin, 0, u"%100", ""},
        {"parameter size 16777215", "02 FF FF FF 00 00 00 00", &latin, 0, u"%16777216", ""},
        {"chunks in any order",
         "02 00 00 00 02 01 00 00 01 01 00 00 41 00 00 00 01 01 00 00 42 00 00 00 00 00 00 00",
         &latin, 0, u"%1%2AB", ""},
        {"FE, FF 00, FF 01 and a trailing FF", "01 06 00 00 FE FF 00 FF 01 FF 00 00 00 00 00 00",
         &latin, 0, u"\u00FE\u00FE\u00FF", ""},
        {"index beyond the table", "01 04 00 00 5F FF FF 05 00 00 00 00", &q95, 0, u"Q_", ""},
        {"index 1 of a one-unit table", "01 02 00 00 00 01 00 00 00 00 00 00", &tiny, 0, u"x_", ""},
        {"percent, backslash, CR, LF, tab", "01 05 00 00 25 5C 0D 0A 09 00 00 00 00 00 00 00",
         &latin, 0, u"%%\\\\\r\\n\\t", ""},
        {"zero unit is counted", "01 02 00 00 00 41 00 00 00 00 00 00", &latin, 0,
         std::u16string(u"\0A", 2), ""},
        {"nonzero padding is skipped", "01 01 00 00 41 EE EE EE 00 00 00 00", &latin, 0, u"A", ""},
        {"bytes after the end chunk are not read", "00 00 00 00 03 FF 12 34 56", &latin, 0, u"",
         ""},
        {"payload of 4 needs no padding", "01 04 00 00 41 42 43 44 00 00 00 00", &latin, 0, u"ABCD",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(hex(c.bytes), *c.table);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.out, c.out);
        ASSERT_TRUE(d.text.has_value());
        EXPECT_EQ(*d.text, c.text);
        if (c.status == 0) {
            EXPECT_EQ(d.length, static_cast<std::int32_t>(c.text.size()));
        }
        const Got g = decode_in_container(hex(c.bytes), *c.table);
        EXPECT_EQ(g.status, c.status == 0 ? static_cast<std::int32_t>(c.text.size()) : -1);
        EXPECT_EQ(g.out, c.out);
        EXPECT_EQ(g.text, c.text);
        // Straight to the shown form: the same text, and faulty entries left
        // to the escaped text's way, which reports them.
        const std::optional<std::string> shown = shown_in_container(hex(c.bytes), *c.table);
        if (c.status == 0) {
            EXPECT_EQ(shown, shown_of(c.text));
        } else {
            EXPECT_EQ(shown, std::nullopt);
        }
    }
}

TEST(StrmakerDecode, TheShownFormLeavesSurrogatesAndDigitsAfterAParameter) {
    // Indices 1 and 2 hold a surrogate pair, 3 a lone low surrogate.
    const std::u16string page = {u'A', 0xD83D, 0xDE00, 0xDC00, u'5', u'x'};
    struct Case {
        const char* name;
        const char* bytes;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"a surrogate pair", "01 03 00 00 00 01 02 00 00 00 00 00", std::nullopt},
        {"a lone surrogate", "01 01 00 00 03 00 00 00 00 00 00 00", std::nullopt},
        {"digit after a parameter", "02 02 00 00 01 01 00 00 04 00 00 00 00 00 00 00", std::nullopt},
        {"digit after a parameter and an empty chunk",
         "02 02 00 00 01 00 00 00 01 01 00 00 04 00 00 00 00 00 00 00", std::nullopt},
        {"digit after an escape byte at a chunk's end",
         "02 02 00 00 01 01 00 00 FF 00 00 00 01 01 00 00 04 00 00 00 00 00 00 00", std::nullopt},
        {"letter after a parameter", "02 02 00 00 01 01 00 00 05 00 00 00 00 00 00 00", "%3x"},
        {"digit before a parameter", "01 01 00 00 04 00 00 00 02 02 00 00 00 00 00 00", "5%3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_in_container(hex(c.bytes), page), c.shown);
    }
}

// A text chunk with every byte after `escapes` escape bytes, and then a
// payload ending in escape bytes.
Bytes every_byte_after(std::size_t escapes) {
    Bytes payload;
    for (std::size_t byte = 0; byte < 255; ++byte) {
        payload.insert(payload.end(), escapes, 0xFF);
        payload.push_back(static_cast<std::uint8_t>(byte));
    }
    payload.insert(payload.end(), escapes + 1, 0xFF);
    Bytes entry;
    fixtures::put_le32(entry, 1u | static_cast<std::uint32_t>(payload.size()) << 8);
    entry.insert(entry.end(), payload.begin(), payload.end());
    entry = pad4(entry);
    fixtures::put_le32(entry, 0);
    return entry;
}

TEST(StrmakerDecode, TheContainersTableAgreesAtEveryEscapeLevel) {
    // Code pages ending just before, at and after a multiple of 254 units, so
    // that indices with up to three escape bytes reach into them or past
    // them, and the largest page; the escaped characters are among the units.
    for (const std::size_t size : {1, 253, 254, 255, 508, 509, 600, 32766}) {
        SCOPED_TRACE(size);
        std::u16string table;
        for (std::size_t i = 0; i < size; ++i) {
            constexpr char16_t kEscaped[] = {u'%', u'\\', u'\n', u'\t', u'\r', 0};
            table.push_back(i % 50 < 6 ? kEscaped[i % 50] : filler(i));
        }
        const std::size_t past = (size + 253) / 254;  // the first level past the page
        for (const std::size_t escapes : {std::size_t{0}, std::size_t{1}, std::size_t{2}, past - 1,
                                          past, past + 1, past + 7}) {
            SCOPED_TRACE(escapes);
            const Bytes entry = every_byte_after(escapes);
            const Decoded bare = decode(entry, table);
            ASSERT_EQ(bare.status, 0);
            ASSERT_TRUE(bare.text.has_value());
            const Got got = decode_in_container(entry, table);
            EXPECT_EQ(got.status, bare.length);
            EXPECT_EQ(got.text, bare.text);
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(shown_in_container(entry, table), shown_of(*bare.text));
        }
    }
    // Index 508 is two escape bytes and 0; three give 762, past the page.
    const Got two = decode_in_container(hex("01 07 00 00 FF FF 00 FF FF FF 00 00 00 00 00 00"),
                                        table510());
    EXPECT_EQ(two.text, std::u16string(1, filler(508)) + u"_");
}

// Ten parameters of eight digits need more room than two units per byte.
Bytes long_parameters() {
    Bytes entry;
    for (int i = 0; i < 10; ++i) fixtures::put_le32(entry, 0xFFFFFF02u);
    fixtures::put_le32(entry, 0);
    return entry;
}

TEST(StrmakerDecode, OutputGrowsForLongParameters) {
    std::u16string want;
    for (int i = 0; i < 10; ++i) want += u"%16777216";
    const Decoded d = decode(long_parameters(), latin1());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.text, want);
}

TEST(StrmakerDecode, NoTableGivesLowLinesAndTheChunkDecoderRefusesIt) {
    const Decoded d = decode(hex("01 02 00 00 41 42 00 00 00 00 00 00"), u"");
    EXPECT_EQ(d.status, 0);
    // An empty table holds no index.
    EXPECT_EQ(d.text, u"__");
    char16_t out[5] = {u'x', u'x', u'x', u'x', u'x'};
    const Bytes payload = hex("41 42");
    EXPECT_EQ(str_data_strchunk_decode(out, nullptr, 0, payload.data(), 2), -1);
    EXPECT_EQ(out[0], u'\0');

    // Without any table a text chunk adds nothing; parameters still decode.
    const Bytes entry = hex("01 02 00 00 41 42 00 00 02 02 00 00 00 00 00 00");
    char16_t* text = nullptr;
    std::int32_t length = -1;
    EXPECT_EQ(str_data_decode(&text, &length, nullptr, 0, entry.data(), 16), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"%3");
    EXPECT_EQ(length, 2);
    lexcrib::mem_free(text);

    // So it does in a container that has read no code page, and for the
    // shown-form decoder too.
    Maker bare = fresh_maker();
    ASSERT_EQ(read_str(bare.get(), fixtures::str_file_raw(0, {4}, entry)), 0);
    EXPECT_EQ(get_unicode(bare.get(), 0, 0).text, u"%3");
    const lexcrib::ShownEntryDecoder shown_decoder(*bare);
    std::string shown;
    EXPECT_TRUE(shown_decoder.decode(shown, *bare, 0));
    EXPECT_EQ(shown, "%3");
}

TEST(StrmakerDecode, ChunkDecoderWritesEscapesAndATerminator) {
    const std::u16string latin = latin1();
    const Bytes payload = hex("25 5C 41 FF 01 FF");
    std::vector<char16_t> out(2 * payload.size() + 1, u'?');
    EXPECT_EQ(str_data_strchunk_decode(out.data(), latin.data(), 256, payload.data(), 6), 6);
    EXPECT_EQ(std::u16string(out.data(), 7), std::u16string(u"%%\\\\A\u00FF\0", 7));
}

TEST(StrmakerDecode, EachFailedAllocationIsReportedAndLeavesNoText) {
    const Bytes entry = long_parameters();
    const std::u16string table = latin1();
    std::vector<std::string> outputs;
    const auto end = fixtures::sweep_faults(
        fixtures::allocation_faults(), [&] { return decode(entry, table); },
        [&](std::uint64_t, const Decoded& d) {
            outputs.push_back(d.out);
            EXPECT_EQ(d.status, -1);
            EXPECT_FALSE(d.text.has_value());
        });
    const std::uint64_t total = end.faulted_runs;
    ASSERT_GE(total, 3u);  // start, at least one growth, the final resize
    const std::uint64_t length = std::uint64_t{10} * 9;
    std::vector<std::string> want;
    for (std::uint64_t k = 1; k <= total; ++k) {
        if (k == 1) {
            want.push_back(line("Can't allocate memory to start decoding STR entry to Unicode"));
        } else if (k == total) {
            want.push_back(line("Can't allocate memory to end decoding STR entry to Unicode") +
                           line("wanted " + std::to_string((length + 1) * 2) + " bytes"));
        } else {
            want.push_back(line("Can't allocate memory when decoding STR chunk to Unicode"));
        }
    }
    EXPECT_EQ(outputs, want);
    EXPECT_EQ(end.clean.status, 0);
    EXPECT_EQ(end.clean.out, "");
    EXPECT_EQ(end.clean.length, static_cast<std::int32_t>(length));
}

// ---------------------------------------------------------------------------
// Decoding an entry of a container

TEST(StrmakerGetUnicodeEntry, EmptyAbsentAndMissingEntriesGiveEmptyText) {
    // Entry 0 absent, entry 1 of size 0, entry 2 the letter A.
    Maker maker =
        loaded(fixtures::str_file_raw(0, {11, 12, 12}, hex("01 01 00 00 41 00 00 00 00 00 00 00")),
               latin1());
    ASSERT_NE(maker, nullptr);
    struct Case {
        std::uint32_t index;
        std::int16_t flags;
        std::int32_t status;
        std::u16string text;
        std::string out;
    };
    const Case cases[] = {
        {0, 1, 0, u"", ""},
        {1, 1, 0, u"", ""},
        {2, 1, 1, u"A", ""},
        {3, 1, 0, u"", ""},
        {0, 2, 0, u"", "Got entry, size 0\n"},
        {1, 3, 0, u"", "Got entry, size 0\n"},
        {2, 2, 1, u"A", "Got entry, size 12\n"},
        {3, 3, 0, u"", "Got entry, size 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " flags " << c.flags);
        const Got g = get_unicode(maker.get(), c.index, c.flags);
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.text, c.text);
        EXPECT_EQ(g.out, c.out);
    }
}

TEST(StrmakerGetUnicodeEntry, EntryBeyondTheBlockIsAStructuralError) {
    // Entry 0 starts at 20 of an 8-byte block.
    Maker maker = loaded(fixtures::str_file_raw(0, {24}, hex("01 00 00 00 00 00 00 00")), latin1());
    ASSERT_NE(maker, nullptr);
    struct Case {
        std::int16_t flags;
        std::string out;
    };
    const Case cases[] = {
        {1, line("Error in STR structure")},
        {0, ""},
        {2, "Got entry, size -12\n"},
        {3, "Got entry, size -12\n" + line("Error in STR structure")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const Got g = get_unicode(maker.get(), 0, c.flags);
        EXPECT_EQ(g.status, -1);
        EXPECT_EQ(g.text, u"");
        EXPECT_EQ(g.out, c.out);
    }
}

TEST(StrmakerGetUnicodeEntry, DecoderMessagesComeWhateverTheFlags) {
    Maker maker = loaded(fixtures::str_file_raw(0, {4}, hex("03 00 00 00")), latin1());
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(get_unicode(maker.get(), 0, 0).out, line("Bad STR chunk type 03"));
    const Got g = get_unicode(maker.get(), 0, 2);
    EXPECT_EQ(g.status, -1);
    EXPECT_EQ(g.out, "Got entry, size 4\n" + line("Bad STR chunk type 03"));
}

TEST(StrmakerGetUnicodeEntry, AlignmentCountsFromTheEntrysOwnStart) {
    // The entry starts at position 1 of the block; its end chunk lies at 8
    // from its own start (block position 9), and the padding is not zero, so
    // alignment counted from the block's start would read a bad chunk.
    Maker maker = loaded(
        fixtures::str_file_raw(0, {5}, hex("99 01 01 00 00 41 EE EE EE 00 00 00 00")), latin1());
    ASSERT_NE(maker, nullptr);
    const Got g = get_unicode(maker.get(), 0, 1);
    EXPECT_EQ(g.out, "");
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.text, u"A");
}

TEST(StrmakerGetUnicodeEntry, EntryCutAtTheBlockEndIsDecodedWithinIt) {
    // The next offset lies beyond the block; the entry ends with the block.
    Maker maker = loaded(
        fixtures::str_file_raw(0, {8, 200}, hex("01 01 00 00 42 00 00 00 00 00 00 00")), latin1());
    ASSERT_NE(maker, nullptr);
    const Got g = get_unicode(maker.get(), 0, 3);
    EXPECT_EQ(g.out, "Got entry, size 12\n");
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.text, u"B");
}

TEST(StrmakerGetUnicodeEntry, LongEntryReturnsItsTrueLength) {
    const std::size_t units = 40000;
    Bytes entry;
    fixtures::put_le32(entry, 1u | (units << 8));
    entry.insert(entry.end(), units, 0x41);
    fixtures::put_le32(entry, 0);
    Maker maker = loaded(fixtures::str_file(0, {entry}), latin1());
    ASSERT_NE(maker, nullptr);
    const Got g = get_unicode(maker.get(), 0, 1);
    EXPECT_EQ(g.status, 40000);
    EXPECT_EQ(g.text, std::u16string(units, u'A'));
}

TEST(StrmakerGetUnicodeEntry, EmptyTextWithoutMemoryIsLeftOut) {
    Maker maker = loaded(fixtures::str_file_raw(0, {3}, hex("00 00 00 00")), latin1());
    ASSERT_NE(maker, nullptr);
    lexcrib::fail_nth_allocation(1);
    const Got g = get_unicode(maker.get(), 0, 1);
    lexcrib::fail_nth_allocation(0);
    EXPECT_EQ(g.status, 0);
    EXPECT_FALSE(g.text.has_value());
    EXPECT_EQ(g.out, "");
}

// ---------------------------------------------------------------------------
// Encoding one entry

TEST(StrmakerEncode, EscapedEntryTextBecomesEntryChunks) {
    const std::u16string latin = latin1();
    const std::u16string worked = table300();
    const std::u16string wide = table510();
    const std::u16string low3 = latin1_with(3, u'_');
    const std::u16string q95 = latin1_with(95, u'Q');
    const std::u16string dup = latin1_with(200, u'(');
    const std::u16string high = std::u16string(u"\u00FE\u00FF") + filler(508) + filler(509);
    // A unit below U+0100 found only beyond index 255, and one above it at
    // two indices.
    std::u16string a_at_300 = table300();
    a_at_300[u'A'] = u'\u3041';
    a_at_300[300] = u'A';
    std::u16string twice_above = table510();
    twice_above[400] = filler(300);
    const std::string one_param = "01 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00";
    struct Case {
        const char* name;
        std::u16string text;
        const std::u16string* table;
        std::string bytes;
    };
    const Case cases[] = {
        {"worked example, 21 bytes", u"A%1B", &latin,
         "01 01 00 00 41 00 00 00 02 00 00 00 01 01 00 00 42 00 00 00 00"},
        {"worked example, 20 bytes", u"A\\t\u0104%3", &worked,
         "01 04 00 00 41 09 FF 2E 02 02 00 00 01 00 00 00 00 00 00 00"},
        {"empty text", u"", &latin, "01 00 00 00 00 00 00 00"},
        {"one letter", u"A", &latin, "01 01 00 00 41 00 00 00 00"},
        {"%1 alone", u"%1", &latin, one_param},
        {"%1%2", u"%1%2", &latin,
         "01 00 00 00 02 00 00 00 01 00 00 00 02 01 00 00 01 00 00 00 00 00 00 00"},
        {"%0", u"%0", &latin, one_param},
        {"%100", u"%100", &latin, "01 00 00 00 02 63 00 00 01 00 00 00 00 00 00 00"},
        {"%16777216", u"%16777216", &latin, "01 00 00 00 02 FF FF FF 01 00 00 00 00 00 00 00"},
        {"%16777217 keeps the low 24 bits", u"%16777217", &latin, one_param},
        {"%00012", u"%00012", &latin, "01 00 00 00 02 0B 00 00 01 00 00 00 00 00 00 00"},
        {"percent before a letter", u"%A", &latin,
         "01 00 00 00 02 00 00 00 01 01 00 00 41 00 00 00 00"},
        {"percent at the end", u"A%", &latin,
         "01 01 00 00 41 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00"},
        {"%%", u"%%", &latin, "01 01 00 00 25 00 00 00 00"},
        {"%%1", u"%%1", &latin, "01 02 00 00 25 31 00 00 00 00"},
        {"%%%1", u"%%%1", &latin, "01 01 00 00 25 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00"},
        {"backslash n", u"\\n", &latin, "01 01 00 00 0A 00 00 00 00"},
        {"backslash t", u"\\t", &latin, "01 01 00 00 09 00 00 00 00"},
        {"backslash backslash", u"\\\\", &latin, "01 01 00 00 5C 00 00 00 00"},
        {"backslash r", u"\\r", &latin, "01 01 00 00 5F 00 00 00 00"},
        {"backslash percent is no parameter", u"\\%1", &latin, "01 02 00 00 5F 31 00 00 00 00"},
        {"backslash and another unit", u"\\x", &latin, "01 01 00 00 5F 00 00 00 00"},
        {"backslash last", u"A\\", &latin, "01 02 00 00 41 5F 00 00 00 00"},
        {"backslash r, low line at 3", u"\\r", &low3, "01 01 00 00 03 00 00 00 00"},
        {"backslash last, low line at 3", u"\\", &low3, "01 01 00 00 03 00 00 00 00"},
        {"character the table lacks", u"\u4E00", &latin, "01 01 00 00 5F 00 00 00 00"},
        {"character the table lacks, Q at 95", u"\u4E00", &q95, "01 01 00 00 5F 00 00 00 00"},
        {"character the table lacks, low line at 3", u"\u4E00", &low3,
         "01 01 00 00 5F 00 00 00 00"},
        {"character at 40 and 200", u"(", &dup, "01 01 00 00 28 00 00 00 00"},
        {"indices 254, 255, 508, 509", high, &wide,
         "01 08 00 00 FE FF 01 FF FE FF FF 01 00 00 00 00"},
        {"raw CR passes through", u"\r", &latin, "01 01 00 00 0D 00 00 00 00"},
        {"A only at 300", u"AB", &a_at_300, "01 03 00 00 FF 2E 42 00 00 00 00"},
        {"a unit above U+00FF at 300 and 400", std::u16string(1, filler(300)), &twice_above,
         "01 02 00 00 FF 2E 00 00 00 00"},
        {"padding 3", u"A%1", &latin,
         "01 01 00 00 41 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00"},
        {"padding 2", u"AB%1", &latin,
         "01 02 00 00 41 42 00 00 02 00 00 00 01 00 00 00 00 00 00 00"},
        {"padding 1", u"ABC%1", &latin,
         "01 03 00 00 41 42 43 00 02 00 00 00 01 00 00 00 00 00 00 00"},
        {"padding 0", u"ABCD%1", &latin,
         "01 04 00 00 41 42 43 44 02 00 00 00 01 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = encode(c.text, *c.table);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.out, "");
        ASSERT_TRUE(e.bytes.has_value());
        EXPECT_EQ(to_hex(*e.bytes), c.bytes);
    }
}

TEST(StrmakerEncode, LongPayloadContinuesInANewTextChunk) {
    const std::size_t units = 0x1000000;  // one more than a chunk's size field holds
    const std::u16string text(units, u'A');
    const std::u16string table = latin1();
    const Encoded e = encode(text, table);
    ASSERT_EQ(e.status, 0);
    ASSERT_TRUE(e.bytes.has_value());
    const Bytes& b = *e.bytes;
    ASSERT_EQ(b.size(), 4 + 0xFFFFFFu + 1 + 4 + 1 + 4);
    EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + 5)), "01 FF FF FF 41");
    EXPECT_EQ(to_hex(Bytes(b.end() - 11, b.end())), "41 00 01 01 00 00 41 00 00 00 00");
    const Decoded d = decode(pad4(b), table);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.length, static_cast<std::int32_t>(units));
    EXPECT_TRUE(d.text == text);
}

// The growing encoder for two texts: one that grows for index bytes (every
// character takes two bytes) and one that grows for parameter chunks.
struct GrowingText {
    const char* name;
    std::u16string text;
    const char* growth_message;
};

std::vector<GrowingText> growing_texts() {
    return {
        {"index bytes", std::u16string(40, u'\u0104'),
         "Can't allocate memory when encoding STR entry from Unicode"},
        {"parameters", u"%1%2%3%4%5%6%7%8%9",
         "Can't allocate memory for parameter when encoding STR entry from Unicode"},
    };
}

TEST(StrmakerEncode, EachFailedAllocationIsReportedAndLeavesNoBytes) {
    const std::u16string table = table300();
    std::vector<GrowingText> texts = growing_texts();
    // A text too long for the character map's own room: the map is the
    // first allocation, the output the second.
    texts.push_back({"long text", std::u16string(2000, u'\u0104'),
                     "Can't allocate memory when encoding STR entry from Unicode"});
    for (const GrowingText& g : texts) {
        SCOPED_TRACE(g.name);
        const bool map_on_heap = g.text.size() > 1000;
        std::vector<std::string> outputs;
        const auto end = fixtures::sweep_faults(
            fixtures::allocation_faults(), [&] { return encode(g.text, table); },
            [&](std::uint64_t, const Encoded& e) {
                outputs.push_back(e.out);
                EXPECT_EQ(e.status, -1);
                EXPECT_FALSE(e.bytes.has_value());
            });
        const std::uint64_t total = end.faulted_runs;
        // The map of a long text, the start, at least one growth and the
        // final resize.
        ASSERT_GE(total, map_on_heap ? 4u : 3u);
        std::vector<std::string> want;
        for (std::uint64_t k = 1; k <= total; ++k) {
            want.push_back(
                line(k <= (map_on_heap ? 2u : 1u)
                         ? "Can't allocate memory to start encoding STR entry from Unicode"
                     : k == total ? "Can't allocate memory to end encoding STR entry from Unicode"
                                  : g.growth_message));
        }
        EXPECT_EQ(outputs, want);
        EXPECT_EQ(end.clean.status, 0);
        EXPECT_EQ(end.clean.out, "");
        EXPECT_TRUE(end.clean.bytes.has_value());
    }
}

// Every character becomes the lowest index that holds it, 95 when the table
// lacks it, also with tables far larger than the texts: every unit value in
// a shuffled order, and units repeated many times over. Short and long texts
// (the character map in its own room and on the heap) give the same bytes as
// the fixtures' plain scan of the table.
TEST(StrmakerEncode, LargeTablesGiveEachCharacterItsLowestIndex) {
    std::mt19937 rng(20240607);
    std::u16string every(65536, u'\0');
    for (std::size_t u = 0; u < every.size(); ++u) every[u] = static_cast<char16_t>(u);
    std::shuffle(every.begin(), every.end(), rng);
    std::u16string repeated;  // 40,000 units, each three times, 100,000 indices
    std::u16string base(every.begin(), every.begin() + 40000);
    for (int copy = 0; copy < 3; ++copy) {
        std::shuffle(base.begin(), base.end(), rng);
        repeated += base;
    }
    repeated.resize(100000);
    const std::u16string one(1, u'Z');
    struct Case {
        const char* name;
        const std::u16string* table;
    };
    const Case cases[] = {
        {"every unit once", &every}, {"repeated units", &repeated}, {"one unit", &one}};
    for (const Case& c : cases) {
        for (const std::size_t length : {std::size_t{50}, std::size_t{800}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " units");
            // Units from anywhere in the table, and any unit value at all.
            std::u16string units;
            std::uniform_int_distribution<std::size_t> at(0, c.table->size() - 1);
            std::uniform_int_distribution<unsigned> any(0, 0xFFFF);
            while (units.size() < length) {
                units.push_back((*c.table)[at(rng)]);
                units.push_back(static_cast<char16_t>(any(rng)));
            }
            const std::vector<fixtures::Piece> pieces = {fixtures::text(units)};
            const Encoded e = encode(fixtures::escaped_entry_text(pieces), *c.table);
            ASSERT_TRUE(e.bytes.has_value());
            EXPECT_EQ(e.out, "");
            EXPECT_TRUE(*e.bytes == fixtures::entry_chunks(pieces, *c.table));
        }
    }
}

// ---------------------------------------------------------------------------
// Adding an encoded entry to a container

Maker maker_with_table(std::u16string_view table) {
    Maker maker = fresh_maker();
    if (!maker || load_table(maker.get(), table) != 0) {
        ADD_FAILURE() << "cannot load the table";
        return nullptr;
    }
    return maker;
}

// Both encoders (an entry on its own, and an entry written straight into a
// container's data block) at the edges of their loops: a payload that fills a
// chunk's 24-bit size exactly, an index of several bytes that no longer fits
// the open chunk, runs longer than the pieces the encoder makes room for,
// escapes and parameters at the very end of the text. The container's entry
// is the entry's own bytes and its zero fill.
TEST(StrmakerAddUnicodeEntry, AgreesWithTheEntryEncoderAtChunkAndRunEdges) {
    const std::u16string latin = latin1();
    const std::u16string worked = table300();
    // U+0104 at index 800: three escape bytes and 38.
    std::u16string deep = fixtures::latin1_table();
    for (std::size_t i = 256; i < 800; ++i) deep.push_back(filler(i));
    deep.push_back(u'\u0104');
    const std::size_t full = 0xFFFFFF;
    struct Case {
        const char* name;
        std::u16string text;
        const std::u16string* table;
        std::string head;  // the first bytes of the entry
        std::string tail;  // its last bytes
        std::size_t size;
    };
    const Case cases[] = {
        {"a payload of exactly 16,777,215 bytes", std::u16string(full, u'A'), &latin,
         "01 FF FF FF 41", "41 41 00 00 00 00", 4 + full + 4},
        {"a two-byte index after 16,777,214 bytes opens a new chunk",
         std::u16string(full - 1, u'A') + u"\u0104", &worked, "01 FE FF FF 41",
         "41 41 00 00 01 02 00 00 FF 2E 00 00 00 00", 4 + (full - 1) + 2 + 4 + 2 + 4},
        {"an index of three escape bytes", u"A\u0104B", &deep, "01 06 00 00 41 FF FF FF 26 42",
         "FF FF FF 26 42 00 00 00 00", 4 + 6 + 4},
        {"runs across pieces", std::u16string(70000, u'\u0104') + u"%2" +
                                   std::u16string(40000, u'x') + u"\\n",
         &worked, "01 E0 22 02 FF 2E", "78 78 0A 00 00 00 00", 4 + 140000 + 4 + 4 + 40001 + 4},
        {"a parameter last", std::u16string(5000, u'q') + u"%", &latin, "01 88 13 00 71",
         "71 02 00 00 00 01 00 00 00 00 00 00 00", 4 + 5000 + 4 + 4 + 4},
        {"a backslash last", std::u16string(5000, u'q') + u"\\", &latin, "01 89 13 00 71",
         "71 5F 00 00 00 00", 4 + 5001 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = encode(c.text, *c.table);
        ASSERT_EQ(e.status, 0);
        ASSERT_TRUE(e.bytes.has_value());
        const Bytes& b = *e.bytes;
        ASSERT_EQ(b.size(), c.size);
        const Bytes head = hex(c.head);
        const Bytes tail = hex(c.tail);
        EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(head.size()))),
                  c.head);
        EXPECT_EQ(to_hex(Bytes(b.end() - static_cast<std::ptrdiff_t>(tail.size()), b.end())),
                  c.tail);

        Maker maker = maker_with_table(*c.table);
        ASSERT_NE(maker, nullptr);
        ASSERT_EQ(strmaker_add_unicode_entry(maker.get(), u"A", 0), 0);
        ASSERT_EQ(strmaker_add_unicode_entry(maker.get(), c.text.c_str(), 0), 0);
        EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0, 12}));
        const Bytes block = data_block(maker.get());
        EXPECT_TRUE(Bytes(block.begin() + 12, block.end()) == pad4(b));

        // The same entry from its shown form in UTF-8.
        Maker shown = maker_with_table(*c.table);
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(lexcrib::add_shown_entry(shown.get(), "A"), 0);
        ASSERT_EQ(lexcrib::add_shown_entry(shown.get(), shown_of(c.text)), 0);
        EXPECT_EQ(offsets_of(shown.get()), offsets_of(maker.get()));
        EXPECT_TRUE(data_block(shown.get()) == block);
    }
}

// The entry that the shown form `shown` gives through add_shown_entry is the
// one that `escaped` gives through strmaker_add_unicode_entry, each in a
// container of code page `page`.
void expect_same_entry(std::u16string_view page, std::string_view shown,
                       const std::u16string& escaped) {
    Maker by_escaped = maker_with_table(page);
    Maker by_shown = maker_with_table(page);
    ASSERT_TRUE(by_escaped && by_shown);
    ASSERT_EQ(strmaker_add_unicode_entry(by_escaped.get(), escaped.c_str(), 0), 0);
    ASSERT_EQ(lexcrib::add_shown_entry(by_shown.get(), shown), 0);
    ASSERT_EQ(to_hex(data_block(by_shown.get())), to_hex(data_block(by_escaped.get())));
}

TEST(StrmakerAddUnicodeEntry, TheShownFormEncodesAsItsEscapedTextAtItsEdges) {
    struct Case {
        const char* name;
        std::string shown;
    };
    const Case cases[] = {
        {"U+0000 in the middle ends the entry", std::string("c\0d", 3)},
        {"U+0000 first", std::string("\0d", 2)},
        {"U+0000 before a parameter", std::string("x\0%1", 4)},
        {"a lone percent sign last", "ab%"},
        {"a double percent sign and digits", "%%12"},
        {"a parameter past 24 bits", "%16777217x"},
        {"a parameter of 0", "%0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string escaped;
        ASSERT_EQ(lexcrib::append_escaped_utf8(escaped, c.shown), lexcrib::kConverted);
        expect_same_entry(latin1(), c.shown, escaped);
    }
}

// Bytes that are not well-formed UTF-8 read as U+FFFD each, the same however
// a long run is cut into pieces: the UTF-16 units a reading from the start
// finds, for the escaped way.
std::u16string units_read_from(std::string_view bytes) {
    std::u16string units;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const lexcrib::Utf8Char ch = lexcrib::utf8_char_at(bytes, pos);
        if (ch.length == 0) {
            units.push_back(u'\uFFFD');
            ++pos;
            continue;
        }
        char16_t pair[2] = {};
        units.append(pair, lexcrib::put_code_point(pair, ch.code_point));
        pos += ch.length;
    }
    return units;
}

TEST(StrmakerAddUnicodeEntry, IllFormedBytesReadAlikeWhereverAPieceEnds) {
    // 32,000 units: indices take up to 126 bytes, so a piece is 520 bytes.
    std::u16string page = latin1();
    for (std::size_t i = page.size(); i < 31999; ++i) page.push_back(filler(i));
    page.push_back(u'\u4000');
    const std::vector<std::string> pieces = {
        "a", "\xC3\xA9", "\xE4\x80\x80", "\xF0\x9F\x98\x80", "\x80", "\x80\x80\x80\x80",
        "\xC3", "\xE4\x80", "\xF0\x9F\x98", "\xFF", "\xC0\x80"};
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        std::string text;
        for (int k = 0; k < 2000; ++k) text += pieces[random() % pieces.size()];
        if (round == 0) text = "\xE4\x80\x80" + std::string(600, '\x80');
        SCOPED_TRACE(round);
        const std::u16string escaped = lexcrib::escaped_from_shown(units_read_from(text));
        ASSERT_NO_FATAL_FAILURE(expect_same_entry(page, text, escaped));
    }
}

TEST(StrmakerAddUnicodeEntry, TheShownFormEncodesAsItsEscapedText) {
    // A page with escaped characters, letters of three scripts, indices that
    // take one and two escape bytes, and a surrogate pair; U+4E2D and U+00FF
    // are not in it.
    std::u16string page = fixtures::latin1_table().substr(0, 0xFF);
    for (std::size_t i = page.size(); i < 600; ++i) page.push_back(filler(i));
    page += u"ЖΩł";  // Cyrillic, Greek, Polish at 600 to 602
    page.push_back(0xD83D);
    page.push_back(0xDE00);
    const std::vector<std::string> pieces = {
        "a", "Z", "7", " ", "%", "%%", "%1", "%12", "%0", "%99999999", "\\", "\t", "\n", "\r",
        "\xC3\xA9", "\xC3\xBF", "\xD0\x96", "\xCE\xA9", "\xC5\x82", "\xE4\xB8\xAD",
        "\xE3\x80\x80", "\xF0\x9F\x98\x80", "_", "\\n"};
    // The last rounds make long runs without a percent sign, which are
    // encoded a piece of whole characters at a time.
    const std::vector<std::string> plain = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const bool long_run = round >= 390;
        const std::vector<std::string>& from = long_run ? plain : pieces;
        std::string text;
        const std::size_t count = random() % (long_run ? 30000 : 24);
        for (std::size_t k = 0; k < count; ++k) text += from[random() % from.size()];
        SCOPED_TRACE(text.substr(0, 200));
        std::u16string escaped;
        ASSERT_EQ(lexcrib::append_escaped_utf8(escaped, text), lexcrib::kConverted);
        ASSERT_NO_FATAL_FAILURE(expect_same_entry(page, text, escaped));
    }
}

// A container encodes through a map of each unit's bytes; an entry encoded
// on its own looks each index up and works its bytes out. Both give the same
// bytes for indices of every length: one byte, one to three escape bytes
// (through the map) and four (worked out), and for units the page lacks.
TEST(StrmakerAddUnicodeEntry, AContainerEncodesAsAnEntryOnItsOwnDoes) {
    std::u16string page = latin1();
    page[0] = u'\u2FFF';  // index 0: the byte 0
    for (std::size_t i = page.size(); i < 1100; ++i) page.push_back(filler(i));
    std::vector<char16_t> units = {u'A', u'%', u'\\', u'\u00E9', u'\u4E2D'};  // U+4E2D: not in it
    for (std::size_t index : {0, 1, 95, 254, 255, 508, 509, 762, 763, 1016, 1017, 1099})
        units.push_back(page[index]);
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        const std::size_t count = random() % 200;
        for (std::size_t k = 0; k < count; ++k) text.push_back(units[random() % units.size()]);
        SCOPED_TRACE(round);
        const Encoded alone = encode(text, page);
        ASSERT_EQ(alone.status, 0);
        ASSERT_TRUE(alone.bytes.has_value());
        Maker maker = maker_with_table(page);
        ASSERT_NE(maker, nullptr);
        ASSERT_EQ(strmaker_add_unicode_entry(maker.get(), text.c_str(), 0), 0);
        ASSERT_EQ(to_hex(data_block(maker.get())), to_hex(pad4(*alone.bytes)));
    }
}

// A batch of 65,536 texts or more given to an empty container is encoded
// on threads in two passes (str_write takes this way for a device or a FIFO,
// which it cannot write a window at a time): the container ends as the one
// that took the texts one after another, whether or not threads can be had
// for it, and around the size from which they are.
TEST(StrmakerAddUnicodeEntries, ABatchGivesTheContainerOfOneTextAfterAnother) {
    std::u16string page = latin1();
    for (std::size_t i = page.size(); i < 600; ++i) page.push_back(filler(i));
    std::vector<std::u16string> kinds;
    kinds.reserve(42);
    fixtures::GameTexts game(3, page);
    for (int k = 0; k < 40; ++k) kinds.push_back(fixtures::escaped_entry_text(game.text()));
    kinds.emplace_back(u"");
    kinds.emplace_back(u"\u4E2D a unit the page lacks, %1 and 100%%");
    for (const std::size_t count : {std::size_t{65535}, std::size_t{65536}, std::size_t{70001}}) {
        SCOPED_TRACE(std::to_string(count) + " texts");
        std::vector<const char16_t*> texts;
        texts.reserve(count);
        for (std::size_t i = 0; i < count; ++i) texts.push_back(kinds[i % kinds.size()].c_str());
        Maker one_by_one = maker_with_table(page);
        ASSERT_NE(one_by_one, nullptr);
        for (const char16_t* text : texts) ASSERT_EQ(strmaker_add_unicode_entry(one_by_one.get(), text, 0), 0);
        for (const unsigned threads : {0U, 1U}) {
            const fixtures::ThreadSetting setting(threads);
            Maker batch = maker_with_table(page);
            ASSERT_NE(batch, nullptr);
            ASSERT_EQ(lexcrib::add_unicode_entries(batch.get(), texts, 1), 0);
            EXPECT_EQ(offsets_of(batch.get()), offsets_of(one_by_one.get()));
            EXPECT_TRUE(data_block(batch.get()) == data_block(one_by_one.get()));
        }
    }
}

// The encoder from UTF-8 copies runs of ASCII where the code page holds
// ASCII as itself, takes two-byte letters and three-byte characters as one
// number, and hands the rest of a piece to the general reader at any other
// character: each text must give the entry its escaped text gives, on a
// page that holds ASCII as itself, one that holds it elsewhere, and one that
// lacks a letter. So must bytes that look like a three-byte character but
// are not one (overlong, a surrogate, cut short, a four-byte character),
// each ill-formed byte of which reads as U+FFFD. Wherever a wrong reading
// would give a unit, the page holds that unit, so that the wrong unit shows.
TEST(StrmakerAddUnicodeEntry, TheShownFormsFastPathsEncodeAsTheEscapedText) {
    // Polish letters; typographic quotes, an ellipsis, CJK, Devanagari and
    // Hangul (lead bytes E0 and ED), the least and largest three-byte units
    // around the surrogates, the largest two-byte one, U+FFFD, and a lone
    // surrogate unit, which no well-formed UTF-8 gives.
    std::u16string letters =
        u"\u017C\u00F3\u0142\u0107\u0119\u015B\u0105\u017A\u0144"
        u"\u201E\u201C\u2026\u4E2D\u6587\u0939\uD55C\u0800\uD7FF\uE000\uFFFD\u07FF";
    letters.push_back(0xD800);
    std::u16string as_is = latin1() + letters;
    std::u16string elsewhere = as_is;
    std::reverse(elsewhere.begin() + 0x20, elsewhere.begin() + 0x7F);
    const std::u16string lacking_q = latin1_with('q', u'\u4000') + letters;
    std::vector<std::u16string> texts = {
        u"The quick brown fox jumps over the lazy dog, twice: the quick brown fox.",
        u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144, \u00C4rger \u00FCber \u00D6l und Stra\u00DFe",
        u"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9abcdefgh\u4E2D\u00E9abcdefghijklmnop",
        u"Line one\\nline two\\tand %1 of %2, 100%% done",
        u"\u201EZa\u017C\u00F3\u0142\u0107\u201C \u2026 \u4E2D\u6587\u0939\uD55C\u0800\uD7FF\uE000\uFFFD %1 done",
        u"\u4E2D\u4E2E\u6587 a character the page lacks after one it holds",
    };
    for (std::size_t at = 0; at <= 17; ++at) {  // a letter the page may lack, across an 8-byte step
        std::u16string text(17, u'a');
        text.insert(at, 1, u'q');
        texts.push_back(text);
    }
    // The unit a reading of three bytes that skipped a test would give is
    // named where the page holds it.
    const std::vector<std::string> not_three_bytes = {
        "a\xE0\x81\x81-",            // an overlong "A"
        "\xE0\x9F\xBF",               // an overlong U+07FF
        "\xE4\xB8\xAD\xED\xA0\x80",    // a surrogate after CJK
        "\xE4\xB8-\xE4\xB8\xAD",       // cut short by ASCII: "-" (2D) has the low bits of AD, U+4E2D
        "\xE4\xB8\xED\x95\x9C",       // cut short by a lead byte with U+4E2D's low bits (ED)
        "\xE0\xA0\xC0",               // cut short by C0, one past the continuation bytes: U+0800
        "\xE4\xB8\xC3\xA9",           // cut short by a letter
        "\xE2\x80\x9E\xEF\xBF",       // cut short by the end
        "\x80\xA0\x80",               // no lead byte: U+0800's bytes but the first
        "\xE2\x80\x9E\xF0\x9F\x98\x80\xE2\x80\x9C",  // four bytes between quotes
        "\xF0\xA4\xB9\x80",  // four bytes, the first three of which a three-byte reading takes as U+0939
    };
    for (const auto& [name, page] : {std::pair{"ASCII as itself", as_is}, std::pair{"ASCII elsewhere", elsewhere},
                                     std::pair{"no q", lacking_q}}) {
        for (const std::u16string& text : texts) {
            SCOPED_TRACE(std::string(name) + ": " + shown_of(text));
            expect_same_entry(page, shown_of(text), text);
        }
        for (const std::string& bytes : not_three_bytes) {
            SCOPED_TRACE(std::string(name) + ": " + bytes);
            expect_same_entry(page, bytes, lexcrib::escaped_from_shown(units_read_from(bytes)));
        }
    }
}

TEST(StrmakerAddUnicodeEntry, TheShownFormTellsWhetherTheCodePageHoldsItsCharacters) {
    // Latin-1 without "%" and "1", with U+1F600 as a surrogate pair.
    std::u16string page = latin1();
    page[u'%'] = u'\u4000';
    page[u'1'] = u'\u4001';
    page.push_back(0xD83D);
    page.push_back(0xDE00);
    struct Case {
        const char* name;
        std::string shown;
        bool held;
    };
    const Case cases[] = {
        {"letters of the page", "Gr\xC3\xBC\xC3\x9F", true},
        {"an empty text", "", true},
        {"a character the page lacks", "a\xE4\xB8\xAD" "b", false},
        {"a parameter, whose sign and digits are no characters", "x%1y%12", true},
        {"a double percent sign", "100%%", false},
        {"a lone percent sign", "a % b", false},
        {"a digit that is a character", "1", false},
        {"a surrogate pair of the page", "\xF0\x9F\x98\x80", true},
        {"a surrogate pair the page lacks", "\xF0\x9F\x98\x81", false},
        {"U+0000: what follows is not looked at", std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Maker maker = maker_with_table(page);
        ASSERT_NE(maker, nullptr);
        bool held = !c.held;
        ASSERT_EQ(lexcrib::add_shown_entry(maker.get(), c.shown, &held), 0);
        EXPECT_EQ(held, c.held);
    }
}

TEST(StrmakerAddUnicodeEntry, ACodePageReadLaterIsTheOneEncodedWith) {
    Maker maker = maker_with_table(latin1());
    ASSERT_NE(maker, nullptr);
    ASSERT_EQ(strmaker_add_unicode_entry(maker.get(), u"A", 0), 0);  // builds the map
    ASSERT_EQ(load_table(maker.get(), u"xyzqwA"), 0);
    ASSERT_EQ(strmaker_add_unicode_entry(maker.get(), u"A", 0), 0);
    EXPECT_EQ(to_hex(data_block(maker.get())),
              "01 01 00 00 41 00 00 00 00 00 00 00 01 01 00 00 05 00 00 00 00 00 00 00");
}

TEST(StrmakerEmpty, AnEmptiedContainerBuildsTablesAsAFreshOneDoes) {
    const Bytes file = fixtures::str_file(
        -7, {fixtures::entry_chunks({fixtures::text(u"long text of the first entry")}, latin1()),
             fixtures::entry_chunks({fixtures::text(u"B"), fixtures::param(2)}, latin1())});
    Maker used = loaded(file, latin1());
    ASSERT_NE(used, nullptr);
    ASSERT_EQ(strmaker_add_unicode_entry(used.get(), u"built before", 0), 0);
    lexcrib::strmaker_empty(used.get());
    EXPECT_EQ(used->offs_count, 0u);
    EXPECT_EQ(used->data_len, 0u);
    EXPECT_EQ(used->file_id, 0);
    Maker fresh = maker_with_table(latin1());
    ASSERT_NE(fresh, nullptr);
    for (STR_Maker* maker : {used.get(), fresh.get()}) {
        maker->file_id = 3;
        ASSERT_EQ(strmaker_set_offsalloc(maker, 3), 0);
        maker->offsets[maker->offs_count++] = -5;  // an absent entry
        ASSERT_EQ(strmaker_add_unicode_entry(maker, u"x%1", 0), 0);
        ASSERT_EQ(strmaker_add_unicode_entry(maker, u"yz", 0), 0);
    }
    EXPECT_EQ(to_hex(written(used.get())), to_hex(written(fresh.get())));
    // The room past the new entries is zero, as fresh room is.
    EXPECT_TRUE(std::all_of(used->data + used->data_len, used->data + used->data_alloc,
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(StrmakerAddUnicodeEntry, StoresTheEntryAlignedAndReportsProgress) {
    Maker maker = maker_with_table(latin1());
    ASSERT_NE(maker, nullptr);
    std::int16_t status = -9;
    EXPECT_EQ(captured([&] { status = strmaker_add_unicode_entry(maker.get(), u"A", 1); }), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(to_hex(data_block(maker.get())), "01 01 00 00 41 00 00 00 00 00 00 00");
    EXPECT_EQ(captured([&] { status = strmaker_add_unicode_entry(maker.get(), nullptr, 2); }),
              "Unicode entry added\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(captured([&] { status = strmaker_add_unicode_entry(maker.get(), u"A%1B", 3); }),
              "Unicode entry added\n");
    EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0, 12, 20}));
    EXPECT_EQ(to_hex(Bytes(maker->data + 12, maker->data + maker->data_len)),
              "01 00 00 00 00 00 00 00 01 01 00 00 41 00 00 00 02 00 00 00 01 01 00 00 42 00 00 00 "
              "00 00 00 00");
}

// However the block grew, by whole entries or by encoding straight into it,
// its room past the entries holds zero bytes.
TEST(StrmakerAddEntry, GrownRoomHoldsZeroBytes) {
    Maker plain = fresh_maker();
    Maker encoded = maker_with_table(latin1());
    ASSERT_NE(encoded, nullptr);
    const Bytes bytes(1000, 0xAB);
    const std::u16string text(1000, u'A');
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(strmaker_add_entry(plain.get(), bytes.data(), 999 - i), 0);
        ASSERT_EQ(strmaker_add_unicode_entry(encoded.get(), text.c_str() + i, 0), 0);
    }
    for (const STR_Maker* maker : {plain.get(), encoded.get()}) {
        ASSERT_GT(maker->data_alloc, maker->data_len);
        EXPECT_EQ(Bytes(maker->data + maker->data_len, maker->data + maker->data_alloc),
                  Bytes(maker->data_alloc - maker->data_len, 0));
    }
}

TEST(StrmakerAddUnicodeEntry, TheSampleEntriesMakeTheSampleFile) {
    const std::u16string table = fixtures::sample_code_page();
    Maker maker = maker_with_table(table);
    ASSERT_NE(maker, nullptr);
    maker->file_id = fixtures::kSampleFileId;
    std::vector<Bytes> entries;
    for (const auto& pieces : fixtures::sample_entries()) {
        const std::u16string text = fixtures::escaped_entry_text(pieces);
        ASSERT_EQ(strmaker_add_unicode_entry(maker.get(), text.c_str(), 1), 0);
        entries.push_back(fixtures::entry_chunks(pieces, table));
    }
    EXPECT_EQ(to_hex(written(maker.get())),
              to_hex(fixtures::str_file(fixtures::kSampleFileId, entries)));
}

// Under flags 0 the encoder still reports its own failures, but neither the
// add nor the container says anything more.
TEST(StrmakerAddUnicodeEntry, EachFailedAllocationIsReportedAndAddsNothing) {
    const std::u16string table = table300();
    for (const std::int16_t flags : std::initializer_list<std::int16_t>{1, 0}) {
        const std::string encoding_failed =
            flags != 0 ? line("Error on unicode string encoding") : "";
        const std::string adding_failed = flags != 0 ? line("Error on adding STR_Maker entry") : "";
        for (const GrowingText& g : growing_texts()) {
            SCOPED_TRACE(std::string(g.name) + ", flags " + std::to_string(flags));
            std::vector<std::string> outputs;
            const auto end = fixtures::sweep_faults_from(
                fixtures::allocation_faults(), [&] { return maker_with_table(table); },
                [&](Maker& maker) {
                    return call_on(maker, [&](STR_Maker* m) {
                        return strmaker_add_unicode_entry(m, g.text.c_str(), flags);
                    });
                },
                [&](std::uint64_t, const Call& c) {
                    outputs.push_back(c.out);
                    EXPECT_EQ(c.status, -1);
                    ASSERT_NE(c.maker, nullptr);
                    EXPECT_EQ(c.maker->offs_count, 0u);
                    EXPECT_EQ(c.maker->data_len, 0u);
                });
            const std::uint64_t total = end.faulted_runs;
            // The character map, then the container's data block, which the
            // entry is encoded into and grows at least once for it, and its
            // offsets.
            ASSERT_GE(total, 4u);
            std::vector<std::string> want;
            for (std::uint64_t k = 1; k <= total; ++k) {
                want.push_back(k == 1 ? line("Can't allocate memory to start encoding STR entry "
                                             "from Unicode") +
                                            encoding_failed
                                      : adding_failed);
            }
            EXPECT_EQ(outputs, want);
            EXPECT_EQ(end.clean.status, 0);
            EXPECT_EQ(end.clean.out, "");
            EXPECT_EQ(end.clean.maker->offs_count, 1u);
        }
    }
}

TEST(StrmakerAddUnicodeEntry, AMapThatCouldNotBeBuiltIsBuiltByTheNextTry) {
    Maker maker = maker_with_table(latin1());
    ASSERT_NE(maker, nullptr);
    std::int16_t status = 0;
    EXPECT_EQ(captured_with_failure(
                  1, [&] { status = strmaker_add_unicode_entry(maker.get(), u"A", 0); }),
              line("Can't allocate memory to start encoding STR entry from Unicode"));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(strmaker_add_unicode_entry(maker.get(), u"A", 0), 0);
    EXPECT_EQ(offsets_of(maker.get()), (std::vector<std::int32_t>{0}));
}

// ---------------------------------------------------------------------------
// Encoding and decoding are inverse on the encoder's shape

TEST(StrmakerCodec, DecodeAndEncodeAreInverseOnTheEncodersShape) {
    // Game texts of every unit of the table but U+0000, empty ones among them.
    const std::u16string table = fixtures::sample_code_page();
    fixtures::GameTexts texts(20240611, table);
    for (int round = 0; round < 400; ++round) {
        const std::vector<fixtures::Piece> pieces = texts.entry().pieces;
        const std::u16string escaped = fixtures::escaped_entry_text(pieces);
        const Bytes chunks = fixtures::entry_chunks(pieces, table);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << to_hex(chunks));

        // decode(encode(text)) == text
        const Encoded e = encode(escaped, table);
        ASSERT_EQ(e.status, 0);
        ASSERT_TRUE(e.bytes.has_value());
        EXPECT_EQ(to_hex(*e.bytes), to_hex(chunks));
        const Decoded back = decode(pad4(*e.bytes), table);
        ASSERT_EQ(back.status, 0);
        EXPECT_TRUE(back.text == escaped);

        // encode(decode(bytes)) == bytes
        const Decoded d = decode(pad4(chunks), table);
        ASSERT_EQ(d.status, 0);
        ASSERT_TRUE(d.text.has_value());
        const Encoded again = encode(*d.text, table);
        ASSERT_TRUE(again.bytes.has_value());
        EXPECT_EQ(to_hex(*again.bytes), to_hex(chunks));
    }
}

}  // namespace
