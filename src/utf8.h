// SPDX-License-Identifier: MIT
// utf8: conversion between UTF-8 bytes and UTF-16 units, the two encodings
// the PO side of lexcrib meets (PO files are UTF-8, string tables UTF-16).
//
// Both directions are strict: an unpaired surrogate unit has no UTF-8 form,
// and an ill-formed UTF-8 sequence (overlong, a surrogate, above U+10FFFF,
// cut short, a stray continuation byte) has no UTF-16 form. Neither is ever
// replaced silently; the functions say where the first one stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lexcrib {

// No position: the whole input was converted.
inline constexpr std::size_t kConverted = static_cast<std::size_t>(-1);

// Appends the UTF-8 form of `units` to `out`. Returns kConverted, or the index
// of the first unpaired surrogate unit; `out` then holds the units before it.
std::size_t append_utf8(std::string& out, std::u16string_view units);
// Appends the UTF-16 form of `bytes` to `out`. Returns kConverted, or the
// offset of the first byte of the first ill-formed sequence; `out` then holds
// the characters before it.
std::size_t append_utf16(std::u16string& out, std::string_view bytes);

// The offset of the first byte of the first ill-formed sequence in `bytes`,
// or kConverted when all of it is well-formed UTF-8.
std::size_t first_invalid_utf8(std::string_view bytes);

// One character of well-formed UTF-8 at `pos`: its code point and its length
// in bytes (1 to 4). Length 0 when the bytes at `pos` are not a well-formed
// character or `pos` is at the end.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
};
Utf8Char utf8_char_at(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 form of one code point (below U+110000, no surrogate).
void append_code_point(std::string& out, char32_t code_point);

}  // namespace lexcrib
