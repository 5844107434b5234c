// SPDX-License-Identifier: MIT
// strfile: the string table, loading it from STR, saving it as STR, and
// loading the text file (which strfile_text_out.cpp writes).
#include "core/strfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/holders.h"
#include "core/lbfileio.h"
#include "platform/atomic_output.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "core/strmaker.h"
#include "core/unitext.h"
#include "fast/jobs.h"
#include "text/escapes.h"
#include "text/unitscan.h"

using lexcrib::FileHolder;
using lexcrib::MakerHolder;
using lexcrib::mem_new;
using lexcrib::MemHolder;
using lexcrib::report_open_failure;
using lexcrib::reports;
using lexcrib::shows_progress;
using lexcrib::TableHolder;
using lexcrib::TextHolder;

namespace lexcrib {

MemHolder<char> code_page_path(const char* str_path) {
    static constexpr char kCodePageName[] = "MBToUni.dat";
    const auto dir_len = static_cast<std::size_t>(filename_from_path(str_path) - str_path);
    MemHolder<char> path(static_cast<char*>(mem_resize(nullptr, dir_len + sizeof kCodePageName)));
    if (path) {
        std::memcpy(path.get(), str_path, dir_len);
        std::memcpy(path.get() + dir_len, kCodePageName, sizeof kCodePageName);
    }
    return path;
}

void report_open_failure(const char* path, std::int16_t flags) {
    if (reports(flags)) str_ferror("%s when opening %s", errno_text(), path);
}

CodePageRead read_code_page_file(STR_Maker* maker, const char* path, std::int16_t flags) {
    const FileHolder file = open_file(path, "rb");
    if (!file) return CodePageRead::not_opened;
    return str_mb2uni_fread(maker, file.get(), flags) == 0 ? CodePageRead::loaded
                                                           : CodePageRead::not_read;
}

}  // namespace lexcrib

namespace {

// Opens `path` in `mode`; on failure reports it under `flags` and returns null.
FileHolder open_reported(const char* path, const char* mode, std::int16_t flags) {
    FileHolder file = lexcrib::open_file(path, mode);
    if (!file) report_open_failure(path, flags);
    return file;
}

// Loads the code page table beside `str_path` into `maker`, each failure
// reported under `flags`: `no_memory` is the caller's text for a name that
// cannot be formed.
bool load_code_page(STR_Maker* maker, const char* str_path, const char* no_memory,
                    std::int16_t flags) {
    const MemHolder<char> path = lexcrib::code_page_path(str_path);
    if (!path) {
        if (reports(flags)) str_error(no_memory);
        return false;
    }
    switch (lexcrib::read_code_page_file(maker, path.get(), flags)) {
        case lexcrib::CodePageRead::loaded: return true;
        case lexcrib::CodePageRead::not_opened: report_open_failure(path.get(), flags); return false;
        case lexcrib::CodePageRead::not_read: return false;
    }
    return false;
}

}  // namespace

// ===========================================================================
// The table
// ===========================================================================

std::int16_t str_clear(STR_File* table) {
    *table = STR_File{};
    return 0;
}

std::int16_t str_set_alloc(STR_File* table, std::uint32_t slots) {
    return lexcrib::set_array_size(table->entries, table->entries_alloc, slots,
                                   static_cast<char16_t*>(nullptr))
               ? 0
               : -1;
}

std::int16_t str_close(STR_File* table, std::int16_t /*flags*/) {
    if (table == nullptr) return -1;
    if (table->entries != nullptr) {
        lexcrib::release_entries_in_parts({table->entries, table->entries_count});
        lexcrib::mem_free_each(table->entries, table->entries_count);
        lexcrib::mem_free(table->entries);
    }
    lexcrib::mem_free(table);
    return 0;
}

// ===========================================================================
// Loading from STR
// ===========================================================================

namespace {

// Decodes the entries of `maker` from `first` on into `table`, as far as
// threads take them; returns how many they did.
std::uint32_t decode_in_parts(STR_File& table, const STR_Maker& maker, std::uint32_t first) {
    auto decode = [&](std::uint32_t i) {
        char16_t* text = nullptr;
        const std::int32_t status = lexcrib::decode_entry_quietly(&maker, &text, first + i);
        table.entries[first + i] = text;
        return status >= 0 && text != nullptr;
    };
    return lexcrib::make_entries_in_parts({table.entries + first, maker.offs_count - first},
                                          lexcrib::EntryMaker(decode));
}

// Decodes the entries of `maker`, whose data block of `block_len` bytes is
// not read but lies at `stream`'s position, into `table` from windows onto
// the block, as far as that takes them; returns how many it did.
std::uint32_t decode_from_windows(STR_File& table, const STR_Maker& maker, std::FILE* stream,
                                  std::uint32_t block_len) {
    auto decode = [&](std::uint32_t i, std::span<const std::uint8_t> window, std::uint64_t at) {
        // The window holds the entry's bytes up to the next entry's start,
        // but an entry followed by an absent one runs on to the end of the
        // block: it is cut at the window's end. The decoder stops at the end
        // chunk, so a cut entry that decodes gives what the whole would; one
        // that does not is decoded again from the whole block.
        const std::int64_t start = maker.offsets[i];
        std::span<const std::uint8_t> bytes;
        if (start >= 0) {
            const auto window_end = static_cast<std::int64_t>(at + window.size());
            const std::int64_t whole_end = lexcrib::entry_end(maker, i, block_len);
            const std::int64_t end = std::min(whole_end, window_end);
            // A cut entry with no bytes left would read as an empty one.
            if (start < static_cast<std::int64_t>(at) || start > end || (end == start && end < whole_end))
                return false;
            bytes = window.subspan(static_cast<std::size_t>(start - static_cast<std::int64_t>(at)),
                                   static_cast<std::size_t>(end - start));
        }
        char16_t* text = nullptr;
        const std::int32_t status = lexcrib::decode_bytes_quietly(&maker, &text, bytes);
        table.entries[i] = text;
        return status >= 0 && text != nullptr;
    };
    return lexcrib::make_entries_from_windows(stream, block_len, {maker.offsets, maker.offs_count},
                                              {table.entries, maker.offs_count},
                                              lexcrib::WindowEntryMaker(decode));
}

// The progress lines that decoding entries [0, end) one by one prints, for
// entries that threads or windows have decoded: for each, "Reading entry %d"
// and "Got entry, size %d" with the size strmaker_get_entry gives for a data
// block of `block_len` bytes, which need not have been read. They are
// gathered into blocks rather than printed a line at a time.
void print_entry_progress(const STR_Maker& maker, std::uint32_t block_len, std::uint32_t end) {
    // Two million lines for a large table: printf's parsing of its format
    // was a seventh of a dump's time, so the lines are put together here.
    std::array<char, std::size_t{1} << 14> block;
    char* const block_end = block.data() + block.size();
    char* out = block.data();
    auto put = [&](std::string_view text) { out = std::copy(text.begin(), text.end(), out); };
    // An int32 takes at most 11 characters.
    auto put_number = [&](std::int32_t number) { out = std::to_chars(out, out + 11, number).ptr; };
    auto flush = [&] {
        (void)std::fwrite(block.data(), 1, static_cast<std::size_t>(out - block.data()), stdout);
        out = block.data();
    };
    // One entry's lines: the texts and two numbers.
    constexpr std::ptrdiff_t kMostPerEntry = 64;
    for (std::uint32_t i = 0; i < end; ++i) {
        if (block_end - out < kMostPerEntry) flush();
        put("Reading entry ");
        put_number(static_cast<std::int32_t>(i));
        put("\nGot entry, size ");
        put_number(lexcrib::entry_size(maker, i, block_len));
        put("\n");
    }
    flush();
}

// Decodes the entries of `maker` from `first` on into `table`, which holds
// those before it, in order, each with the messages and progress lines that
// `flags` ask for; false after a failure, which it has reported, with the
// entries before it (and a text of the failed one that came back) in the
// table.
bool decode_one_by_one(STR_File& table, STR_Maker* maker, std::int16_t flags, std::uint32_t first) {
    for (std::uint32_t i = first; i < maker->offs_count; ++i) {
        if (shows_progress(flags)) std::printf("Reading entry %d\n", static_cast<int>(i));
        char16_t* text = nullptr;
        const std::int32_t status = strmaker_get_unicode_entry(maker, &text, i, flags);
        // A text that came back is the table's even when the entry failed,
        // so it is released with the table.
        if (text != nullptr) table.entries[table.entries_count++] = text;
        if (status < 0) return false;
        // No text but no failure: memory ran out for an empty text. Storing
        // nothing would shift every later entry down a slot.
        if (text == nullptr) {
            if (reports(flags))
                str_ferror("Cannot allocate memory for entry %d", static_cast<int>(i));
            return false;
        }
    }
    return true;
}

}  // namespace

// A large table whose entries lie in their order is decoded from windows
// onto its data block, which then never takes memory of its own; the block
// is read whole, as any other table's, when that did not take every entry
// (and only then can its read come up short, after the code page was read).
STR_File* str_open(const char* path, std::int16_t flags) {
    TableHolder table(mem_new<STR_File>());
    MakerHolder maker(mem_new<STR_Maker>());
    if (!table || !maker) {
        if (reports(flags)) str_error("Cannot allocate STR_File memory");
        return nullptr;
    }
    strmaker_clear(maker.get());
    FileHolder file = open_reported(path, "rb", flags);
    if (!file) return nullptr;
    std::uint32_t block_len = 0;
    if (lexcrib::strmaker_fread_offsets(maker.get(), file.get(), flags, block_len) != 0)
        return nullptr;
    const bool in_windows =
        lexcrib::reads_in_windows(file.get(), block_len, {maker->offsets, maker->offs_count});
    if (!in_windows) {
        if (lexcrib::strmaker_fread_block(maker.get(), file.get(), block_len, flags) != 0)
            return nullptr;
        file.reset();
    }
    str_clear(table.get());
    if (!load_code_page(maker.get(), path, "Cannot allocate STR_File memory", flags))
        return nullptr;

    table->file_id = maker->file_id;
    if (str_set_alloc(table.get(), maker->offs_count) != 0) {
        if (reports(flags)) str_error("Cannot allocate STR_File memory");
        return nullptr;
    }
    std::uint32_t decoded = 0;
    if (in_windows) {
        decoded = decode_from_windows(*table, *maker, file.get(), block_len);
        table->entries_count = decoded;
        if (decoded < maker->offs_count &&
            lexcrib::strmaker_fread_block(maker.get(), file.get(), block_len, flags) != 0) {
            return nullptr;
        }
        file.reset();
    }
    if (decoded < maker->offs_count) decoded += decode_in_parts(*table, *maker, decoded);
    table->entries_count = decoded;
    if (shows_progress(flags)) print_entry_progress(*maker, block_len, decoded);
    if (!decode_one_by_one(*table, maker.get(), flags, decoded)) return nullptr;
    if (shows_progress(flags)) {
        std::printf("Total entries decoded: %d\n", static_cast<int>(table->entries_count));
    }
    return table.release();
}

// ===========================================================================
// Saving as STR
// ===========================================================================

namespace {

bool is_empty_text(const char16_t* text) { return text == nullptr || text[0] == u'\0'; }

// Starting sizes of the container: a slot for every entry and a few spare,
// so the offsets never grow, and a first data block that the container
// grows by itself from.
constexpr std::uint64_t kSpareOffsetSlots = 4;
constexpr std::uint32_t kFirstDataBlock = 4096;

std::int16_t commit_table(lexcrib::AtomicOutput& file, std::int16_t flags) {
    if (!file.commit()) {
        if (reports(flags)) str_ferror("%s when writing STR file", lexcrib::errno_text());
        return -1;
    }
    return 0;
}

}  // namespace

std::int16_t str_write(const STR_File* table, const char* path, std::int16_t flags) {
    if (table == nullptr) {
        str_error("Internal error - NULL pointer");
        return -1;
    }
    MakerHolder maker(mem_new<STR_Maker>());
    if (!maker) {
        if (reports(flags)) str_error("Cannot allocate STR_Maker memory");
        return -1;
    }
    strmaker_clear(maker.get());
    maker->file_id = table->file_id;
    const std::uint64_t slots = std::uint64_t{table->entries_count} + kSpareOffsetSlots;
    if (slots > UINT32_MAX ||
        strmaker_set_offsalloc(maker.get(), static_cast<std::uint32_t>(slots)) != 0 ||
        strmaker_set_dataalloc(maker.get(), kFirstDataBlock) != 0) {
        if (reports(flags)) str_error("Cannot allocate STR_Maker buffers");
        return -1;
    }
    if (!load_code_page(maker.get(), path, "Cannot allocate STR_Maker buffers", flags)) return -1;

    // The text file always ends with a line break, which reads back as one
    // more, empty entry; an empty last entry is that one and is left out.
    std::uint32_t count = table->entries_count;
    if (count > 0 && is_empty_text(table->entries[count - 1])) --count;
    const std::span<const char16_t* const> texts(table->entries, count);
    lexcrib::AtomicOutput file;
    if (shows_progress(flags)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i + 1 == table->entries_count) {
                std::printf("Adding last entry %d\n", static_cast<int>(i));
            } else {
                std::printf("Adding entry %d\n", static_cast<int>(i));
            }
            if (strmaker_add_unicode_entry(maker.get(), table->entries[i], flags) != 0) return -1;
        }
        std::printf("Total entries encoded: %d\n", static_cast<int>(table->entries_count));
    } else if (!lexcrib::AtomicOutput::writes_in_place(path) && file.open(path) && !file.in_place()) {
        // A new file: written as the entries are encoded, the data block never
        // held whole. Its temporary file is made first, but the messages are
        // those of encoding first: where it cannot be made, the table is
        // encoded below before that is said. A device or a FIFO is still
        // opened only once every entry is encoded.
        if (lexcrib::write_unicode_entries(maker.get(), texts, file.stream(), flags) != 0) return -1;
        return commit_table(file, flags);
    } else if (lexcrib::add_unicode_entries(maker.get(), texts, flags) != 0) {
        return -1;
    }

    if (file.stream() == nullptr) {
        file = lexcrib::AtomicOutput();  // a holder is opened once
        if (!file.open(path)) {
            report_open_failure(path, flags);
            return -1;
        }
    }
    if (strmaker_fwrite(maker.get(), file.stream(), flags) != 0) return -1;
    return commit_table(file, flags);
}

// ===========================================================================
// The text file
//
// UTF-16LE, every unit two bytes, low byte first:
//
//   FF FE                  byte order mark
//   header line            file_id in decimal ("%d"), then CR LF
//   one line per entry     the entry under the file escapes, then CR LF
//
// The file escapes keep every entry on one line: backslash -> \\, LF -> \n,
// CR -> \r, tab -> \t. On top of the escaped entry text this means a game tab
// is \\t in the file and a game backslash four backslashes. The reader undoes
// them (a backslash before any other unit gives that unit), takes any of CR,
// LF, CR LF and LF CR as a line break, and skips spaces, tabs, commas and full
// stops among the header's digits.
// ===========================================================================

namespace {

// The end of line `line`: the start of the next line when that lies after
// `start` and before the end of the text, else the end of the text.
std::int32_t line_end(const TXTUNI_File* text, std::uint32_t line, std::int32_t start) {
    if (line + 1 < text->lines_count) {
        const std::int32_t next = text->line_offs[line + 1];
        if (next > start && next < text->data_len) return next;
    }
    return text->data_len;
}

bool skipped_in_header(char16_t unit) {
    return unit == u'\t' || unit == u' ' || unit == u',' || unit == u'.';
}

enum class HeaderResult { ok, bad_character, out_of_range };

// The identifier on the header line: decimal digits, one minus sign before
// the first of them, and skipped separators; a CR or LF ends it.
HeaderResult read_file_id(const char16_t* units, std::int32_t count, std::int32_t& file_id) {
    std::int64_t magnitude = 0;
    bool negative = false;
    bool seen_digit = false;
    for (std::int32_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit == u'\r' || unit == u'\n') break;
        if (unit >= u'0' && unit <= u'9') {
            magnitude = magnitude * 10 + (unit - u'0');
            seen_digit = true;
            if (magnitude > (negative ? std::int64_t{INT32_MAX} + 1 : std::int64_t{INT32_MAX})) {
                return HeaderResult::out_of_range;
            }
        } else if (unit == u'-' && !negative && !seen_digit) {
            negative = true;
        } else if (!skipped_in_header(unit)) {
            return HeaderResult::bad_character;
        }
    }
    file_id = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return HeaderResult::ok;
}

// The identifier on the header line of `count` units; false after a report
// under `flags` of a header that gives none.
bool read_header(const char16_t* units, std::int32_t count, std::int32_t& file_id,
                 std::int16_t flags) {
    switch (read_file_id(units, count, file_id)) {
        case HeaderResult::ok: return true;
        case HeaderResult::bad_character:
            if (reports(flags)) str_ferror("Non-digit character in first line of text file");
            return false;
        case HeaderResult::out_of_range:
            if (reports(flags)) {
                str_ferror("Number in first line of text file is outside %d to %d", INT32_MIN,
                           INT32_MAX);
            }
            return false;
    }
    return false;
}

// Copies one entry line into `entry`, undoing the file escapes; stops at the
// line's break. `entry` has room for the whole line. Returns the units copied.
// The runs between backslashes are found a block at a time and copied whole.
std::size_t unescape_line(const char16_t* line, std::int32_t length, char16_t* entry) {
    const auto count = static_cast<std::size_t>(length);
    std::size_t write = 0;
    std::size_t read = 0;
    for (;;) {
        const std::size_t run = lexcrib::find_unit_of<u'\\', u'\r', u'\n'>(line + read, count - read);
        std::copy_n(line + read, run, entry + write);
        write += run;
        read += run;
        if (read == count || line[read] != u'\\' || ++read == count) break;
        entry[write++] = lexcrib::escapes::file_unescaped(line[read++]);
    }
    return write;
}

enum class LineEntry { made, bad_start, no_memory };

// Makes the `length` units at `line`, a line without its break, entry
// `slot` of `table`, with the file escapes undone, as a string of its own.
LineEntry entry_from_units(STR_File& table, std::uint32_t slot, const char16_t* line,
                           std::int32_t length) {
    char16_t* entry = nullptr;
    if (!lexcrib::resize_array(entry, std::uint64_t(length) + 1)) return LineEntry::no_memory;
    table.entries[slot] = entry;
    // Every unit the copy leaves, the terminator and those the escapes saved,
    // is 0.
    const std::size_t copied = unescape_line(line, length, entry);
    std::fill(entry + copied, entry + length + 1, u'\0');
    return LineEntry::made;
}

// Makes line `line` (1 or more) of `text` entry line - 1 of `table`.
LineEntry entry_from_line(STR_File& table, const TXTUNI_File& text, std::uint32_t line) {
    const std::int32_t start = text.line_offs[line];
    if (start < 0 || start > text.data_len) return LineEntry::bad_start;
    return entry_from_units(table, line - 1, text.data + start, line_end(&text, line, start) - start);
}

}  // namespace

std::int16_t str_from_txtuni(STR_File* table, const TXTUNI_File* text, std::int16_t flags) {
    if (text->lines_count == 0) {
        if (reports(flags)) str_ferror("No lines in text file");
        return -1;
    }
    const std::int32_t header_start = text->line_offs[0];
    if (header_start < 0 || header_start > text->data_len) {
        if (reports(flags)) str_ferror("Can't read first line of text file");
        return -1;
    }
    std::int32_t file_id = 0;
    const std::int32_t header_end = line_end(text, 0, header_start);
    if (!read_header(text->data + header_start, header_end - header_start, file_id, flags))
        return -1;
    if (shows_progress(flags)) std::printf("got file_id=%d\n", file_id);
    table->file_id = file_id;
    if (str_set_alloc(table, text->lines_count) != 0) {
        if (reports(flags)) str_ferror("Can't allocate memory for %u entries", text->lines_count);
        return -1;
    }
    // Every line after the header is an entry, entry i on line i + 1.
    const std::uint32_t count = text->lines_count - 1;
    auto make = [&](std::uint32_t i) {
        return entry_from_line(*table, *text, i + 1) == LineEntry::made;
    };
    const std::uint32_t made =
        lexcrib::make_entries_in_parts({table->entries, count}, lexcrib::EntryMaker(make));
    table->entries_count = made;
    for (std::uint32_t line = made + 1; line < text->lines_count; ++line) {
        switch (entry_from_line(*table, *text, line)) {
            case LineEntry::made: table->entries_count = line; break;
            case LineEntry::bad_start:
                if (reports(flags))
                    str_ferror("Can't read line %d of text file", static_cast<int>(line));
                return -1;
            case LineEntry::no_memory:
                if (reports(flags)) {
                    str_ferror("Can't malloc unicode string for entry %d", static_cast<int>(line));
                }
                return -1;
        }
    }
    return 0;
}

namespace {

// The most units of a header line read from a text file taken in windows;
// a longer one has the file loaded whole.
constexpr std::int32_t kMostHeaderUnits = 1 << 16;

// How the load of a text file in windows came out: every entry made, a
// header that gives no identifier (reported), or given up, with nothing
// reported and every slot of the table empty, for the file to be loaded
// whole.
enum class TextInWindows { loaded, bad_header, gave_up };

// The identifier on the header line, [start, end) in bytes of the file
// behind `stream`, which is left at its start again.
std::optional<bool> header_of_file(std::FILE* stream, std::int32_t start, std::int32_t end,
                                   std::int32_t& file_id, std::int16_t flags) {
    const std::int32_t count = (end - start) / 2;
    if (count > kMostHeaderUnits) return std::nullopt;
    std::array<char16_t, kMostHeaderUnits> units;
    auto* bytes = reinterpret_cast<std::uint8_t*>(units.data());
    const auto size = static_cast<std::size_t>(end - start);
    const bool read = lexcrib::seek_input(stream, static_cast<std::uint64_t>(start)) &&
                      lexcrib::read_block(stream, {bytes, size}) == size;
    if (!lexcrib::seek_input(stream, 0) || !read) return std::nullopt;
    return read_header(units.data(), count, file_id, flags);
}

// The line starts of the text file of `units` units behind `stream`, found
// in windows: in parts on threads, or where those cannot be had on this
// thread. Nothing when they cannot be found so.
std::optional<lexcrib::LineStartScan> line_starts_in_windows(std::FILE* stream,
                                                             std::uint32_t units) {
    const std::uint64_t block_len = 2 * std::uint64_t{units};
    for (unsigned parts = lexcrib::scan_parts(block_len);; parts = 1) {
        lexcrib::LineStartScan scan(units, parts);
        if (scan.usable() &&
            lexcrib::scan_in_windows(stream, block_len, parts, lexcrib::WindowScan(scan)) &&
            scan.join())
            return scan;
        if (parts == 1) return std::nullopt;
    }
}

// Loads the text file behind `stream` (at its start) into the cleared
// `table` without holding the file whole: its line starts found a window at
// a time, then its entries made from windows onto it. Only a large file on
// a little-endian machine is taken this way; what cannot be done so is
// given up, to be done the plain way from the start.
TextInWindows open_text_in_windows(STR_File& table, std::FILE* stream, std::int16_t flags) {
    if constexpr (std::endian::native != std::endian::little) return TextInWindows::gave_up;
    const std::int32_t length = file_length_opened(stream);
    if (length < 0) return TextInWindows::gave_up;
    const auto units = static_cast<std::uint32_t>(length / 2);
    const std::int64_t block_len = std::int64_t{units} * 2;
    const std::optional<lexcrib::LineStartScan> scan = line_starts_in_windows(stream, units);
    if (!scan) return TextInWindows::gave_up;
    const std::span<const std::int32_t> starts = scan->byte_starts();
    // A line runs to the next line's start, the last one to the end.
    const auto line_end = [&](std::size_t line) {
        return line + 1 < starts.size() ? std::int64_t{starts[line + 1]} : block_len;
    };
    std::int32_t file_id = 0;
    const std::optional<bool> header =
        header_of_file(stream, starts[0], static_cast<std::int32_t>(line_end(0)), file_id, flags);
    if (!header) return TextInWindows::gave_up;
    if (!*header) return TextInWindows::bad_header;
    const auto lines = static_cast<std::uint32_t>(starts.size());
    if (str_set_alloc(&table, lines) != 0) return TextInWindows::gave_up;
    auto make = [&](std::uint32_t i, std::span<const std::uint8_t> window, std::uint64_t at) {
        // The window holds the whole line: the job gives it up to the next start.
        const std::int64_t start = starts[i + 1];
        const std::int64_t end = line_end(i + 1);
        if (start < static_cast<std::int64_t>(at) || end > static_cast<std::int64_t>(at + window.size()))
            return false;
        // The window's storage comes from mem_resize and starts at a line's
        // start, an even byte: its bytes are the units as they stand.
        const auto* line = reinterpret_cast<const char16_t*>(window.data() + (start - static_cast<std::int64_t>(at)));
        return entry_from_units(table, i, line, static_cast<std::int32_t>((end - start) / 2)) ==
               LineEntry::made;
    };
    const std::uint32_t count = lines - 1;
    const std::uint32_t made = lexcrib::make_entries_from_windows(
        stream, static_cast<std::uint64_t>(block_len), starts.subspan(1), {table.entries, count},
        lexcrib::WindowEntryMaker(make));
    if (made < count) {
        lexcrib::mem_free_each(table.entries, made);
        return TextInWindows::gave_up;
    }
    table.file_id = file_id;
    table.entries_count = count;
    return TextInWindows::loaded;
}

}  // namespace

// A large text file is loaded in windows, which never hold it whole; where
// that cannot be done it is loaded whole, from the start, which reports what
// stands in the way.
STR_File* str_open_unicode(const char* path, std::int16_t flags) {
    TableHolder table(mem_new<STR_File>());
    TextHolder text(mem_new<TXTUNI_File>());
    if (!table || !text) {
        if (reports(flags)) str_error("Cannot allocate memory for structures");
        return nullptr;
    }
    txtuni_clear(text.get());
    str_clear(table.get());
    {
        const FileHolder file = open_reported(path, "rb", flags);
        if (!file) return nullptr;
        if (!shows_progress(flags)) {
            switch (open_text_in_windows(*table, file.get(), flags)) {
                case TextInWindows::loaded: return table.release();
                case TextInWindows::bad_header: return nullptr;
                case TextInWindows::gave_up: break;
            }
        }
        if (txtuni_read(text.get(), file.get(), flags) != 0) return nullptr;
    }
    const std::int16_t status = str_from_txtuni(table.get(), text.get(), flags);
    text.reset();
    return status == 0 ? table.release() : nullptr;
}
