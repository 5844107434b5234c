// SPDX-License-Identifier: MIT
// strmaker_codepage: the code page tables, which map a code index to one
// UTF-16 unit, read from their files; and where a path's file name begins,
// for the code page file that lies beside an STR file.
//
// "MBToUni.dat" (Mb2Uni) and its reverse twin (Uni2Mb), little-endian:
//
//   offset  size        contents
//   0       4           signature "BFMU" (Mb2Uni) or "BFUM" (Uni2Mb)
//   4       2           a 16-bit field, read past and not used
//   6       length - 6  the table: one 16-bit unit per code index, index 0 first
//
// The whole file is 8 to 65538 bytes long, so the table holds 1 to 32766
// units; an odd last byte belongs to no unit.
#include <cstring>
#include <span>

#include "core/entry_codec.h"
#include "core/lbfileio.h"
#include "core/strmaker.h"
#include "platform/files.h"
#include "platform/memory.h"

using lexcrib::mem_free;
using lexcrib::reports;
using lexcrib::resize_array;
using namespace lexcrib::codec;  // what strmaker's files share

namespace {

// The two table files differ only in their signature and in the name their
// messages give them.
struct CodeTableKind {
    const char* magic;
    const char* name;
};

constexpr CodeTableKind kMb2Uni{"BFMU", "Mb2Uni"};
constexpr CodeTableKind kUni2Mb{"BFUM", "Uni2Mb"};

// The signature and the 16-bit field before the first unit.
constexpr std::int32_t kCodeTableHeaderSize = 6;
constexpr std::int32_t kCodeTableMinFile = 8;
constexpr std::int32_t kCodeTableMaxFile = 65538;

std::int16_t read_code_table(std::FILE* stream, std::int16_t flags, const CodeTableKind& kind,
                             char16_t*& units, std::int32_t& units_len) {
    std::uint8_t magic[4] = {};
    if (std::fread(magic, 1, 4, stream) != 4 || std::memcmp(magic, kind.magic, 4) != 0) {
        if (reports(flags)) str_ferror("File is not %s - bad magic value", kind.name);
        return -1;
    }
    read_int16_le_file(stream);
    const std::int32_t length = file_length_opened(stream);
    if (length < kCodeTableMinFile || length > kCodeTableMaxFile) {
        if (reports(flags)) str_ferror("Bad %s file - wrong size", kind.name);
        return -1;
    }
    const auto table_bytes = static_cast<std::size_t>(length - kCodeTableHeaderSize);
    // One unit more when the length is odd, so the stray byte has a place.
    if (!resize_array(units, (table_bytes + 1) / 2)) {
        if (reports(flags)) str_ferror("Can't malloc codepage conversion array");
        return -1;
    }
    std::memset(units, 0, table_bytes);
    const std::size_t got = std::fread(units, 1, table_bytes, stream);
    units_len = static_cast<std::int32_t>(table_bytes / 2);
    lexcrib::units_from_le_bytes(units, static_cast<std::size_t>(units_len));
    if (got != table_bytes) {
        if (reports(flags)) {
            str_ferror("%s when reading %s file", lexcrib::errno_text(), kind.name);
        }
        return -1;
    }
    return 0;
}
}  // namespace

std::int16_t str_mb2uni_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
    // Both maps are made from the table: neither may outlive it.
    mem_free(maker->mb2uni_decoded);
    maker->mb2uni_decoded = nullptr;
    mem_free(maker->uni_index);
    maker->uni_index = nullptr;
    if (read_code_table(stream, flags, kMb2Uni, maker->mb2uni, maker->mb2uni_len) != 0) return -1;
    const std::span<const char16_t> table = units_span(maker->mb2uni, maker->mb2uni_len);
    if (!lexcrib::codec::build_decoded_bytes(maker->mb2uni_decoded, table)) {
        if (reports(flags)) str_ferror("Can't malloc codepage conversion array");
        return -1;
    }
    return 0;
}

std::int16_t str_uni2mb_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags) {
    return read_code_table(stream, flags, kUni2Mb, maker->uni2mb, maker->uni2mb_len);
}

const char* filename_from_path(const char* path) {
    if (path == nullptr) return nullptr;
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}
