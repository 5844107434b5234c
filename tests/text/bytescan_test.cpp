// SPDX-License-Identifier: MIT
// Finding the first of a few wanted bytes: blocks of bytes are tested at
// once, so a wanted byte must be found wherever it falls against a block's
// edges, nothing past the end counts, and a byte next to a wanted one in
// value never stops the search.
#include "text/bytescan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

TEST(FindByteOf, FindsTheFirstWantedByteWhereverItFalls) {
    for (std::size_t count = 0; count <= 50; ++count) {
        for (std::size_t at = 0; at <= count; ++at) {
            SCOPED_TRACE(testing::Message() << count << " bytes, the wanted one at " << at);
            // Bytes one off from the wanted ones, and bytes of 0x80 and more.
            std::string bytes(count, '#');
            for (std::size_t i = 1; i < count; i += 3) bytes[i] = i % 2 == 0 ? ']' : '\xA2';
            if (at < count) bytes[at] = at % 2 == 0 ? '"' : '\\';
            EXPECT_EQ((lexcrib::bytescan::find_byte_of<'"', '\\'>(bytes.data(), count)), at);
            // A second wanted byte after the first does not move the answer.
            if (at + 1 < count) bytes[at + 1] = '"';
            EXPECT_EQ((lexcrib::bytescan::find_byte_of<'"', '\\'>(bytes.data(), count)), at);
            // Nothing past `count` is read as found.
            EXPECT_EQ((lexcrib::bytescan::find_byte_of<'"', '\\'>(bytes.data(), at)), at);
        }
    }
}

// The vector test of a block (where the machine has one) and the plain one
// mark the same bytes: every place of a block wanted alone, and patterns of
// wanted bytes in both halves.
TEST(FindByteOf, BlockTestsAgreeByteForByte) {
    using namespace lexcrib::bytescan;
    static_assert(kBlock == 16);
    for (std::uint32_t pattern = 0; pattern < (1u << kBlock); pattern += pattern < 64 ? 1 : 997) {
        char block[kBlock];
        for (std::size_t i = 0; i < kBlock; ++i) {
            const bool wanted = ((pattern >> i) & 1u) != 0;
            block[i] = wanted ? (i % 2 == 0 ? '"' : '\\') : (i % 2 == 0 ? '#' : '\xDC');
        }
        SCOPED_TRACE(testing::Message() << "pattern " << pattern);
        EXPECT_EQ((plain_block_hits<'"', '\\'>(block)), pattern);
        EXPECT_EQ((block_hits<'"', '\\'>(block)), pattern);
    }
    for (std::size_t at = 0; at < kBlock; ++at) {
        char block[kBlock];
        for (char& b : block) b = 'a';
        block[at] = '\\';
        EXPECT_EQ((block_hits<'"', '\\'>(block)), 1u << at);
    }
}

}  // namespace
