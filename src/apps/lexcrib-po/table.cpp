// SPDX-License-Identifier: MIT
// Loading the string tables of lexcrib-po, and the code page beside them.
#include "apps/lexcrib-po/table.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "apps/lexcrib-po/files.h"
#include "core/strfile.h"
#include "core/strmaker.h"
#include "fast/table_job.h"
#include "fast/threads.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace lexcrib::po_app {

void refuse_if_too_large(Report& report, const std::string& path) {
    std::error_code error;
    const std::u8string name(path.begin(), path.end());  // the tool's names are UTF-8
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(name), error);
    if (!error && size > std::uintmax_t{INT32_MAX})
        file_trouble(report, path, "2 GiB or more; an STR file holds at most 2,147,483,647 bytes");
}

void unless_memory_ran_out() {
    if (errno == ENOMEM) throw std::bad_alloc();
}

MakerHolder new_maker() {
    MakerHolder maker(mem_new<STR_Maker>());
    if (!maker) throw std::bad_alloc();
    strmaker_clear(maker.get());
    return maker;
}

std::string load_code_page(Report& report, STR_Maker* maker, const std::string& str_path) {
    const MemHolder<char> name = code_page_path(str_path.c_str());
    if (!name) throw std::bad_alloc();
    std::string path = name.get();
    load_code_page_file(report, maker, path);
    return path;
}

void load_code_page_file(Report& report, STR_Maker* maker, const std::string& path, const std::string& if_missing) {
    errno = 0;
    switch (read_code_page_file(maker, path.c_str(), 0)) {
        case CodePageRead::loaded: break;
        case CodePageRead::not_opened:
            file_trouble(report, path, std::string("cannot open: ") + errno_text() + if_missing);
        case CodePageRead::not_read:
            unless_memory_ran_out();
            file_trouble(report, path, "not a code page table (MBToUni.dat)");
    }
}

CodePage::CodePage(const STR_Maker* maker, std::string path) : path_(std::move(path)), held_(0x10000, 0) {
    for (std::int32_t i = 0; i < maker->mb2uni_len; ++i) held_[maker->mb2uni[i]] = 1;
}

// ===========================================================================
// Loading
// ===========================================================================

namespace {

// What one part of decoding a table's shown forms keeps apart from the
// others, on cache lines of its own: each part writes to its own for every
// entry.
struct alignas(64) ShownPart {
    std::string text;                 // the decoder's buffer
    std::vector<std::uint32_t> left;  // the entries the shown decoder leaves, ascending
};

// Stores entry i's shown form in arena `arena` of `shown`, or notes i among
// the entries `part` leaves. Throws std::bad_alloc when memory runs out.
void decode_shown(EntryTexts<char>& shown, std::size_t arena, ShownPart& part,
                  const ShownEntryDecoder& decoder, const STR_Maker& maker, std::uint32_t i) {
    if (!decoder.decode(part.text, maker, i)) {
        part.left.push_back(i);
        return;
    }
    // An entry's text ends at its first U+0000, as a terminated string's
    // does: the byte 0 of its shown form, which no other character has.
    shown.set_in(arena, i, std::string_view(part.text).substr(0, part.text.find('\0')));
}

// Decodes the shown forms of a large table's entries on worker threads, a
// range each (the decoder is shared and only read), as far as they come
// through whole. Returns how many did, from the first on, with the ones of
// those the decoder leaves added to `left` in order; 0 when the table is not
// worth threads or they cannot be had. The texts stored past that are
// either dropped or stored again by the caller, who goes on from there.
std::uint32_t decode_shown_in_parts(EntryTexts<char>& shown, const ShownEntryDecoder& decoder,
                                    const STR_Maker& maker, std::vector<std::uint32_t>& left) {
    const std::uint32_t count = maker.offs_count;
    const unsigned threads = table_threads(count);
    if (threads < 2) return 0;
    std::vector<ShownPart> parts(threads);
    shown.split(threads);
    const auto whole = static_cast<std::uint32_t>(
        run_table_job(count, threads, [&](unsigned part, std::uint64_t i) {
            try {
                decode_shown(shown, part, parts[part], decoder, maker, static_cast<std::uint32_t>(i));
                return true;
            } catch (const std::bad_alloc&) {
                return false;
            }
        }));
    if (whole == 0) {
        shown = EntryTexts<char>(count);  // without what the parts that ran stored
        return 0;
    }
    for (const ShownPart& part : parts)
        for (const std::uint32_t i : part.left)
            if (i < whole) left.push_back(i);
    return whole;
}

// Stores the shown form of every entry of `maker` that the shown decoder
// takes into `shown`, and returns the others' numbers in ascending order.
std::vector<std::uint32_t> shown_forms_into(EntryTexts<char>& shown, const STR_Maker& maker) {
    const ShownEntryDecoder decoder(maker);
    std::vector<std::uint32_t> left;
    ShownPart rest;
    for (std::uint32_t i = decode_shown_in_parts(shown, decoder, maker, left); i < maker.offs_count; ++i)
        decode_shown(shown, 0, rest, decoder, maker, i);
    left.insert(left.end(), rest.left.begin(), rest.left.end());
    return left;
}

// Reads the STR file `path` into a new container, with the code page
// beside it.
MakerHolder read_str_file(Report& report, const std::string& path) {
    MakerHolder maker = new_maker();
    {
        FileHolder file = open_file(path.c_str(), "rb");
        if (!file) file_trouble(report, path, std::string("cannot open: ") + errno_text());
        refuse_if_too_large(report, path);
        errno = 0;
        if (strmaker_fread(maker.get(), file.get(), 0) != 0) {
            unless_memory_ran_out();
            file_trouble(report, path, "not a readable STR file");
        }
    }
    (void)load_code_page(report, maker.get(), path);
    return maker;
}

// Gives `table` the entries of `maker`: their shown forms where the shown
// decoder takes them, their escaped text where it does not.
void take_entries(Report& report, Table& table, STR_Maker* maker) {
    table.file_id = maker->file_id;
    table.shown = EntryTexts<char>(maker->offs_count);
    table.escaped = EntryTexts<char16_t>(maker->offs_count);
    table.absent.resize(maker->offs_count);
    table.offsets.assign(maker->offsets, maker->offsets + maker->offs_count);
    for (std::uint32_t i = 0; i < maker->offs_count; ++i) table.absent[i] = maker->offsets[i] < 0;
    // The entries the shown decoder leaves (see strmaker.h) take the long
    // way, in order, which also reports the first faulty one.
    for (const std::uint32_t i : shown_forms_into(table.shown, *maker)) {
        char16_t* text = nullptr;
        errno = 0;
        const std::int32_t status = strmaker_get_unicode_entry(maker, &text, i, 0);
        const MemHolder<char16_t> held(text);
        if (status < 0 || text == nullptr) {
            unless_memory_ran_out();
            file_trouble(report, table.path, "entry " + std::to_string(i) + " cannot be decoded");
        }
        table.escaped.set(i, std::u16string_view(text));  // up to its first 0 unit
    }
}

}  // namespace

Table load_str(Report& report, const std::string& path, MakerHolder* container) {
    Table table;
    table.path = path;
    MakerHolder maker = read_str_file(report, path);
    take_entries(report, table, maker.get());
    if (container != nullptr) *container = std::move(maker);
    return table;
}

Table load_text(Report& report, const std::string& path) {
    if (!exists(path)) file_trouble(report, path, std::string("cannot open: ") + errno_text());
    refuse_if_too_large(report, path);
    errno = 0;
    const TableHolder loaded(str_open_unicode(path.c_str(), 0));
    if (!loaded) {
        unless_memory_ran_out();
        file_trouble(report, path, "not a readable lexcrib text file");
    }
    Table table;
    table.path = path;
    table.from_text = true;
    table.file_id = loaded->file_id;
    std::uint32_t count = loaded->entries_count;
    // The line break that ends the last line reads back as one more, empty
    // entry, which `lexcrib c` leaves out too.
    if (count > 0 && loaded->entries[count - 1][0] == u'\0') --count;
    table.shown = EntryTexts<char>(count);
    table.escaped = EntryTexts<char16_t>(count);
    for (std::uint32_t i = 0; i < count; ++i)
        table.escaped.set(i, std::u16string_view(loaded->entries[i]));
    table.absent.assign(count, false);
    return table;
}

// ===========================================================================
// Texts in diagnostics
// ===========================================================================

namespace {

std::string hex_unit(std::uint32_t value) {
    char buffer[16];
    (void)std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(value));
    return buffer;
}

}  // namespace

std::optional<std::string_view> shown_utf8_made(Report& report, const Table& table, std::size_t i,
                                                std::string& buffer) {
    buffer.clear();
    const std::u16string_view escaped = table.escaped[i];
    const std::size_t bad = append_shown_utf8(buffer, escaped);
    if (bad == kConverted) return buffer;
    report.error(table.path, table.from_text ? text_line(i) : 0,
                 "entry " + std::to_string(i) + " holds the unpaired surrogate " + hex_unit(escaped[bad]) +
                     ", which UTF-8 cannot carry");
    return std::nullopt;
}

std::string describe_char(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return hex_unit(cp);
    std::string text = "'";
    append_code_point(text, cp);
    return text + "' (" + hex_unit(cp) + ")";
}

}  // namespace lexcrib::po_app
