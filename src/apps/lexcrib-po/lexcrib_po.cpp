// SPDX-License-Identifier: MIT
// lexcrib-po: string tables to PO files and back, and the checks of a
// translation.
//
// A PO message stands for one entry that is present and not empty: msgctxt
// is the entry's index in decimal, msgid the entry as the game shows it (see
// entrytext.h), and a "#: NAME:INDEX" reference keeps index order under
// `msgcat -F`. Import walks the template table entry by entry and takes a
// message's translation only where it still belongs to that entry's text, so
// the table that comes out always has the template's shape.
#include "apps/lexcrib-po/lexcrib_po.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fast/arena.h"
#include "text/entrytext.h"
#include "platform/atomic_output.h"
#include "fast/early_sync.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "fast/threads.h"
#include "po/pofile.h"
#include "core/strfile.h"
#include "core/strmaker.h"
#include "text/utf8.h"

namespace {

constexpr char kProgram[] = "lexcrib-po";
constexpr char kVersion[] = "0.8.6.6";

enum ExitStatus : int { kDone = 0, kInputErrors = 1, kTrouble = 2 };

// ===========================================================================
// Diagnostics
// ===========================================================================

// Prints diagnostics in the form compilers and msgfmt use and counts them.
// Under --strict a warning is an error.
class Report {
public:
    bool strict = false;

    void error(const std::string& file, std::size_t line, const std::string& text) {
        print(file, line, 0, true, text);
    }
    void warning(const std::string& file, std::size_t line, const std::string& text) {
        print(file, line, 0, false, text);
    }
    void print(const std::string& file, std::size_t line, std::size_t column, bool is_error,
               const std::string& text) {
        is_error = is_error || strict;
        (is_error ? errors_ : warnings_) += 1;
        std::string printed = file;
        if (line != 0) printed += ":" + std::to_string(line);
        if (column != 0) printed += ":" + std::to_string(column);
        // The text up to a 0 byte (a PO string can hold one), as printf would print it.
        printed.append(is_error ? ": error: " : ": warning: ").append(text.c_str()).push_back('\n');
        emit(printed);
    }
    std::size_t errors() const { return errors_; }

    // A report that keeps its lines, counted but not written, until
    // `append_held` adds them to this one: lines found while a file is read
    // can so follow those the reader gives only at its end.
    Report holding() const {
        Report held;
        held.strict = strict;
        held.holding_ = true;
        return held;
    }
    void append_held(Report& held) {
        errors_ += held.errors_;
        warnings_ += held.warnings_;
        emit(held.held_);
        held = holding();
    }

    // The closing line of a run that found errors, in msgfmt's words.
    void summary() const {
        (void)std::fprintf(stderr, "%s: found %zu fatal error%s\n", kProgram, errors_,
                     errors_ == 1 ? "" : "s");
    }

private:
    void emit(const std::string& lines) {
        if (holding_) {
            held_ += lines;
        } else {
            (void)std::fwrite(lines.data(), 1, lines.size(), stderr);
        }
    }

    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
    bool holding_ = false;
    std::string held_;
};

// A file that cannot be read or written; the run ends with status 2.
struct Trouble {};

[[noreturn]] void file_trouble(Report& report, const std::string& file, const std::string& text) {
    report.error(file, 0, text);
    throw Trouble{};
}

// ===========================================================================
// Files
// ===========================================================================

// Hands the whole file to `take` a block at a time, so that a large file is
// never held whole.
void read_in_blocks(Report& report, const std::string& path,
                    const std::function<void(std::string_view)>& take) {
    lexcrib::FileHolder file = lexcrib::open_file(path.c_str(), "rb");
    if (!file) file_trouble(report, path, std::string("cannot open: ") + lexcrib::errno_text());
    std::vector<char> buffer(std::size_t{1} << 16);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0;)
        take(std::string_view(buffer.data(), got));
    if (std::ferror(file.get()) != 0)
        file_trouble(report, path, std::string("cannot read: ") + lexcrib::errno_text());
}

// The one way this program writes a file: `fill` writes the whole contents
// into a temporary file beside the target, which replaces the target only
// when all of it was written; otherwise the target stays as it was.
void write_output(Report& report, const std::string& path,
                  const std::function<bool(std::FILE*)>& fill) {
    lexcrib::AtomicOutput output;
    if (!output.open(path.c_str()))
        file_trouble(report, path, std::string("cannot write: ") + lexcrib::errno_text());
    const bool filled = fill(output.stream());
    if (!filled || !output.commit())
        file_trouble(report, path, std::string("cannot write: ") + lexcrib::errno_text());
}

// An output written a block at a time as it is made, for a file too large to
// hold whole first. The file opens when the first block comes; a failure to
// open or write is kept, and the rest is dropped, until `commit` reports it,
// so that errors in the input found after that still come first (and a run
// with errors in its input never writes its output). Destroyed without a
// commit, it leaves the target as it was.
class StreamedOutput {
public:
    explicit StreamedOutput(std::string path) : path_(std::move(path)) {}

    void write(std::string_view bytes) {
        if (failed_ || bytes.empty()) return;
        if (output_.stream() == nullptr && !output_.open(path_.c_str())) {
            fail();
            return;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), output_.stream()) != bytes.size()) fail();
    }

    // Writes `rest` and replaces the target; a failure of any step is
    // reported as write_output reports it.
    void commit(Report& report, std::string_view rest) {
        write(rest);
        if (!failed_ && output_.stream() == nullptr && !output_.open(path_.c_str())) fail();
        if (!failed_ && !output_.commit()) fail();
        if (failed_) file_trouble(report, path_, "cannot write: " + error_);
    }

private:
    void fail() {
        failed_ = true;
        error_ = lexcrib::errno_text();
        output_ = lexcrib::AtomicOutput{};  // removes the temporary file
    }

    std::string path_;
    lexcrib::AtomicOutput output_;
    bool failed_ = false;
    std::string error_;
};


// The code page file beside an STR file.
std::string code_page_path(const std::string& str_path) {
    const char* name = filename_from_path(str_path.c_str());
    return str_path.substr(0, static_cast<std::size_t>(name - str_path.c_str())) + "MBToUni.dat";
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool exists(const std::string& path) { return static_cast<bool>(lexcrib::open_file(path.c_str(), "rb")); }

struct MakerFree {
    void operator()(STR_Maker* maker) const { strmaker_free(maker); }
};
using MakerHolder = std::unique_ptr<STR_Maker, MakerFree>;

MakerHolder new_maker() {
    MakerHolder maker(lexcrib::mem_new<STR_Maker>());
    if (!maker) throw std::bad_alloc();
    strmaker_clear(maker.get());
    return maker;
}

// Loads the code page beside `str_path` into `maker`.
void load_code_page(Report& report, STR_Maker* maker, const std::string& str_path) {
    const std::string path = code_page_path(str_path);
    lexcrib::FileHolder file = lexcrib::open_file(path.c_str(), "rb");
    if (!file) file_trouble(report, path, std::string("cannot open: ") + lexcrib::errno_text());
    if (str_mb2uni_fread(maker, file.get(), 0) != 0)
        file_trouble(report, path, "not a code page table (MBToUni.dat)");
}

// Which units a code page holds.
class CodePage {
public:
    explicit CodePage(const STR_Maker* maker) : held_(0x10000, 0) {
        for (std::int32_t i = 0; i < maker->mb2uni_len; ++i) held_[maker->mb2uni[i]] = 1;
    }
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
            const auto lead = static_cast<unsigned char>(shown[pos]);
            if (lead < 0x80) {
                if (held_[lead] == 0) return false;
                ++pos;
                continue;
            }
            if (const char32_t two = lexcrib::two_byte_at(shown, pos); two != 0) {
                if (held_[two] == 0) return false;
                pos += 2;
                continue;
            }
            const lexcrib::Utf8Char ch = lexcrib::utf8_char_at(shown, pos);
            if (ch.length == 0) return false;
            if (ch.code_point < 0x10000) {
                if (held_[ch.code_point] == 0) return false;
            } else {
                char16_t pair[2] = {};
                (void)lexcrib::put_code_point(pair, ch.code_point);
                if (!holds({pair, 2})) return false;
            }
            pos += ch.length;
        }
        return true;
    }

private:
    std::vector<std::uint8_t> held_;  // a byte per unit: looked up for every character
};

// ===========================================================================
// String tables
// ===========================================================================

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
    // Gives entry i the text `text` (set each entry once: an earlier text
    // would stay in the arena unused).
    void set(std::size_t i, View text) { set_in(0, i, text); }

    // For filling the texts on `parts` threads at once: each part stores into
    // an arena of its own, through set_in(part, ...) from its thread only,
    // and each entry is set by one part. Call before the threads start.
    void split(std::size_t parts) { arenas_.resize(std::max<std::size_t>(parts, 1)); }
    void set_in(std::size_t part, std::size_t i, View text) { texts_[i] = arenas_[part].add(text); }

private:
    static constexpr Char kNoText[1] = {};
    std::vector<lexcrib::StringArena<Char>> arenas_;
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
        lexcrib::append_escaped_utf8(buffer, shown[i]);  // the decoder made it: well-formed
        return buffer;
    }
    std::u16string escaped_text(std::size_t i) const {
        std::u16string buffer;
        return std::u16string(escaped_text(i, buffer));
    }
};

// Stores the shown form of every entry of `maker` that the shown decoder
// takes into `shown`, and returns the others' numbers in ascending order. A
// large table is decoded on several threads, each a range of entries (the
// decoder is shared and only read). Throws std::bad_alloc when memory runs
// out, as decoding one entry after another would.
std::vector<std::uint32_t> shown_forms_into(EntryTexts<char>& shown, const STR_Maker& maker) {
    const lexcrib::ShownEntryDecoder decoder(maker);
    const std::uint32_t count = maker.offs_count;
    unsigned parts = lexcrib::table_threads(count);
    std::vector<std::vector<std::uint32_t>> left(parts);
    // Not a vector<bool>, whose elements share bytes.
    auto ran_out = std::make_unique<bool[]>(parts);
    shown.split(parts);
    const auto decode_part = [&](unsigned part) {
        try {
            std::string text;
            const std::uint32_t end = lexcrib::part_start(count, part + 1, parts);
            for (std::uint32_t i = lexcrib::part_start(count, part, parts); i < end; ++i) {
                // An entry's text ends at its first U+0000, as a terminated
                // string's does: the byte 0 of its shown form, which no other
                // character has.
                if (decoder.decode(text, maker, i)) {
                    shown.set_in(part, i, std::string_view(text).substr(0, text.find('\0')));
                } else {
                    left[part].push_back(i);
                }
            }
        } catch (const std::bad_alloc&) {
            ran_out[part] = true;
        }
    };
    if (!lexcrib::run_in_parts(parts, decode_part)) {
        // No threads to be had: the whole table on this one, afresh, without
        // what the parts that did run stored.
        parts = 1;
        shown = EntryTexts<char>(shown.size());
        left.assign(1, {});
        ran_out = std::make_unique<bool[]>(1);
        decode_part(0);
    }
    std::vector<std::uint32_t> all_left;
    for (unsigned part = 0; part < parts; ++part) {
        if (ran_out[part]) throw std::bad_alloc();
        all_left.insert(all_left.end(), left[part].begin(), left[part].end());
    }
    return all_left;
}

// The table of an STR file, read with the code page beside it; with
// `container`, the container it was read into (that code page loaded) is
// handed over too, for the caller to reuse.
Table load_str(Report& report, const std::string& path, MakerHolder* container = nullptr) {
    Table table;
    table.path = path;
    MakerHolder maker = new_maker();
    {
        lexcrib::FileHolder file = lexcrib::open_file(path.c_str(), "rb");
        if (!file) file_trouble(report, path, std::string("cannot open: ") + lexcrib::errno_text());
        if (strmaker_fread(maker.get(), file.get(), 0) != 0)
            file_trouble(report, path, "not a readable STR file");
    }
    load_code_page(report, maker.get(), path);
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
        const std::int32_t status = strmaker_get_unicode_entry(maker.get(), &text, i, 0);
        const lexcrib::MemHolder<char16_t> held(text);
        if (status < 0 || text == nullptr)
            file_trouble(report, path, "entry " + std::to_string(i) + " cannot be decoded");
        table.escaped.set(i, std::u16string_view(text));  // up to its first 0 unit
    }
    if (container != nullptr) *container = std::move(maker);
    return table;
}

struct TableClose {
    void operator()(STR_File* table) const { str_close(table, 0); }
};

Table load_text(Report& report, const std::string& path) {
    if (!exists(path)) file_trouble(report, path, std::string("cannot open: ") + lexcrib::errno_text());
    const std::unique_ptr<STR_File, TableClose> loaded(str_open_unicode(path.c_str(), 0));
    if (!loaded) file_trouble(report, path, "not a readable lexcrib text file");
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

// The line of the text file that holds entry `i`: the header is line 1.
std::size_t text_line(std::size_t i) { return i + 2; }

// The parameter numbers of an entry, and whether it is empty: what a shifted
// text file breaks first.
struct Shape {
    bool empty;
    std::vector<std::uint32_t> parameters;
    bool operator==(const Shape&) const = default;
};
Shape shape_of(const Table& table, std::size_t i) {
    return {!table.has_message(i),
            lexcrib::shown_parameters(lexcrib::shown_from_escaped(table.escaped_text(i)))};
}

std::string parameter_list(const std::vector<std::uint32_t>& numbers) {
    if (numbers.empty()) return "no parameters";
    std::string list;
    for (std::uint32_t n : numbers) list += (list.empty() ? "%" : " %") + std::to_string(n);
    return list;
}

// Reports a table whose entry count differs from the template's, at the
// first entry where the two stop lining up.
void report_count_mismatch(Report& report, const Table& translated, const Table& source) {
    std::size_t first = std::min(translated.size(), source.size());
    for (std::size_t i = 0; i < first; ++i) {
        if (shape_of(translated, i) != shape_of(source, i)) {
            first = i;
            break;
        }
    }
    std::string text = std::to_string(translated.size()) + " entries, but " + source.path +
                       " has " + std::to_string(source.size());
    if (first < std::min(translated.size(), source.size())) {
        const Shape theirs = shape_of(source, first);
        const Shape ours = shape_of(translated, first);
        text += "; entry " + std::to_string(first) + " is the first that does not line up (" +
                (ours.empty ? std::string("empty") : parameter_list(ours.parameters)) +
                ", the template's " +
                (theirs.empty ? std::string("empty") : parameter_list(theirs.parameters)) + ")";
    } else {
        text += "; the entries line up up to entry " + std::to_string(first) +
                ", where one table ends";
    }
    report.error(translated.path, translated.from_text ? text_line(first) : 0, text);
}

// ===========================================================================
// Text conversions
// ===========================================================================

std::string hex_unit(std::uint32_t value) {
    char buffer[16];
    (void)std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(value));
    return buffer;
}

// Entry `i`'s shown text as UTF-8: the table's own, or made in `buffer`.
// Nothing after reporting an unpaired surrogate, which UTF-8 cannot carry, as
// an error naming the entry.
std::optional<std::string_view> shown_utf8(Report& report, const Table& table, std::size_t i,
                                           std::string& buffer) {
    if (table.shown.has(i)) return table.shown[i];
    buffer.clear();
    const std::u16string_view escaped = table.escaped[i];
    const std::size_t bad = lexcrib::append_shown_utf8(buffer, escaped);
    if (bad == lexcrib::kConverted) return buffer;
    report.error(table.path, table.from_text ? text_line(i) : 0,
                 "entry " + std::to_string(i) + " holds the unpaired surrogate " +
                     hex_unit(escaped[bad]) + ", which UTF-8 cannot carry");
    return std::nullopt;
}

std::string describe_char(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return hex_unit(cp);
    std::string text = "'";
    lexcrib::append_code_point(text, cp);
    return text + "' (" + hex_unit(cp) + ")";
}

// Warns about every character of a translation that the code page lacks.
void check_characters(Report& report, const std::string& file, std::size_t line, std::size_t entry,
                      std::u16string_view shown, const CodePage& page, const std::string& page_path) {
    // A text whose every unit the page holds has no character to report,
    // whatever its parameters: most translations end here.
    if (page.holds(shown)) return;
    std::vector<char32_t> reported;
    lexcrib::for_each_shown_char(shown, [&](const lexcrib::ShownChar& ch) {
        if (page.holds(ch.units)) return;
        if (std::find(reported.begin(), reported.end(), ch.code_point) != reported.end()) return;
        reported.push_back(ch.code_point);
        report.warning(file, line,
                       "entry " + std::to_string(entry) + ": " + describe_char(ch.code_point) +
                           " is not in the code page " + page_path + "; it would become \"_\"");
    });
}

// Reports parameters that differ between a source and its translation, in
// msgfmt's words for a qt-format string.
void check_parameters(Report& report, const std::string& file, std::size_t line,
                      std::string_view source, std::string_view translation) {
    // Without a "%" neither text has parameters; most texts have none.
    if (source.find(u'%') == source.npos && translation.find(u'%') == translation.npos) return;
    const auto wanted = lexcrib::shown_parameters(source);
    const auto given = lexcrib::shown_parameters(translation);
    for (std::uint32_t n : wanted)
        if (!std::binary_search(given.begin(), given.end(), n))
            report.error(file, line,
                         "a format specification for argument " + std::to_string(n) +
                             " doesn't exist in 'msgstr'");
    for (std::uint32_t n : given)
        if (!std::binary_search(wanted.begin(), wanted.end(), n))
            report.error(file, line,
                         "a format specification for argument " + std::to_string(n) +
                             ", as in 'msgstr', doesn't exist in 'msgid'");
}

// ===========================================================================
// Export
// ===========================================================================

lexcrib::PoMessage header_message(const Table& source, bool with_translation) {
    const char* name = filename_from_path(source.path.c_str());
    std::string project(name);
    if (ends_with(project, ".str")) project.resize(project.size() - 4);
    lexcrib::PoMessage header;
    header.comments.push_back(std::string(with_translation ? "Translation" : "Translation template") +
                              " of the string table " + name + ".");
    header.flags.emplace_back("fuzzy");
    header.msgstr.push_back("Project-Id-Version: " + project +
                            "\n"
                            "PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\n"
                            "Last-Translator: FULL NAME <EMAIL@ADDRESS>\n"
                            "Language-Team: LANGUAGE <LL@li.org>\n"
                            "Language: \n"
                            "MIME-Version: 1.0\n"
                            "Content-Type: text/plain; charset=UTF-8\n"
                            "Content-Transfer-Encoding: 8bit\n"
                            "X-Lexcrib-File-Id: " +
                            std::to_string(source.file_id) +
                            "\n"
                            "X-Lexcrib-Entry-Count: " +
                            std::to_string(source.size()) + "\n");
    return header;
}

// The translation table named by TBASE: TBASE.str or TBASE.txt, or the file
// itself when the name ends in one of these.
Table load_translation(Report& report, const std::string& base) {
    if (ends_with(base, ".str")) return load_str(report, base);
    if (ends_with(base, ".txt")) return load_text(report, base);
    const bool has_str = exists(base + ".str");
    const bool has_txt = exists(base + ".txt");
    if (has_str && has_txt)
        file_trouble(report, base,
                     "both " + base + ".str and " + base + ".txt exist; name one with its extension");
    return has_str ? load_str(report, base + ".str") : load_text(report, base + ".txt");
}

struct Options {
    std::string command;
    std::vector<std::string> operands;
    std::string output;
    std::string translation;
    std::string template_base;
    bool keep_identical = false;
    bool use_fuzzy = false;
    bool strict = false;
};

// What export makes of the entries of a table: each entry's message, in
// order, from the table and its translation. One writer's buffers, refilled
// for every entry, so that a large table is formatted without allocations
// per entry.
class MessageWriter {
public:
    MessageWriter(const Table& source, const std::optional<Table>& translated, const Options& options,
                  const std::string& name)
        : source_(source), translated_(translated), options_(options), name_(name) {
        message_.references.emplace_back();
        message_.msgctxt.emplace();
        message_.msgstr.emplace_back();
    }

    // Appends entry i's message to `po` (after a blank line unless `po` is
    // empty); says in `report` what keeps it out.
    void append(Report& report, std::size_t i, std::string& po) {
        if (!source_.has_message(i)) return;
        const std::optional<std::string_view> msgid = shown_utf8(report, source_, i, shown_buffer_);
        if (msgid) message_.msgid.assign(*msgid);
        std::string& msgstr = message_.msgstr.front();
        msgstr.clear();
        bool has_msgstr = true;
        if (translated_ && translated_->has_message(i)) {
            const std::optional<std::string_view> shown = shown_utf8(report, *translated_, i, shown_buffer_);
            if (shown) msgstr.assign(*shown);
            has_msgstr = shown.has_value();
        }
        if (!msgid || !has_msgstr) return;
        if (msgstr == message_.msgid && !options_.keep_identical) msgstr.clear();
        const std::string index = std::to_string(i);
        message_.references.front().assign(name_).append(":").append(index);
        message_.flags.clear();
        if (!lexcrib::shown_parameters(message_.msgid).empty() &&
            !lexcrib::misleads_qt_format(message_.msgid) && !lexcrib::misleads_qt_format(msgstr))
            message_.flags.emplace_back("qt-format");
        *message_.msgctxt = index;
        lexcrib::append_po(po, message_);
    }

private:
    const Table& source_;
    const std::optional<Table>& translated_;
    const Options& options_;
    const std::string& name_;
    lexcrib::PoMessage message_;
    std::string shown_buffer_;
};

// One block of entries formatted apart: its messages, the diagnostics held
// for them, and what it threw.
struct FormattedBlock {
    std::string po;
    Report report;
    std::exception_ptr failure;
};

int run_export(Report& report, const Options& options) {
    const std::string base = options.operands[0];
    const Table source = load_str(report, base + ".str");
    std::optional<Table> translated;
    if (!options.translation.empty()) {
        translated = load_translation(report, options.translation);
        if (translated->size() != source.size()) {
            report_count_mismatch(report, *translated, source);
            report.summary();
            return kInputErrors;
        }
    }
    const std::string name = filename_from_path(source.path.c_str());
    StreamedOutput output(!options.output.empty() ? options.output
                                                  : base + (translated ? ".po" : ".pot"));
    // The messages go out a block of about this many bytes at a time.
    constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
    std::string po;
    lexcrib::append_po(po, header_message(source, translated.has_value()));
    // Formatting the messages, their line wrapping above all, is most of an
    // export. Blocks of entries are formatted at once, one on each worker
    // thread, and taken in order with their diagnostics; a round of them
    // holds a few megabytes.
    constexpr std::size_t kBlockEntries = std::size_t{1} << 13;
    const auto count = static_cast<std::uint32_t>(source.size());
    const unsigned parts = lexcrib::table_threads(count);
    std::vector<FormattedBlock> blocks(parts);
    std::vector<MessageWriter> writers(parts, MessageWriter(source, translated, options, name));
    for (std::size_t first = 0; first < source.size(); first += parts * kBlockEntries) {
        auto format = [&](unsigned part) {
            FormattedBlock& block = blocks[part];
            block.po.clear();
            block.report = report.holding();
            block.failure = nullptr;
            const std::size_t from = std::min(source.size(), first + part * kBlockEntries);
            const std::size_t to = std::min(source.size(), from + kBlockEntries);
            try {
                for (std::size_t i = from; i < to; ++i) writers[part].append(block.report, i, block.po);
            } catch (...) {
                block.failure = std::current_exception();
            }
        };
        if (!lexcrib::run_in_parts(parts, format)) {
            for (unsigned part = 0; part < parts; ++part) format(part);
        }
        for (FormattedBlock& block : blocks) {
            report.append_held(block.report);
            if (block.failure) std::rethrow_exception(block.failure);
            // Nothing is written once the run has failed: the output would
            // be dropped.
            if (report.errors() > 0 || block.po.empty()) continue;
            po.append("\n").append(block.po);
            if (po.size() >= kWriteBytes) {
                output.write(po);
                po.clear();
            }
        }
    }
    if (report.errors() > 0) {
        report.summary();
        return kInputErrors;
    }
    output.commit(report, po);
    return kDone;
}

// ===========================================================================
// Checking a PO file against its template
// ===========================================================================

struct Counts {
    std::size_t translated = 0;
    std::size_t fuzzy = 0;
    std::size_t untranslated = 0;
};

void print_statistics(const Counts& counts) {
    std::string line = std::to_string(counts.translated) + " translated message" +
                       (counts.translated == 1 ? "" : "s");
    if (counts.fuzzy > 0)
        line += ", " + std::to_string(counts.fuzzy) + " fuzzy translation" +
                (counts.fuzzy == 1 ? "" : "s");
    if (counts.untranslated > 0)
        line += ", " + std::to_string(counts.untranslated) + " untranslated message" +
                (counts.untranslated == 1 ? "" : "s");
    (void)std::fprintf(stderr, "%s.\n", line.c_str());
}

// The index a msgctxt names: decimal digits without a leading zero.
std::optional<std::size_t> entry_index(const std::string& context) {
    if (context.empty() || context.size() > 10 || (context.size() > 1 && context[0] == '0'))
        return std::nullopt;
    std::size_t value = 0;
    for (char c : context) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// Adds entry `i` of the template to `maker` as the template has it: an
// absent one with the offset it was read with, the others encoded from their
// text. False when it could not be encoded.
bool add_template_entry(STR_Maker* maker, const Table& source, std::size_t i) {
    if (source.absent[i]) {
        maker->offsets[maker->offs_count++] = source.offsets[i];
        return true;
    }
    // Template texts are mostly shown forms in UTF-8, which the encoder takes
    // as they are.
    const std::int16_t status = source.shown.has(i)
                                    ? lexcrib::add_shown_entry(maker, source.shown[i])
                                    : strmaker_add_unicode_entry(maker, source.escaped[i].data(), 0);
    return status == 0;
}

// The output table of import, built while the PO file is read: every entry
// of the template in order, each its translation or else the template's
// text. While translations come in the template's order, as export, msgcat
// -F and msgmerge write them, each is encoded where its entry stands and the
// entries before it take the template's text: no translation is kept. One
// for an entry already placed ends that, and so does one the table in the
// making cannot take (it may hold template texts that later translations
// would have made smaller): from then on translations are kept, a shown form
// in UTF-8 each, and finish() builds the table again from them and the
// entries placed before.
class Output {
public:
    Output(const Table& source, MakerHolder maker) : source_(source), maker_(std::move(maker)) {}

    // Entry i's translation. True when it has been encoded and the code page
    // held all of its characters; false when it lacks one, or when the
    // translation is only kept for now.
    bool translate(std::size_t i, std::string_view translation) {
        bool in_code_page = false;
        if (!kept_ && i >= placed_ && prepare() && place_template_entries(i) &&
            lexcrib::add_shown_entry(maker_.get(), translation, &in_code_page) == 0) {
            placed_ = i + 1;
            return in_code_page;
        }
        if (!kept_) kept_.emplace(source_.size());
        kept_->set(i, translation);
        return false;
    }

    // The whole table, or a report of the first entry that could not be
    // encoded.
    MakerHolder finish(Report& report) {
        if (!prepare()) throw std::bad_alloc();
        std::optional<std::size_t> failed;
        if (kept_) {
            failed = build_again();
        } else if (!place_template_entries(source_.size())) {
            failed = placed_;
        }
        if (failed)
            file_trouble(report, source_.path, "entry " + std::to_string(*failed) + " cannot be encoded");
        return std::move(maker_);
    }

private:
    // Gives the table its identifier and room for every offset, once: not
    // before the first entry is placed, so that a PO file whose messages
    // are all refused costs no table.
    bool prepare() {
        if (prepared_) return true;
        maker_->file_id = source_.file_id;
        const std::uint64_t slots = std::uint64_t{source_.size()} + 1;
        prepared_ = slots <= UINT32_MAX &&
                    strmaker_set_offsalloc(maker_.get(), static_cast<std::uint32_t>(slots)) == 0;
        return prepared_;
    }

    // The template's text for the entries from the last one placed to `end`;
    // false, with `placed_` at the entry, when one could not be encoded.
    bool place_template_entries(std::size_t end) {
        for (; placed_ < end; ++placed_) {
            if (!add_template_entry(maker_.get(), source_, placed_)) return false;
        }
        return true;
    }

    // Builds the table again in the same container: the entries placed
    // before translations were kept are taken as they were encoded, the
    // translations kept encoded, the rest placed as usual. Returns the first
    // entry that could not be encoded, if one could not.
    std::optional<std::size_t> build_again() {
        struct Placed {
            std::int32_t offset;  // as placed: negative for an absent entry
            std::size_t start;    // a present one's bytes in `bytes`
            std::size_t size;
        };
        // The entries were placed in order: each ends where the next one
        // present starts, the last at the end of the block.
        std::vector<Placed> placed(placed_);
        std::size_t next_start = maker_->data_len;
        for (std::size_t i = placed_; i-- > 0;) {
            const std::int32_t offset = maker_->offsets[i];
            placed[i] = {offset, 0, 0};
            if (offset < 0) continue;
            placed[i].start = static_cast<std::size_t>(offset);
            placed[i].size = next_start - placed[i].start;
            next_start = placed[i].start;
        }
        const std::vector<std::uint8_t> bytes(maker_->data, maker_->data + maker_->data_len);
        lexcrib::strmaker_empty(maker_.get());
        maker_->file_id = source_.file_id;
        for (std::size_t i = 0; i < source_.size(); ++i) {
            bool added = true;
            if (kept_->has(i)) {
                added = lexcrib::add_shown_entry(maker_.get(), (*kept_)[i]) == 0;
            } else if (i >= placed.size()) {
                added = add_template_entry(maker_.get(), source_, i);
            } else if (source_.absent[i]) {
                maker_->offsets[maker_->offs_count++] = placed[i].offset;
            } else {
                added = strmaker_add_entry(maker_.get(), bytes.data() + placed[i].start,
                                           static_cast<std::int32_t>(placed[i].size)) == 0;
            }
            if (!added) return i;
        }
        return std::nullopt;
    }

    const Table& source_;
    MakerHolder maker_;
    bool prepared_ = false;
    std::size_t placed_ = 0;                // the entries in the table so far
    std::optional<EntryTexts<char>> kept_;  // translations, once they are kept
};

// What a PO file gives the entries of the template: which have a translation
// (import hands each to its output as it comes), and the counts.
struct Plan {
    std::vector<bool> translated;
    Counts counts;
};

// Checks the messages of a PO file one by one, as the reader hands them over,
// against the template, marks their translations in the plan and hands them
// to the output (import only).
class MessageCheck {
public:
    MessageCheck(Report& report, const std::string& po_path, const Table& source,
                 const CodePage& page, const std::string& page_path, bool use_fuzzy, Plan& plan,
                 Output* output)
        : report_(report), po_path_(po_path), source_(source), page_(page), page_path_(page_path),
          use_fuzzy_(use_fuzzy), plan_(plan), output_(output), seen_at_(source.size(), 0),
          fuzzy_(source.size(), false) {}

    // Returns the template's text when it is the message's msgid and stays
    // where it is as long as the template does, for the reader to keep
    // instead of a copy.
    std::optional<std::string_view> check(const lexcrib::PoMessage& message) {
        if (message.obsolete || message.is_header()) return std::nullopt;
        if (!message.msgctxt) {
            report_.error(po_path_, message.line,
                          "message without msgctxt; each message names its entry's index there");
            return std::nullopt;
        }
        const std::optional<std::size_t> index = entry_index(*message.msgctxt);
        if (!index || *index >= source_.size()) {
            report_.error(po_path_, message.line,
                          "msgctxt \"" + *message.msgctxt + "\" is not an entry index of " +
                              source_.path + " (0 to " + std::to_string(source_.size()) + " - 1)");
            return std::nullopt;
        }
        const std::size_t i = *index;
        if (!source_.has_message(i)) {
            report_.error(po_path_, message.line,
                          "msgctxt \"" + *message.msgctxt + "\" names entry " + std::to_string(i) +
                              ", which is empty in " + source_.path);
            return std::nullopt;
        }
        if (seen_at_[i] != 0) {
            report_.error(po_path_, message.line,
                          "msgctxt \"" + *message.msgctxt + "\" appears twice (first on line " +
                              std::to_string(seen_at_[i]) + ")");
            return std::nullopt;
        }
        seen_at_[i] = message.line;
        if (message.msgid_plural) {
            report_.error(po_path_, message.line,
                          "plural forms (msgid_plural) cannot be stored: a string table entry has "
                          "one form");
            return std::nullopt;
        }
        const std::optional<std::string_view> msgid = shown_utf8(report_, source_, i, msgid_);
        if (!msgid) return std::nullopt;
        if (message.msgid != *msgid) {
            report_.warning(po_path_, message.line,
                            "msgid no longer matches entry " + std::to_string(i) + " of " +
                                source_.path +
                                " (its source changed since the translation); the template's "
                                "text is used");
            return std::nullopt;
        }
        const std::optional<std::string_view> lent =
            source_.shown.has(i) ? msgid : std::optional<std::string_view>();
        const std::string& msgstr = message.translation();
        if (msgstr.empty()) return lent;
        if (message.fuzzy() && !use_fuzzy_) {
            fuzzy_[i] = true;
            return lent;
        }
        check_parameters(report_, po_path_, message.msgstr_line, message.msgid, msgstr);
        plan_.translated[i] = true;
        // Most translations use only characters of the code page: the
        // encoder tells so as it goes, or else their UTF-8 does; the others
        // are looked at one by one.
        const bool in_code_page = output_ != nullptr && output_->translate(i, msgstr);
        // A string whose escapes make bytes that are not UTF-8 is an error
        // of the file, reported once it is read: what is found in it here
        // is never printed.
        if (!in_code_page && !page_.holds_all_of(msgstr)) {
            translation_.clear();
            lexcrib::append_utf16(translation_, msgstr);
            check_characters(report_, po_path_, message.msgstr_line, i, translation_, page_,
                             page_path_);
        }
        return lent;
    }

    // Counts the entries with messages by what the PO file gave them.
    void count() const {
        for (std::size_t i = 0; i < source_.size(); ++i) {
            if (!source_.has_message(i)) continue;
            if (plan_.translated[i]) {
                ++plan_.counts.translated;
            } else if (fuzzy_[i]) {
                ++plan_.counts.fuzzy;
            } else {
                ++plan_.counts.untranslated;
            }
        }
    }

private:
    Report& report_;
    const std::string& po_path_;
    const Table& source_;
    const CodePage& page_;
    const std::string& page_path_;
    bool use_fuzzy_;
    Plan& plan_;
    Output* output_;  // null: the translations are only checked
    std::vector<std::size_t> seen_at_;  // the line of each entry's message; 0: none yet
    std::vector<bool> fuzzy_;           // entries whose message is a fuzzy translation
    // Buffers kept from message to message.
    std::string msgid_;
    std::u16string translation_;
};

// `output` (null for check) takes the translations.
Plan check_po(Report& report, const std::string& po_path, const Table& source, const CodePage& page,
              const std::string& page_path, bool use_fuzzy, Output* output) {
    Plan plan{std::vector<bool>(source.size(), false), {}};
    // The reader's own diagnostics come first, and it has some only at the
    // end of the file: what the messages show is held until then.
    Report held = report.holding();
    MessageCheck check(held, po_path, source, page, page_path, use_fuzzy, plan, output);
    // The check needs the strings and the flags only, and lends the reader
    // the template's texts for the msgids that match them.
    lexcrib::PoReader reader(
        [&](const lexcrib::PoMessage& message) {
            if (const std::optional<std::string_view> same = check.check(message))
                reader.lend_msgid(*same);
        },
        lexcrib::PoComments::flags_only, lexcrib::PoHandOver::looks_only);
    read_in_blocks(report, po_path, [&](std::string_view block) { reader.read(block); });
    const std::vector<lexcrib::PoDiagnostic> diagnostics = reader.finish();
    for (const lexcrib::PoDiagnostic& d : diagnostics)
        report.print(po_path, d.line, d.column, d.error, d.text);
    report.append_held(held);
    check.count();
    return plan;
}

// ===========================================================================
// Import
// ===========================================================================

int run_import(Report& report, const Options& options) {
    const std::string po_path = options.operands[0];
    const std::string out_path = options.operands[1] + ".str";
    // The output is built in the container the template was read into, once
    // its texts are taken: it takes over the memory the template was read
    // into, instead of fresh memory of its own.
    MakerHolder maker;
    const Table source = load_str(report, options.template_base + ".str", &maker);
    lexcrib::strmaker_empty(maker.get());
    load_code_page(report, maker.get(), out_path);
    const CodePage page(maker.get());
    Output output(source, std::move(maker));
    const Plan plan =
        check_po(report, po_path, source, page, code_page_path(out_path), options.use_fuzzy, &output);
    if (report.errors() > 0) {
        report.summary();
        return kInputErrors;
    }
    maker = output.finish(report);
    write_output(report, out_path,
                 [&](std::FILE* stream) { return strmaker_fwrite(maker.get(), stream, 0) == 0; });
    print_statistics(plan.counts);
    return kDone;
}

// ===========================================================================
// Checking a text file edited by hand
// ===========================================================================

void check_text_entry(Report& report, const Table& translated, const Table& source, std::size_t i,
                      const CodePage& page, const std::string& page_path) {
    const std::string& file = translated.path;
    const std::size_t line = text_line(i);
    const std::u16string_view escaped = translated.escaped[i];
    const std::u16string shown = lexcrib::shown_from_escaped(escaped);
    const std::u16string source_shown = lexcrib::shown_from_escaped(source.escaped_text(i));
    const auto wanted = lexcrib::shown_parameters(source_shown);
    bool bare_percent = false;
    for (const lexcrib::EscapeFault& fault : lexcrib::escape_faults(escaped)) {
        if (fault.kind == lexcrib::EscapeFault::meaningless_backslash) {
            const bool at_end = fault.unit + 1 >= escaped.size();
            report.warning(file, line,
                           "entry " + std::to_string(i) + ": a backslash before " +
                               (at_end ? std::string("the end of the entry")
                                       : describe_char(escaped[fault.unit + 1])) +
                               " has no meaning; it would become \"_\" (write \\\\\\\\ for a "
                               "backslash)");
        } else {
            bare_percent = true;
        }
    }
    if (bare_percent && !std::binary_search(wanted.begin(), wanted.end(), 1u)) {
        report.error(file, line,
                     "entry " + std::to_string(i) +
                         ": a \"%\" that no digit follows starts parameter %1, which the source "
                         "does not have (write %% for a percent sign)");
    }
    const auto given = lexcrib::shown_parameters(shown);
    for (std::uint32_t n : wanted)
        if (!std::binary_search(given.begin(), given.end(), n))
            report.error(file, line,
                         "entry " + std::to_string(i) + ": parameter %" + std::to_string(n) +
                             " of the source is missing");
    for (std::uint32_t n : given) {
        if (std::binary_search(wanted.begin(), wanted.end(), n) || (n == 1 && bare_percent)) continue;
        report.error(file, line,
                     "entry " + std::to_string(i) + ": a \"%\" starts parameter %" + std::to_string(n) +
                         ", which the source does not have");
    }
    check_characters(report, file, line, i, shown, page, page_path);
}

int run_check_text(Report& report, const Table& source, const std::string& path) {
    const Table translated = load_text(report, path);
    if (translated.size() != source.size()) {
        report_count_mismatch(report, translated, source);
    } else {
        MakerHolder maker = new_maker();
        load_code_page(report, maker.get(), source.path);
        const CodePage page(maker.get());
        for (std::size_t i = 0; i < source.size(); ++i)
            check_text_entry(report, translated, source, i, page, code_page_path(source.path));
    }
    if (report.errors() > 0) {
        report.summary();
        return kInputErrors;
    }
    return kDone;
}

int run_check(Report& report, const Options& options) {
    const Table source = load_str(report, options.template_base + ".str");
    const std::string& target = options.operands[0];
    if (!ends_with(target, ".po")) {
        return run_check_text(report, source, ends_with(target, ".txt") ? target : target + ".txt");
    }
    MakerHolder maker = new_maker();
    load_code_page(report, maker.get(), source.path);
    const CodePage page(maker.get());
    const Plan plan =
        check_po(report, target, source, page, code_page_path(source.path), options.use_fuzzy, nullptr);
    if (report.errors() > 0) {
        report.summary();
        return kInputErrors;
    }
    print_statistics(plan.counts);
    return kDone;
}

// ===========================================================================
// Command line
// ===========================================================================

constexpr char kHelp[] =
    "Usage: lexcrib-po COMMAND [OPTION]... ARGUMENT...\n"
    "Bring Gravemoor string tables (STR files) to the gettext PO tools and back.\n"
    "BASE is a path without extension; the code page is the MBToUni.dat beside\n"
    "the STR file concerned.\n"
    "\n"
    "Commands:\n"
    "  export BASE            write the PO template BASE.pot from BASE.str\n"
    "      -o, --output=FILE        write FILE instead\n"
    "      --translation=TBASE      fill msgstr from TBASE.str or TBASE.txt, a table\n"
    "                               of the same shape (writes BASE.po)\n"
    "      --keep-identical         keep translations equal to their source\n"
    "  import -t TEMPLATE FILE.po OUTBASE\n"
    "                         write OUTBASE.str: TEMPLATE.str with the translations\n"
    "                         of FILE.po, encoded with the MBToUni.dat beside OUTBASE\n"
    "  check -t TEMPLATE FILE.po\n"
    "  check -t TEMPLATE TRANSLATED\n"
    "                         run the checks of import on FILE.po, or check the\n"
    "                         lexcrib text file TRANSLATED.txt; write nothing\n"
    "\n"
    "Options of import and check:\n"
    "  -t, --template=TEMPLATE  the template table TEMPLATE.str\n"
    "      --use-fuzzy          use fuzzy translations too\n"
    "      --strict             treat warnings as errors\n"
    "\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the input has errors (nothing written), 2 wrong usage\n"
    "or a file that cannot be read or written.\n";

struct Usage {
    std::string text;
};

[[noreturn]] void usage_error(const std::string& text) { throw Usage{text}; }

Options parse(int argc, char** argv, bool& help, bool& version) {
    Options options;
    bool only_operands = false;
    struct Valued {
        const char* short_name;
        const char* long_name;
        std::string Options::*field;
    };
    const Valued valued[] = {{"-o", "--output", &Options::output},
                             {"-t", "--template", &Options::template_base},
                             {nullptr, "--translation", &Options::translation}};
    struct Switch {
        const char* long_name;
        bool Options::*field;
    };
    const Switch switches[] = {{"--keep-identical", &Options::keep_identical},
                               {"--use-fuzzy", &Options::use_fuzzy},
                               {"--strict", &Options::strict}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            if (options.command.empty())
                options.command = arg;
            else
                options.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            help = true;
            continue;
        }
        if (arg == "-V" || arg == "--version") {
            version = true;
            continue;
        }
        bool known = false;
        for (const Switch& s : switches) {
            if (arg == s.long_name) {
                options.*s.field = true;
                known = true;
            }
        }
        for (const Valued& v : valued) {
            const std::string long_eq = std::string(v.long_name) + "=";
            if (arg.rfind(long_eq, 0) == 0) {
                options.*v.field = arg.substr(long_eq.size());
            } else if (arg == v.long_name || (v.short_name != nullptr && arg == v.short_name)) {
                if (i + 1 >= argc) usage_error("option '" + arg + "' requires an argument");
                options.*v.field = argv[++i];
            } else if (v.short_name != nullptr && arg.rfind(v.short_name, 0) == 0) {
                options.*v.field = arg.substr(2);
            } else {
                continue;
            }
            known = true;
            break;
        }
        if (!known) usage_error("unrecognized option '" + arg + "'");
    }
    return options;
}

// Checks that the command has its operands and only the options it takes.
void validate(const Options& options) {
    const std::string& c = options.command;
    const auto want_operands = [&](std::size_t n, const char* what) {
        if (options.operands.size() != n)
            usage_error(c + " takes " + what + (options.operands.size() < n ? "; missing operand"
                                                                              : "; extra operand"));
    };
    if (c == "export") {
        want_operands(1, "BASE");
        if (!options.template_base.empty() || options.use_fuzzy || options.strict)
            usage_error("export takes neither --template, --use-fuzzy nor --strict");
        return;
    }
    if (c == "import" || c == "check") {
        want_operands(c == "import" ? 2 : 1, c == "import" ? "FILE.po OUTBASE" : "FILE.po or TRANSLATED");
        if (options.template_base.empty()) usage_error(c + " needs the template: -t TEMPLATE");
        if (!options.output.empty() || !options.translation.empty() || options.keep_identical)
            usage_error(c + " takes neither --output, --translation nor --keep-identical");
        return;
    }
    if (c.empty()) usage_error("missing command");
    usage_error("unknown command '" + c + "'");
}

}  // namespace

int lexcrib_po_main(int argc, char** argv) {
    Report report;
    try {
        bool help = false;
        bool version = false;
        const Options options = parse(argc, argv, help, version);
        if (help) {
            (void)std::fputs(kHelp, stdout);
            return kDone;
        }
        if (version) {
            std::printf("%s %s\n", kProgram, kVersion);
            return kDone;
        }
        validate(options);
        report.strict = options.strict;
        if (options.command == "export") return run_export(report, options);
        if (options.command == "import") return run_import(report, options);
        return run_check(report, options);
    } catch (const Usage& usage) {
        (void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     usage.text.c_str(), kProgram);
        return kTrouble;
    } catch (const Trouble&) {
        return kTrouble;
    } catch (const std::bad_alloc&) {
        (void)std::fprintf(stderr, "%s: error: out of memory\n", kProgram);
        return kTrouble;
    }
}

#if !defined(LEXCRIB_NO_MAIN)
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    return lexcrib::run_with_utf8_arguments(argc, argv, lexcrib_po_main);
}
#else
int main(int argc, char** argv) {
    lexcrib::set_up_fast_paths();
    return lexcrib_po_main(argc, argv);
}
#endif
#endif
