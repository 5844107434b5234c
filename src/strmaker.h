// SPDX-License-Identifier: MIT
// strmaker: the STR file in memory and everything that touches its bytes.
//
// It owns
//   - `STR_Maker`, the container: header, entry offsets and data block, read
//     whole from an STR file or built entry by entry and written out again;
//   - the code page tables ("MBToUni.dat" and its reverse twin) that map one
//     code index to one UTF-16 unit;
//   - the entry codec: entry chunk bytes <-> escaped entry text;
//   - the one channel for failure messages, `str_error` / `str_ferror`.
// The byte layouts are described beside the code that reads them, in
// strmaker.cpp, and for modders in docs/formats.md.
//
// Statuses are 0 for success and -1 for failure. `flags` bit 0 asks for
// failures to be reported, bit 1 for progress lines; the entry decoder and
// encoder take no flags and always report.
#pragma once

#include <cstdint>
#include <cstdio>

struct STR_Maker {
    std::uint8_t magic[4];     // signature as read; the writer always writes "BFST"
    std::int32_t file_id;      // the table's identifier
    std::uint32_t offs_alloc;  // slots allocated in `offsets`
    std::uint32_t offs_count;  // entries in use
    std::int32_t* offsets;     // entry start within `data`; negative: entry absent
    std::uint32_t data_alloc;  // bytes allocated in `data`
    std::uint32_t data_len;    // bytes of the data block
    std::uint8_t* data;        // the data block
    std::int32_t mb2uni_len;   // units in `mb2uni`
    char16_t* mb2uni;          // code index -> unit
    std::int32_t uni2mb_len;   // units in `uni2mb`
    char16_t* uni2mb;          // the reverse table, loaded only on request
    std::int32_t file_size;    // length of the STR file last read; -1 unmeasurable
    // Not in the file: unit -> lowest code index of `mb2uni`, built by the
    // encoder on first use so each character is looked up in constant time.
    std::uint32_t* uni_index;
};

// ---- Container
std::int16_t strmaker_clear(STR_Maker* maker);
std::int16_t strmaker_free(STR_Maker* maker);
std::int16_t strmaker_set_offsalloc(STR_Maker* maker, std::uint32_t slots);
std::int16_t strmaker_set_dataalloc(STR_Maker* maker, std::uint32_t bytes);
// Appends one entry at the next multiple of 4 of the data block.
std::int16_t strmaker_add_entry(STR_Maker* maker, const std::uint8_t* bytes, std::int32_t len);
// Points `*entry` at entry `index` inside `data` and returns its size in bytes;
// null and 0 for an absent entry or an index past the end; a negative size for
// an entry that starts beyond the data block.
std::int32_t strmaker_get_entry(const STR_Maker* maker, const std::uint8_t** entry,
                                std::uint32_t index, std::int16_t flags);
std::int16_t strmaker_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags);
std::int16_t strmaker_fwrite(const STR_Maker* maker, std::FILE* stream, std::int16_t flags);

// ---- Code page tables
std::int16_t str_mb2uni_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags);
std::int16_t str_uni2mb_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags);
// Where the file name begins in `path`: after the later of the last "/" and the
// last "\", else the start; null for a null path. Points into `path`.
const char* filename_from_path(const char* path);

// ---- Entry decoding
// Decodes entry `index` into a new escaped entry text owned by the caller
// (release it with lexcrib::mem_free). Returns its length in units, 0 for an
// absent or empty entry, -1 on failure.
std::int32_t strmaker_get_unicode_entry(const STR_Maker* maker, char16_t** text,
                                        std::uint32_t index, std::int16_t flags);
std::int16_t str_data_decode(char16_t** text, std::int32_t* text_len, const char16_t* table,
                             std::int32_t table_len, const std::uint8_t* entry,
                             std::int32_t entry_size);
// Writes the escaped characters of one text payload and a terminator to `out`,
// which has room for two units per payload byte plus one. Returns the units
// written, or -1 (only the terminator written) when there is no table.
std::int32_t str_data_strchunk_decode(char16_t* out, const char16_t* table, std::int32_t table_len,
                                      const std::uint8_t* payload, std::int32_t payload_len);

// ---- Entry encoding
// Encodes escaped entry text into new entry bytes owned by the caller.
std::int16_t str_data_encode_r(std::uint8_t** bytes, std::int32_t* bytes_len, const char16_t* table,
                               std::int32_t table_len, const char16_t* text, std::int32_t text_len);
std::int16_t strmaker_add_unicode_entry(STR_Maker* maker, const char16_t* text, std::int16_t flags);

// ---- Failure messages: one line "STR Support: <text>" on standard output.
int str_error(const char* text);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::int16_t
str_ferror(const char* format, ...);
