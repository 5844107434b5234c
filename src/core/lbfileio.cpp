// SPDX-License-Identifier: MIT
#include "core/lbfileio.h"

#include <array>
#include <bit>
#include <cstring>

#include "fast/jobs.h"
#include "platform/files.h"

namespace lexcrib {

namespace {
// Swaps the two bytes of every unit where native units are not little-endian:
// the same exchange turns file bytes into units and units into file bytes.
void swap_unless_little_endian(char16_t* units, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) return;
    // A file's bytes 34 12 sit in memory as the big-endian unit 0x3412; reading the pair low byte
    // first gives 0x1234. In the other direction 0x1234 lies as 12 34 and becomes 0x3412, whose
    // bytes in memory are 34 12, low byte first.
    for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 2> pair{};
        std::memcpy(pair.data(), &units[i], 2);
        units[i] = static_cast<char16_t>(*le_at(pair, 0, 2));
    }
}
}  // namespace

void units_from_le_bytes(char16_t* units, std::size_t count) {
    swap_unless_little_endian(units, count);
}

void units_to_le_bytes(char16_t* units, std::size_t count) {
    swap_unless_little_endian(units, count);
}

std::size_t read_block(std::FILE* stream, std::span<std::uint8_t> into) {
    // A refusal leaves the stream where it was, so the plain read below starts at the same byte
    // and nothing is skipped or read twice.
    if (read_block_in_parts(stream, into)) return into.size();
    // A count below the span's size means the end of the file or a read error came first.
    return std::fread(into.data(), 1, into.size(), stream);
}

std::size_t read_int32_le_values(std::FILE* stream, std::span<std::int32_t> values) {
    // An empty span may hold a null pointer, which must not reach fread.
    if (values.empty()) return 0;
    // Counts whole values only: with 10 bytes left and room for three values it returns 2, and the
    // third is not to be used.
    const std::size_t got = std::fread(values.data(), 4, values.size(), stream);
    if constexpr (std::endian::native != std::endian::little) {
        // Only the values that were read are reordered; the rest of the span is not file data.
        for (std::int32_t& value : values.first(got)) {
            std::array<std::uint8_t, 4> bytes{};
            std::memcpy(bytes.data(), &value, 4);
            value = static_cast<std::int32_t>(*le_at(bytes, 0, 4));
        }
    }
    return got;
}

}  // namespace lexcrib

using lexcrib::le_at;
using lexcrib::store_be;
using lexcrib::store_le;

namespace {

// Reads `width` bytes from a stream; the first byte read is `bytes[0]`.
template <std::size_t width>
std::array<std::uint8_t, width> read_stream_bytes(std::FILE* stream) {
    std::array<std::uint8_t, width> bytes{};
    // The cast turns EOF, -1 on the common platforms, into 0xFF, so a value read wholly past the
    // end comes back as -1, just like a stored -1. A caller that must tell them apart has to ask
    // the stream.
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(std::fgetc(stream));
    return bytes;
}

template <std::size_t width>
int write_stream_bytes(std::FILE* stream, const std::array<std::uint8_t, width>& bytes) {
    // One failed byte makes the result EOF for good, though the remaining bytes are still tried.
    // Success is 0, not the last byte written.
    int result = 0;
    for (std::uint8_t byte : bytes) {
        if (std::fputc(byte, stream) == EOF) result = EOF;
    }
    return result;
}

std::uint32_t be_value(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    // Each step moves the earlier bytes up by eight bits: 12 34 gives 0x12, then 0x1234. Four
    // bytes fill the result, so a longer span would lose its first ones.
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

std::int32_t as_signed32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
// Narrowing to 16 bits before the sign is applied makes 0xFFFE come out as -2 rather than 65534.
std::int16_t as_signed16(std::uint32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

int write_int16_le_file(std::FILE* stream, std::int32_t value) {
    std::array<std::uint8_t, 2> bytes{};
    store_le(bytes, static_cast<std::uint32_t>(value));
    return write_stream_bytes(stream, bytes);
}

int write_int32_le_file(std::FILE* stream, std::int32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    store_le(bytes, static_cast<std::uint32_t>(value));
    return write_stream_bytes(stream, bytes);
}

std::int32_t read_int32_le_file(std::FILE* stream) {
    return as_signed32(*le_at(read_stream_bytes<4>(stream), 0, 4));
}

std::int16_t read_int16_le_file(std::FILE* stream) {
    return as_signed16(*le_at(read_stream_bytes<2>(stream), 0, 2));
}

std::int32_t read_int32_be_file(std::FILE* stream) {
    return as_signed32(be_value(read_stream_bytes<4>(stream)));
}

std::int16_t read_int16_be_file(std::FILE* stream) {
    return as_signed16(be_value(read_stream_bytes<2>(stream)));
}

// The pointer carries no length, so the caller must own as many bytes at `buf` as the name's width
// says; this holds for all the buffer functions below.
void write_int16_le_buf(std::uint8_t* buf, std::int32_t value) {
    store_le(std::span<std::uint8_t, 2>(buf, 2), static_cast<std::uint32_t>(value));
}

void write_int32_le_buf(std::uint8_t* buf, std::int32_t value) {
    store_le(std::span<std::uint8_t, 4>(buf, 4), static_cast<std::uint32_t>(value));
}

void write_int16_be_buf(std::uint8_t* buf, std::int32_t value) {
    store_be(std::span<std::uint8_t, 2>(buf, 2), static_cast<std::uint32_t>(value));
}

void write_int32_be_buf(std::uint8_t* buf, std::int32_t value) {
    store_be(std::span<std::uint8_t, 4>(buf, 4), static_cast<std::uint32_t>(value));
}

std::int32_t read_int32_le_buf(const std::uint8_t* buf) {
    return as_signed32(*le_at(std::span<const std::uint8_t>(buf, 4), 0, 4));
}

std::int32_t read_int32_be_buf(const std::uint8_t* buf) {
    return as_signed32(be_value(std::span<const std::uint8_t>(buf, 4)));
}

// The result is not sign-extended, unlike that of read_int16_le_file: bytes FF FF give 65535 here
// and -1 there. read_int16_be_buf does the same.
int read_int16_le_buf(const std::uint8_t* buf) {
    return static_cast<int>(*le_at(std::span<const std::uint8_t>(buf, 2), 0, 2));
}

int read_int16_be_buf(const std::uint8_t* buf) {
    return static_cast<int>(be_value(std::span<const std::uint8_t>(buf, 2)));
}

std::uint8_t read_int8_buf(const std::uint8_t* buf) { return *buf; }

namespace {
// ftell's answer as a signed 32-bit length, or -1.
std::int32_t position_as_length(long position) {
    // 2147483647 is the largest length that fits; where long is wider, a longer file gives -1, the
    // same answer as a failure. An empty file gives 0.
    return position < 0 || position > INT32_MAX ? -1 : static_cast<std::int32_t>(position);
}
}  // namespace

std::int32_t file_length(const char* path) {
    lexcrib::FileHolder file = lexcrib::open_file(path, "rb");
    if (!file) return -1;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
    return position_as_length(std::ftell(file.get()));
}

std::int32_t file_length_opened(std::FILE* stream) {
    if (stream == nullptr) return -1;
    // The position is saved first because measuring moves the stream to its end; a stream that
    // cannot tell its position is refused before it is moved.
    const long here = std::ftell(stream);
    if (here < 0) return -1;
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(stream);
    // The caller's position is restored before the length is judged, so a file too long to report
    // still leaves the stream where it was.
    if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
    return position_as_length(end);
}

// Bit 0 is the least significant: for 0xA0, bit 5 gives 1 and bit 6 gives 0.
std::int16_t nth_bit(std::uint8_t byte, std::int16_t bit) {
    if (bit < 0 || bit > 7) return 0;
    return static_cast<std::int16_t>((byte >> bit) & 1);
}

std::int16_t nth_bit_fourbytes(const std::uint8_t* bytes, std::int16_t bit) {
    // Beyond this range the index below would leave the four bytes: bit 32 would give -1.
    if (bit < 0 || bit > 31) return 0;
    // The bytes are taken as a big-endian number, so low bits live in the last byte: bit 10 is bit
    // 2 of bytes[2], and bit 31 the top bit of bytes[0].
    const std::uint8_t byte = bytes[3 - bit / 8];
    return nth_bit(byte, static_cast<std::int16_t>(bit % 8));
}
