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
// Usage, an export of data/texts.str (with data/MBToUni.dat beside it):
//
//     STR_File* table = str_open("data/texts.str", lexcrib::kReportFailures);
//     if (table == nullptr) return 2;  // the reason has been printed
//     const bool written =
//         str_write_unicode(table, "data/texts.txt", lexcrib::kReportFailures) == 0;
//     str_close(table, 0);
//
// `flags` bit 0 (lexcrib::kReportFailures) asks for failures to be reported
// as "STR Support: ..." lines on standard output, bit 1
// (lexcrib::kShowProgress) for progress lines. Statuses are 0 for success
// and -1 for failure. Every string and array of a table comes from
// lexcrib::mem_resize and is released by str_close.
//
// Below them, the two steps by which a table finds the code page file
// beside it (code_page_path, read_code_page_file): str_open and str_write
// take them, and so does lexcrib-po, with messages of its own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/memory.h"

struct STR_Maker;
struct TXTUNI_File;

struct STR_File {
    std::int32_t file_id;         // the table's identifier
    std::uint32_t entries_alloc;  // slots allocated in `entries`
    std::uint32_t entries_count;  // slots in use, from slot 0
    char16_t** entries;           // owned strings; slots from entries_count on are null
};

// Sets every field to its empty value without freeing anything. Returns 0.
std::int16_t str_clear(STR_File* table);
// Resizes the slot array to exactly `slots`, keeping the slots that stay; new
// slots are null. Returns 0, or -1 with the array unchanged. The caller frees
// the strings of slots it cuts off first.
std::int16_t str_set_alloc(STR_File* table, std::uint32_t slots);
// Releases the table (which must come from lexcrib::mem_resize) and every
// string in its first `entries_count` slots. Returns 0, or -1 for a null
// table. `flags` is not used.
std::int16_t str_close(STR_File* table, std::int16_t flags);

// Loads an STR file, decoding its entries with the "MBToUni.dat" of its own
// directory. Returns a new table owned by the caller with one entry per
// stored offset (absent entries as empty strings), or null after a report
// under flags bit 0; nothing is then left allocated.
STR_File* str_open(const char* path, std::int16_t flags);
// Saves a table as an STR file, encoding with the "MBToUni.dat" beside the
// target; an empty last entry is left out (it is the one the text file's
// final line break reads back as). The target is replaced whole or not at
// all (lexcrib::AtomicOutput): after any failure it is exactly as it was. Its
// new file is written as the entries are encoded, a window at a time
// (lexcrib::write_unicode_entries), but the messages are those of encoding
// every entry before the target is opened, which is what a target written in
// place (a device, a FIFO) still waits for. Returns 0, or -1 after a report
// (a null table is reported whatever the flags). The table is not changed.
std::int16_t str_write(const STR_File* table, const char* path, std::int16_t flags);

// Writes the text file: byte order mark, header line, one line per entry, each
// ending with CR LF. The file is replaced whole or not at all: on -1 it is
// exactly as it was. Returns 0, or -1 for a null table (no report) or after a
// report of a file that could not be opened or written. The table is not
// changed.
std::int16_t str_write_unicode(const STR_File* table, const char* path, std::int16_t flags);
// The same bytes to an open stream (binary mode), at its position; the caller
// flushes and closes it. Returns 0, or -1 for a null table (no report) or
// when a write failed (reported under flags bit 0 with errno's text).
std::int16_t str_fwrite_unicode(const STR_File* table, std::FILE* stream, std::int16_t flags);
// Reads the text file into a new table owned by the caller, one entry per
// line after the header line, or null after a report under flags bit 0;
// nothing is then left allocated.
STR_File* str_open_unicode(const char* path, std::int16_t flags);
// Fills a cleared table from the lines of a loaded text file, which is only
// read. Returns 0, or -1 after a report under flags bit 0; the strings made
// before the failure stay in the table, to be released with it.
std::int16_t str_from_txtuni(STR_File* table, const TXTUNI_File* text, std::int16_t flags);

// ===========================================================================
// The code page file that serves an STR file, for both programs: the tables
// are read and written with the "MBToUni.dat" of their own directory.
// ===========================================================================

namespace lexcrib {

// The name of the code page file beside the STR file `str_path`: the
// directory part of `str_path` (up to and including its last separator)
// followed by "MBToUni.dat". The caller owns it; null when memory for it
// cannot be had.
MemHolder<char> code_page_path(const char* str_path);

enum class CodePageRead { loaded, not_opened, not_read };
// Reads the code page file `path` into `maker` with str_mb2uni_fread under
// `flags`, which reports why a table could not be read (not_read; the maker
// is then only released). A file that cannot be opened is the caller's to
// report: not_opened leaves errno as the open left it.
CodePageRead read_code_page_file(STR_Maker* maker, const char* path, std::int16_t flags);

// Reports, under flags bit 0, that `path` could not be opened, with errno's
// text ("%s when opening %s"): the message of every conversion above, and of
// the code page file.
void report_open_failure(const char* path, std::int16_t flags);

}  // namespace lexcrib
