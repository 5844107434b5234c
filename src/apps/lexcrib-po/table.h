// SPDX-License-Identifier: MIT
// table: the string tables lexcrib-po works on, and the code page beside
// them.
//
// A `Table` is an STR file or a lexcrib text file as loaded: its identifier
// and each entry's text, kept in `EntryTexts` arenas. The template of an
// export, an import or a check is always an STR file; a translation may be
// either. A `CodePage` says which characters the code page beside a table
// can store. Every loader reports a file it cannot read through
// file_trouble (the run then ends) and throws std::bad_alloc when memory
// runs out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lexcrib-po/report.h"
#include "core/holders.h"
#include "fast/arena.h"
#include "text/entrytext.h"
#include "text/utf8.h"

namespace lexcrib::po_app {

// Texts for the entries of a table, kept in arenas (a table of a million
// entries takes a few dozen allocations, not a million), each with a 0 unit
// after it so that it can be handed on as a terminated string. An entry may
// have no text, which reads as an empty one.
template <class Char>
class EntryTexts {
public:
    using View = std::basic_string_view<Char>;
    explicit EntryTexts(std::size_t entries = 0) : arenas_(1), texts_(entries) {}

    std::size_t size() const { return texts_.size(); }
    bool has(std::size_t i) const { return texts_[i].data() != nullptr; }
    // Entry i's text; its data() is terminated by a 0 unit.
    View operator[](std::size_t i) const { return has(i) ? texts_[i] : View(kNoText); }
    // Gives entry i the text `text`. An entry set again takes the new text;
    // the earlier one stays in the arena unused.
    void set(std::size_t i, View text) { set_in(0, i, text); }

    // For filling the texts on `parts` threads at once: each part stores into
    // an arena of its own, through set_in(part, ...) from its thread only,
    // and each entry is set by one part. Call before the threads start.
    void split(std::size_t parts) { arenas_.resize(std::max<std::size_t>(parts, 1)); }
    void set_in(std::size_t part, std::size_t i, View text) { texts_[i] = arenas_[part].add(text); }

private:
    static constexpr Char kNoText[1] = {};
    std::vector<StringArena<Char>> arenas_;
    std::vector<View> texts_;  // a null data(): no text
};

// A string table as read from an STR file or a text file. An entry's text
// is held in one of two forms: an STR file's entries mostly in their shown
// form in UTF-8, straight from the decoder (the form PO files carry, and half
// the size), the others and a text file's entries in escaped entry text.
struct Table {
    std::string path;
    std::int32_t file_id = 0;
    EntryTexts<char> shown;             // the shown form in UTF-8, where it is held
    EntryTexts<char16_t> escaped;       // escaped entry text, where the shown form is not held
    std::vector<bool> absent;           // entries without offset (STR files only)
    std::vector<std::int32_t> offsets;  // offsets as read, for the absent ones
    bool from_text = false;

    std::size_t size() const { return escaped.size(); }
    bool has_message(std::size_t i) const { return !shown[i].empty() || !escaped[i].empty(); }
    // Entry i in escaped entry text, made in `buffer` when only its shown
    // form is held.
    std::u16string_view escaped_text(std::size_t i, std::u16string& buffer) const {
        if (!shown.has(i)) return escaped[i];
        buffer.clear();
        append_escaped_utf8(buffer, shown[i]);  // the decoder made it: well-formed
        return buffer;
    }
    std::u16string escaped_text(std::size_t i) const {
        std::u16string buffer;
        return std::u16string(escaped_text(i, buffer));
    }
};

// The table of the STR file `path`, read with the code page beside it; with
// `container`, the container it was read into (that code page loaded) is
// handed over too, for the caller to reuse.
Table load_str(Report& report, const std::string& path, MakerHolder* container = nullptr);
// The table of the lexcrib text file `path`, without the empty entry that
// its last line break reads back as.
Table load_text(Report& report, const std::string& path);

// Ends the run, naming the limit, when the file `path` is 2 GiB or more
// long: no STR file is, nor a text or PO file that could become one.
void refuse_if_too_large(Report& report, const std::string& path);
// After a read of the core that failed and reported nothing, with errno 0
// before it: throws std::bad_alloc when it failed for want of memory, which
// is then what the run says, not that the file is faulty.
void unless_memory_ran_out();

// A new container, cleared, for the caller.
MakerHolder new_maker();
// Loads the code page beside the STR file `str_path` into `maker`; returns
// the code page's name.
std::string load_code_page(Report& report, STR_Maker* maker, const std::string& str_path);
// Loads the code page file `path` into `maker`; a file that cannot be
// opened is reported with `if_missing` added to the system's reason.
void load_code_page_file(Report& report, STR_Maker* maker, const std::string& path,
                         const std::string& if_missing = {});

// Which units a code page holds.
class CodePage {
public:
    // The code page loaded into `maker`, read from the file `path`.
    CodePage(const STR_Maker* maker, std::string path);
    const std::string& path() const { return path_; }

    bool holds(std::u16string_view units) const {
        for (char16_t unit : units)
            if (held_[unit] == 0) return false;
        return true;
    }
    // Whether it holds every character of `shown`, a shown form in
    // well-formed UTF-8, the percent signs and digits of its parameters
    // included: most translations are told so without their UTF-16 form;
    // for the others this says no, and the caller looks closer.
    bool holds_all_of(std::string_view shown) const {
        for (std::size_t pos = 0; pos < shown.size();) {
            const std::size_t length = held_length_at(shown, pos);
            if (length == 0) return false;
            pos += length;
        }
        return true;
    }

private:
    // The length of the character at `pos` of `shown` when the page holds
    // it, else 0.
    std::size_t held_length_at(std::string_view shown, std::size_t pos) const {
        const auto lead = static_cast<unsigned char>(shown[pos]);
        if (lead < 0x80) return held_[lead];
        if (const char32_t two = two_byte_at(shown, pos); two != 0) return held_[two] != 0 ? 2 : 0;
        const Utf8Char ch = utf8_char_at(shown, pos);
        if (ch.length == 0) return 0;
        if (ch.code_point < 0x10000) return held_[ch.code_point] != 0 ? ch.length : 0;
        char16_t pair[2] = {};
        (void)put_code_point(pair, ch.code_point);
        return holds({pair, 2}) ? ch.length : 0;
    }

    std::string path_;
    std::vector<std::uint8_t> held_;  // 1 for a unit it holds: looked up for every character
};

// The line of the text file that holds entry `i`: the header is line 1.
constexpr std::size_t text_line(std::size_t i) { return i + 2; }

// Entry `i`'s shown text as UTF-8, made in `buffer` when the table holds
// only its escaped text. Nothing after reporting an unpaired surrogate,
// which UTF-8 cannot carry, as an error naming the entry.
std::optional<std::string_view> shown_utf8_made(Report& report, const Table& table, std::size_t i,
                                                std::string& buffer);
inline std::optional<std::string_view> shown_utf8(Report& report, const Table& table, std::size_t i,
                                                  std::string& buffer) {
    if (table.shown.has(i)) return table.shown[i];
    return shown_utf8_made(report, table, i, buffer);
}

// A character as diagnostics name it: "'é' (U+00E9)", or only "U+0009" for
// a control character.
std::string describe_char(char32_t cp);

}  // namespace lexcrib::po_app
