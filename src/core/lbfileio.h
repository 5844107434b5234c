// SPDX-License-Identifier: MIT
// lbfileio: the integers of the file formats, and the lengths of files.
//
// It owns, so that no format module touches bytes itself:
//   - reading and writing 16- and 32-bit integers in a fixed byte order, from
//     an open stream or from memory: the classic free functions below, and
//     the one bounded reader `le_at` and the writers `store_le` / `store_be`
//     they are built on;
//   - reading many of them at once: a run of little-endian 32-bit values
//     (read_int32_le_values), a block of bytes (read_block), and UTF-16 units
//     between their little-endian file form and native form
//     (units_from_le_bytes, units_to_le_bytes);
//   - measuring the length of a file;
//   - testing single bits of a byte or of four bytes.
// Nothing here reports a failure through the message channel; each function
// returns its failure value and the caller decides what to say.
// How files are opened is platform/files.h's; how outputs are written,
// platform/atomic_output.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

// ===========================================================================
// The classic helpers. The tool itself uses the little-endian stream readers
// and writers and file_length_opened; the rest are part of the module's
// interface kept for other callers.
// ===========================================================================

// ---- Integers in streams, each byte through one fgetc/fputc. The writers
// ---- return 0, or EOF when a byte could not be written. A missing byte (end
// ---- of file) reads as 0xFF; callers check lengths before they read.
int write_int16_le_file(std::FILE* stream, std::int32_t value);
int write_int32_le_file(std::FILE* stream, std::int32_t value);
std::int32_t read_int32_le_file(std::FILE* stream);
std::int16_t read_int16_le_file(std::FILE* stream);
// Kept for other callers.
std::int32_t read_int32_be_file(std::FILE* stream);
std::int16_t read_int16_be_file(std::FILE* stream);

// ---- Integers in memory, kept for other callers (the tool reads through
// ---- lexcrib::le_at). The pointer must address as many bytes as the width;
// ---- each function checks that through a span of exactly that width.
void write_int16_le_buf(std::uint8_t* buf, std::int32_t value);
void write_int32_le_buf(std::uint8_t* buf, std::int32_t value);
void write_int16_be_buf(std::uint8_t* buf, std::int32_t value);
void write_int32_be_buf(std::uint8_t* buf, std::int32_t value);
std::int32_t read_int32_le_buf(const std::uint8_t* buf);
std::int32_t read_int32_be_buf(const std::uint8_t* buf);
int read_int16_le_buf(const std::uint8_t* buf);  // 0 to 65535
int read_int16_be_buf(const std::uint8_t* buf);  // 0 to 65535
std::uint8_t read_int8_buf(const std::uint8_t* buf);

// ---- File lengths: -1 on failure, and for a length that a signed 32-bit
// ---- number cannot hold. file_length_opened leaves the position unchanged;
// ---- file_length (kept for other callers) opens and closes the file itself.
std::int32_t file_length(const char* path);
std::int32_t file_length_opened(std::FILE* stream);

// ---- Bit tests, kept for other callers: 0 for a bit number out of range.
std::int16_t nth_bit(std::uint8_t byte, std::int16_t bit);
// The four bytes as one big-endian value: bit 0 is the lowest bit of byte 3.
std::int16_t nth_bit_fourbytes(const std::uint8_t* bytes, std::int16_t bit);

namespace lexcrib {

// The one reader of an integer from bytes in memory: `width` bytes (1 to 4)
// little-endian at `pos`, or nothing when they do not all lie inside `bytes`.
// Defined here so that the codec's loops over chunk headers inline it.
inline std::optional<std::uint32_t> le_at(std::span<const std::uint8_t> bytes, std::size_t pos,
                                          std::size_t width) {
    if (width == 0 || width > 4 || pos > bytes.size() || bytes.size() - pos < width) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[pos + i];
    return value;
}

// Stores the low bytes of `value` into every byte of `out`, least significant
// first (store_le) or most significant first (store_be).
inline void store_le(std::span<std::uint8_t> out, std::uint32_t value) {
    for (std::uint8_t& byte : out) {
        byte = static_cast<std::uint8_t>(value & 0xFFu);
        value >>= 8;
    }
}
inline void store_be(std::span<std::uint8_t> out, std::uint32_t value) {
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value & 0xFFu);
        value >>= 8;
    }
}

// Reads `values.size()` little-endian 32-bit integers from `stream` with one
// read. Returns how many were read whole; from the first one that was not on,
// the contents of `values` are unspecified.
std::size_t read_int32_le_values(std::FILE* stream, std::span<std::int32_t> values);

// Reads `into.size()` bytes from `stream`'s position into `into`, as one
// fread would: returns the bytes read, and after a short count the stream's
// end-of-file and error indicators and errno are what that fread leaves. A
// read of 16 MB or more from a regular file (POSIX) is made in parts on worker
// threads (fast/jobs.h; none under LEXCRIB_THREADS=1), each reading the
// file at its part's offset (FileReads, platform/files.h), so that the page
// faults of fresh memory are taken at once rather than one after another;
// the stream is then positioned after the bytes read, its end-of-file
// indicator clear. A part that comes up short has the stream read the whole
// again itself. The bytes come from the file itself, not from what the stream
// holds: a byte pushed back with ungetc is not read, and a file that another
// process cuts short while the stream has read ahead gives fewer bytes than
// fread would (those it had read ahead). The tool reads each input once,
// front to back, with neither.
std::size_t read_block(std::FILE* stream, std::span<std::uint8_t> into);

// Turns `count` units that hold the file's bytes as read (two bytes a unit,
// low byte first) into native units, in place; units_to_le_bytes is the way
// back, before the units are written. Both do nothing on a little-endian
// machine.
void units_from_le_bytes(char16_t* units, std::size_t count);
void units_to_le_bytes(char16_t* units, std::size_t count);

}  // namespace lexcrib
