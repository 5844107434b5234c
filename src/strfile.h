// SPDX-License-Identifier: MIT
// strfile: the string table in memory and its three conversions.
//
// `STR_File` holds a table's identifier and one NUL-terminated UTF-16 string
// per entry, always in escaped entry text (see strmaker.h). It is filled from
// an STR file (`str_open`) or from the text file (`str_open_unicode`), and
// written as an STR file (`str_write`) or as the text file
// (`str_write_unicode`). The operations that build a table hand back either a
// complete table or null; `str_close` releases it.
//
// `flags` bit 0 asks for failures to be reported, bit 1 for progress lines.
// Statuses are 0 for success and -1 for failure.
#pragma once

#include <cstdint>

struct TXTUNI_File;

struct STR_File {
    std::int32_t file_id;         // the table's identifier
    std::uint32_t entries_alloc;  // slots allocated in `entries`
    std::uint32_t entries_count;  // slots in use, from slot 0
    char16_t** entries;           // owned strings; slots from entries_count on are null
};

std::int16_t str_clear(STR_File* table);
// Resizes the slot array keeping the slots that stay; new slots are null.
std::int16_t str_set_alloc(STR_File* table, std::uint32_t slots);
// Releases the table and every string it owns; -1 for a null table.
std::int16_t str_close(STR_File* table, std::int16_t flags);

// Loads an STR file, decoding its entries with the "MBToUni.dat" of its own
// directory. A new table, or null.
STR_File* str_open(const char* path, std::int16_t flags);
// Saves a table as an STR file, encoding with the "MBToUni.dat" beside the
// target. The target is opened only once every entry is encoded.
std::int16_t str_write(const STR_File* table, const char* path, std::int16_t flags);

// Writes the text file: byte order mark, header line, one line per entry.
std::int16_t str_write_unicode(const STR_File* table, const char* path, std::int16_t flags);
// Reads the text file into a new table, or null.
STR_File* str_open_unicode(const char* path, std::int16_t flags);
// Fills a cleared table from the lines of a loaded text file.
std::int16_t str_from_txtuni(STR_File* table, const TXTUNI_File* text, std::int16_t flags);
