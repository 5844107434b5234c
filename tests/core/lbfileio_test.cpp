// SPDX-License-Identifier: MIT
// Tests of the byte-order helpers, the file-length functions, reading a
// block, the bit tests, the bounded little-endian reader, and the owners'
// growth functions.
#include "core/lbfileio.h"
#include "platform/atomic_output.h"
#include "platform/files.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "fixtures.h"
#include "core/strfile.h"
#include "core/strmaker.h"
#include "core/unitext.h"

namespace {

using fixtures::Bytes;
using fixtures::hex;
using fixtures::ScratchStream;
using fixtures::to_hex;

// A fresh directory for each test, removed at the end.
class LbfileioFiles : public ::testing::Test {
protected:
    fixtures::TempDir dir_;
};

// ---------------------------------------------------------------------------
// Integers in memory

struct BufReadCase {
    // Hex text that hex() turns into the input bytes; it also labels the case in failure output.
    const char* bytes;
    std::int32_t le32;
    std::int32_t be32;
    // The 16-bit readers look at the first two bytes alone, and their results are not
    // sign-extended: FF FF must give 65535, whereas FF FF FF FF read as 32 bits must give -1.
    int le16;
    int be16;
};

TEST(LbfileioBufferReaders, ReadEachWidthAndOrder) {
    // The rows with a lone 80 byte put the sign bit at one end: 00 00 00 80 is INT32_MIN in
    // little-endian order but plain 128 in big-endian order, and 80 00 00 00 the other way round.
    const BufReadCase cases[] = {
        {"01 02 03 04", 0x04030201, 0x01020304, 0x0201, 0x0102},
        {"04 03 02 01", 0x01020304, 0x04030201, 0x0304, 0x0403},
        {"01 00 00 00", 1, 0x01000000, 1, 0x0100},
        {"FF FF FF FF", -1, -1, 0xFFFF, 0xFFFF},
        {"00 00 00 80", INT32_MIN, 0x00000080, 0, 0},
        {"80 00 00 00", 0x80, INT32_MIN, 0x0080, 0x8000},
    };
    for (const BufReadCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes b = hex(c.bytes);
        EXPECT_EQ(read_int32_le_buf(b.data()), c.le32);
        EXPECT_EQ(read_int32_be_buf(b.data()), c.be32);
        EXPECT_EQ(read_int16_le_buf(b.data()), c.le16);
        EXPECT_EQ(read_int16_be_buf(b.data()), c.be16);
        // b[0] is unsigned, so the FF row demands 255 here; a reader that sign-extended its byte
        // would give -1 and fail.
        EXPECT_EQ(read_int8_buf(b.data()), b[0]);
    }
    // The two orders mirror each other.
    EXPECT_EQ(read_int32_le_buf(hex("01 02 03 04").data()),
              read_int32_be_buf(hex("04 03 02 01").data()));
}

TEST(LbfileioBufferWriters, StoreEachWidthAndOrder) {
    struct Case {
        std::int32_t value;
        const char* le32;
        const char* be32;
        const char* le16;
        const char* be16;
    };
    // 65794 is 0x00010102, so its low half is 0x0102, the same two bytes that 258 gives; the
    // 32-bit columns show the extra 01.
    const Case cases[] = {
        {258, "02 01 00 00", "00 00 01 02", "02 01", "01 02"},
        // Only the low 16 bits count for the 16-bit writers.
        {65794, "02 01 01 00", "00 01 01 02", "02 01", "01 02"},
        {-1, "FF FF FF FF", "FF FF FF FF", "FF FF", "FF FF"},
        {0x7F00ABCD, "CD AB 00 7F", "7F 00 AB CD", "CD AB", "AB CD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Guard bytes on both sides show that nothing outside the width is touched.
        Bytes b(6, 0xEE);
        // Six bytes are one guard, the four written and one guard. Starting at offset 1 also hands
        // the writer an odd address, so it may not rely on alignment.
        write_int32_le_buf(b.data() + 1, c.value);
        EXPECT_EQ(to_hex(b), "EE " + std::string(c.le32) + " EE");
        // Refilling before each writer keeps bytes left by the previous one from passing as the
        // output of the next.
        b.assign(6, 0xEE);
        write_int32_be_buf(b.data() + 1, c.value);
        EXPECT_EQ(to_hex(b), "EE " + std::string(c.be32) + " EE");
        b.assign(4, 0xEE);
        write_int16_le_buf(b.data() + 1, c.value);
        EXPECT_EQ(to_hex(b), "EE " + std::string(c.le16) + " EE");
        b.assign(4, 0xEE);
        write_int16_be_buf(b.data() + 1, c.value);
        EXPECT_EQ(to_hex(b), "EE " + std::string(c.be16) + " EE");
    }
}

// ---------------------------------------------------------------------------
// Integers in streams

TEST(LbfileioStreamReaders, ReadEachWidthAndOrderAndAdvanceExactly) {
    // Twenty bytes, consumed in order by three 32-bit reads and four 16-bit reads: 3 * 4 + 4 * 2 =
    // 20. A reader that took too many or too few bytes would upset the position checks and the
    // values after it.
    ScratchStream s(hex("01 02 03 04 04 03 02 01 FF FF FF FF 34 12 12 34 FF FF 80 00"));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(read_int32_le_file(s.get()), 0x04030201);
    EXPECT_EQ(std::ftell(s.get()), 4);
    EXPECT_EQ(read_int32_be_file(s.get()), 0x04030201);
    EXPECT_EQ(std::ftell(s.get()), 8);
    EXPECT_EQ(read_int32_le_file(s.get()), -1);
    EXPECT_EQ(read_int16_le_file(s.get()), 0x1234);
    EXPECT_EQ(std::ftell(s.get()), 14);
    EXPECT_EQ(read_int16_be_file(s.get()), 0x1234);
    EXPECT_EQ(std::ftell(s.get()), 16);
    // 16-bit stream readers compute modulo 65536.
    EXPECT_EQ(static_cast<std::uint16_t>(read_int16_le_file(s.get())), 0xFFFF);
    // The cast makes the check independent of the sign of the returned value: 80 00 passes whether
    // the reader gives 32768 or -32768, since both are 0x8000 modulo 65536.
    EXPECT_EQ(static_cast<std::uint16_t>(read_int16_be_file(s.get())), 0x8000);
    EXPECT_EQ(std::ftell(s.get()), 20);
}

TEST(LbfileioStreamWriters, WriteLittleEndianAndAdvanceExactly) {
    ScratchStream s;
    ASSERT_NE(s.get(), nullptr);
    write_int32_le_file(s.get(), 258);
    EXPECT_EQ(std::ftell(s.get()), 4);
    // The value does not fit 16 bits: of 0x00010102 the low half is stored, as 02 01, and the
    // position moves by two.
    write_int16_le_file(s.get(), 65794);
    EXPECT_EQ(std::ftell(s.get()), 6);
    write_int32_le_file(s.get(), -2);
    write_int16_le_file(s.get(), -1);
    EXPECT_EQ(std::ftell(s.get()), 12);
    // The four writes end to end: 258 as 02 01 00 00, 65794 cut to 02 01, -2 as FE FF FF FF, and
    // -1 as FF FF.
    EXPECT_EQ(s.contents(), hex("02 01 00 00 02 01 FE FF FF FF FF FF"));
}

TEST(LbfileioStreamWriters, WrittenValuesReadBack) {
    const std::int32_t values[] = {0, 1, -1, 258, INT32_MAX, INT32_MIN, 0x12345678};
    ScratchStream s;
    ASSERT_NE(s.get(), nullptr);
    for (std::int32_t v : values) write_int32_le_file(s.get(), v);
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a stream and reading from it.
    std::rewind(s.get());
    for (std::int32_t v : values) EXPECT_EQ(read_int32_le_file(s.get()), v);
}

// ---------------------------------------------------------------------------
// File lengths

TEST_F(LbfileioFiles, FileLengthOfMissingEmptyAndFilledFiles) {
    // A file that cannot be opened gives -1, which keeps it apart from an empty file, whose length
    // is 0.
    EXPECT_EQ(file_length(fixtures::utf8(dir_ / "missing.bin").c_str()), -1);
    EXPECT_EQ(file_length(fixtures::utf8(dir_ / "no-such-dir" / "x.bin").c_str()), -1);
    fixtures::write_file(dir_ / "empty.bin", {});
    EXPECT_EQ(file_length(fixtures::utf8(dir_ / "empty.bin").c_str()), 0);
    fixtures::write_file(dir_ / "hundred.bin", Bytes(100, 0x5A));
    EXPECT_EQ(file_length(fixtures::utf8(dir_ / "hundred.bin").c_str()), 100);
}

TEST(LbfileioFileLengthOpened, KeepsThePosition) {
    Bytes bytes(100);
    // Each byte holds its own index, so the value read after the length query tells where the
    // stream really stands.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    ScratchStream s(bytes);
    ASSERT_NE(s.get(), nullptr);
    ASSERT_EQ(std::fseek(s.get(), 6, SEEK_SET), 0);
    EXPECT_EQ(file_length_opened(s.get()), 100);
    EXPECT_EQ(std::ftell(s.get()), 6);
    // ftell reports 6 above; reading the byte 6 shows that the next read takes place there too.
    EXPECT_EQ(std::fgetc(s.get()), 6);
}

TEST(LbfileioFileLengthOpened, IsZeroForAnEmptyStreamAndMinusOneForNone) {
    ScratchStream s;
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(file_length_opened(s.get()), 0);
    EXPECT_EQ(file_length_opened(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Reading a block

// Bytes that repeat nowhere within 16 MB, so that a part read into the wrong
// place shows.
Bytes numbered_bytes(std::size_t count) {
    // Each group of four bytes is its group number times an odd constant modulo 2^32. Multiplying
    // by an odd number is one-to-one there, so no two groups are alike. Group 1, for example, is
    // 0x9E3779B1, stored low byte first as B1 79 37 9E.
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = static_cast<std::uint32_t>(i / 4) * 2654435761U;
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * (i % 4)));
    }
    return bytes;
}

// Large reads from a file go in parts on threads; what they give, and where
// they leave the stream, is what one fread gives, also after the stream has
// read ahead and when the file ends before the block does.
TEST_F(LbfileioFiles, ReadBlockGivesWhatOneFreadGives) {
    // Reading a few bytes first moves the stream off the start and lets its buffer run ahead of
    // its logical position, so a block read that trusted the underlying file position would take
    // the wrong bytes.
    constexpr std::size_t kHead = 12;
    const Bytes file = numbered_bytes((std::size_t{20} << 20) + 7);
    fixtures::write_file(dir_ / "block.bin", file);
    struct Case {
        const char* name;
        // Also the size of the destination, from which read_block learns how much to read.
        std::size_t asked;
    };
    const Case cases[] = {
        {"small, one read", 4096},
        {"large, in parts", (std::size_t{18} << 20) + 3},
        {"all that is left", file.size() - kHead},
        {"more than is left", file.size() - kHead + 100},
    };
    // Under the thread setting 1 (one fread) and the automatic one, and
    // there also where the system has no thread for some of the parts.
    struct Threads {
        unsigned setting;
        // 0 leaves thread starts alone, 1 lets no part get a thread, and 2 lets the first part
        // alone have one.
        unsigned failing_from;
    };
    for (const Threads threads : {Threads{1, 0}, Threads{0, 0}, Threads{0, 1}, Threads{0, 2}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", thread setting " + std::to_string(threads.setting) +
                     ", threads failing from part " + std::to_string(threads.failing_from));
        // These two objects are named so that they last until the end of the pass; an unnamed
        // temporary would be destroyed at the end of its own statement.
        const fixtures::ThreadSetting setting(threads.setting);
        const fixtures::ThreadStartsFail fail(threads.failing_from);
        // Opened anew for each case, so that the position, the read-ahead and the end-of-file flag
        // of one case cannot reach the next.
        const lexcrib::FileHolder stream = lexcrib::open_file(fixtures::utf8(dir_ / "block.bin").c_str(), "rb");
        ASSERT_TRUE(stream);
        std::array<std::uint8_t, kHead> head{};
        ASSERT_EQ(std::fread(head.data(), 1, head.size(), stream.get()), head.size());
        Bytes got(c.asked, 0xEE);
        const std::size_t count = lexcrib::read_block(stream.get(), got);
        const std::size_t left = file.size() - kHead;
        // This must stop the case on a mismatch, because count bounds the comparison below. With
        // 20 MB + 7 bytes in the file and 12 taken, 20971515 are left: asking for 100 more still
        // yields 20971515.
        ASSERT_EQ(count, std::min(c.asked, left));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(count),
                               file.begin() + kHead));
        EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(kHead + count));
        // Asking for exactly what is left must not set the flag, since fread meets the end only
        // when it looks for a byte beyond the last one. Only the request that is 100 bytes too
        // long sets it.
        EXPECT_EQ(std::feof(stream.get()) != 0, c.asked > left);
        EXPECT_EQ(std::ferror(stream.get()), 0);
        const int next = std::fgetc(stream.get());
        // The file is indexed only when bytes remain; otherwise the index would be one past its
        // end.
        EXPECT_EQ(next, c.asked < left ? file[kHead + count] : EOF);
      }
    }
}

// ---------------------------------------------------------------------------
// Bit tests

TEST(LbfileioBitTests, NthBitOfOneByte) {
    // Bit 0 is the lowest bit. The range runs one past each end because a bit number outside 0 to
    // 7 must give 0, even for a byte of all ones.
    for (std::int16_t bit = -1; bit <= 8; ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(nth_bit(0x80, bit), bit == 7 ? 1 : 0);
        EXPECT_EQ(nth_bit(0x01, bit), bit == 0 ? 1 : 0);
        EXPECT_EQ(nth_bit(0xFF, bit), bit >= 0 && bit <= 7 ? 1 : 0);
    }
    // Shifting by such a count is undefined in C++, so the function has to settle the range before
    // it shifts.
    EXPECT_EQ(nth_bit(0xFF, INT16_MIN), 0);
    EXPECT_EQ(nth_bit(0xFF, INT16_MAX), 0);
}

TEST(LbfileioBitTests, NthBitOfFourBytesIsBigEndian) {
    const Bytes b = hex("80 00 00 01");
    // Bit 31 is the top bit of the first byte and bit 0 the low bit of the last; -1 and 32 lie
    // just outside and give 0.
    for (std::int16_t bit = -1; bit <= 32; ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(nth_bit_fourbytes(b.data(), bit), bit == 0 || bit == 31 ? 1 : 0);
    }
    // One bit in each byte shows which byte holds which bits.
    const Bytes c = hex("02 04 08 10");  // bits 25, 18, 11, 4
    for (std::int16_t bit = 0; bit <= 31; ++bit) {
        SCOPED_TRACE(bit);
        // The first byte holds bits 24 to 31, so its 02 is bit 24 + 1 = 25; then 04 is 16 + 2 =
        // 18, 08 is 8 + 3 = 11, and 10 is bit 4 of the last byte.
        const bool set = bit == 25 || bit == 18 || bit == 11 || bit == 4;
        EXPECT_EQ(nth_bit_fourbytes(c.data(), bit), set ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// The bounded reader and the span writers

TEST(LbfileioLeAt, ReadsOnlyWhenAllBytesLieInside) {
    const Bytes b = hex("01 02 03 04 05");
    const std::span<const std::uint8_t> all(b);
    struct Case {
        std::size_t pos;
        std::size_t width;
        // Empty when the read is refused, which stays distinct from a value of 0 that was read.
        std::optional<std::uint32_t> want;
    };
    // Width 5 at position 0 fits the five bytes and is still refused, as is width 0: the width
    // must be 1 to 4. The last two rows catch a check written as pos + width <= size, because
    // SIZE_MAX - 1 + 4 wraps round to 2 and would pass.
    const Case cases[] = {
        {0, 4, 0x04030201u},
        {1, 4, 0x05040302u},
        {2, 4, std::nullopt},
        {4, 1, 0x05u},
        {3, 2, 0x0504u},
        {5, 1, std::nullopt},
        {6, 1, std::nullopt},
        {0, 0, std::nullopt},
        {0, 5, std::nullopt},
        {0, 1, 0x01u},
        {SIZE_MAX, 1, std::nullopt},
        {SIZE_MAX - 1, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << " width " << c.width);
        EXPECT_EQ(lexcrib::le_at(all, c.pos, c.width), c.want);
    }
    EXPECT_EQ(lexcrib::le_at({}, 0, 1), std::nullopt);
    // The same position and width succeed on the full span, so the bound comes from the span
    // passed in, not from the storage behind it.
    EXPECT_EQ(lexcrib::le_at(all.first(3), 0, 4), std::nullopt);
}

TEST(LbfileioStoreSpans, StoreEveryByteOfTheSpan) {
    std::array<std::uint8_t, 3> three{};
    // The span's length sets the width. Three bytes hold the low 24 bits, 0xBBCCDD, in either
    // order, and the top byte AA is dropped.
    lexcrib::store_le(three, 0xAABBCCDDu);
    EXPECT_EQ(to_hex(Bytes(three.begin(), three.end())), "DD CC BB");
    lexcrib::store_be(three, 0xAABBCCDDu);
    EXPECT_EQ(to_hex(Bytes(three.begin(), three.end())), "BB CC DD");
}

TEST(LbfileioUnitsFromLeBytes, TurnsFileOrderIntoUnits) {
    const Bytes file = hex("41 00 01 04 FF FE");
    char16_t units[3];
    // The bytes go in raw, so at this point the units have the right value only on a little-endian
    // machine; the call below puts them right in place on either kind.
    std::memcpy(units, file.data(), file.size());
    lexcrib::units_from_le_bytes(units, 3);
    // 41 00 becomes U+0041, 01 04 becomes U+0401 and FF FE becomes U+FEFF, which is kept as an
    // ordinary unit instead of being taken for a byte order mark.
    EXPECT_EQ(std::u16string(units, 3), u"A\u0401\uFEFF");
}

// ---------------------------------------------------------------------------
// Growth

// The owners' growth functions are set_array_size over their own array:
// each keeps what stays, fills new elements with its empty value, records the
// size in its own field and turns a failure into -1 that changes nothing.
// Elements are seen as numbers; an entry string as 1 to 3 for one of three
// stand-ins, 0 for null.
struct Growable {
    const char* name;
    std::function<std::int16_t(std::uint32_t)> resize;
    std::function<std::uint32_t()> alloc;
    // Reads through the owner's array without a bounds check, so the index must lie below the
    // current size.
    std::function<std::int64_t(std::uint32_t)> get;
    std::function<void(std::uint32_t, std::int64_t)> set;
    // What new elements hold: -1 for the two offset arrays, where 0 could be mistaken for an
    // offset, and 0 or null for the others.
    std::int64_t empty;
};

TEST(OwnersGrowth, EveryGrowthFunctionKeepsFillsAndFailsCleanly) {
    // Zeroed owners have null arrays of size 0, the state from which the first resize of each
    // array starts.
    STR_File table{};
    STR_Maker maker{};
    TXTUNI_File text{};
    // Stand-ins for entry strings, never released: entries_count stays 0.
    static char16_t marks[3];
    // The functions hold references to the three owners above. Two rows share the maker and two
    // share the text, so each must resize its own array alone. For the table, a pointer to
    // marks[0] reads as 1, which leaves 0 free for null.
    const std::vector<Growable> growables = {
        {"str_set_alloc", [&](std::uint32_t n) { return str_set_alloc(&table, n); },
         [&] { return table.entries_alloc; },
         [&](std::uint32_t i) -> std::int64_t {
             return table.entries[i] == nullptr ? 0 : table.entries[i] - marks + 1;
         },
         [&](std::uint32_t i, std::int64_t v) { table.entries[i] = &marks[v - 1]; }, 0},
        {"strmaker_set_offsalloc",
         [&](std::uint32_t n) { return strmaker_set_offsalloc(&maker, n); },
         [&] { return maker.offs_alloc; },
         [&](std::uint32_t i) { return std::int64_t{maker.offsets[i]}; },
         [&](std::uint32_t i, std::int64_t v) { maker.offsets[i] = static_cast<std::int32_t>(v); },
         -1},
        {"strmaker_set_dataalloc",
         [&](std::uint32_t n) { return strmaker_set_dataalloc(&maker, n); },
         [&] { return maker.data_alloc; },
         [&](std::uint32_t i) { return std::int64_t{maker.data[i]}; },
         [&](std::uint32_t i, std::int64_t v) { maker.data[i] = static_cast<std::uint8_t>(v); }, 0},
        {"txtuni_set_offsalloc", [&](std::uint32_t n) { return txtuni_set_offsalloc(&text, n); },
         [&] { return text.offs_alloc; },
         [&](std::uint32_t i) { return std::int64_t{text.line_offs[i]}; },
         [&](std::uint32_t i, std::int64_t v) { text.line_offs[i] = static_cast<std::int32_t>(v); },
         -1},
        {"txtuni_set_dataalloc", [&](std::uint32_t n) { return txtuni_set_dataalloc(&text, n); },
         [&] { return text.data_alloc; },
         [&](std::uint32_t i) { return std::int64_t{text.data[i]}; },
         [&](std::uint32_t i, std::int64_t v) { text.data[i] = static_cast<char16_t>(v); }, 0},
    };
    for (const Growable& g : growables) {
        SCOPED_TRACE(g.name);
        auto elements = [&](std::uint32_t n) {
            std::vector<std::int64_t> out;
            for (std::uint32_t i = 0; i < n; ++i) out.push_back(g.get(i));
            return out;
        };
        // A failure has to end the test here, since the checks that follow read elements of the
        // new array.
        ASSERT_EQ(g.resize(3), 0);
        EXPECT_EQ(g.alloc(), 3u);
        EXPECT_EQ(elements(3), std::vector<std::int64_t>(3, g.empty));
        // Stores 1, 2, 3, none of which equals an empty value, so kept elements and freshly filled
        // ones can be told apart after the next growth.
        for (std::uint32_t i = 0; i < 3; ++i) g.set(i, i + 1);
        ASSERT_EQ(g.resize(5), 0);
        EXPECT_EQ(g.alloc(), 5u);
        EXPECT_EQ(elements(5), (std::vector<std::int64_t>{1, 2, 3, g.empty, g.empty}));
        // Shrinking drops the tail and keeps the first two elements.
        ASSERT_EQ(g.resize(2), 0);
        EXPECT_EQ(elements(2), (std::vector<std::int64_t>{1, 2}));
        // Makes the next allocation fail; growing from 2 to 4096 elements has to ask for memory
        // and so runs into it.
        lexcrib::fail_nth_allocation(1);
        EXPECT_EQ(g.resize(4096), -1);
        // Switched off before the checks, so that their own allocations are not affected.
        lexcrib::fail_nth_allocation(0);
        // After the failure the old size and the old elements must both stand: the array may be
        // replaced only once the new memory is there.
        EXPECT_EQ(g.alloc(), 2u);
        EXPECT_EQ(elements(2), (std::vector<std::int64_t>{1, 2}));
        ASSERT_EQ(g.resize(0), 0);
        EXPECT_EQ(g.alloc(), 0u);
    }
    // Resizing to 0 must release the array and clear the pointer, not just record a size of 0;
    // nothing else in this test frees these arrays.
    EXPECT_EQ(table.entries, nullptr);
    EXPECT_EQ(maker.offsets, nullptr);
    EXPECT_EQ(maker.data, nullptr);
    EXPECT_EQ(text.line_offs, nullptr);
    EXPECT_EQ(text.data, nullptr);
}

}  // namespace
