// SPDX-License-Identifier: MIT
// The checks of a lexcrib text file edited by hand.
#include "apps/lexcrib-po/text_check.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "apps/lexcrib-po/line_up.h"
#include "apps/lexcrib-po/po_check.h"
#include "core/holders.h"
#include "core/unitext.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "text/entrytext.h"
#include "text/escapes.h"
#include "text/utf8.h"

namespace lexcrib::po_app {

// ===========================================================================
// The encoding
// ===========================================================================

namespace {

// What a text editor may have saved the file as.
enum class Encoding { utf16le, utf16be, utf8_bom, utf8, eight_bit, unknown };

// Whether the bytes up to the first line break could be the header line of
// a text file saved with one byte a character: the identifier, and the
// separators the reader skips.
bool header_in_bytes(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') return true;
        if (std::string_view("0123456789-\t ,.").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The encoding the first bytes of a file show. The header line is ASCII
// digits, so that UTF-16 shows a 0 byte beside each of them, and a file
// with one byte a character shows none.
Encoding encoding_of(std::string_view start, bool whole_file) {
    if (start.starts_with("\xFF\xFE")) return Encoding::utf16le;
    if (start.starts_with("\xFE\xFF")) return Encoding::utf16be;
    if (start.starts_with("\xEF\xBB\xBF")) return Encoding::utf8_bom;
    if (start.size() < 2) return Encoding::unknown;
    if (start[0] != '\0' && start[1] == '\0') return Encoding::utf16le;
    if (start[0] == '\0' && start[1] != '\0') return Encoding::utf16be;
    if (start[0] == '\0' || !header_in_bytes(start)) return Encoding::unknown;
    // A block that ends inside a character is well-formed up to there.
    const std::size_t bad = first_invalid_utf8(start);
    const bool utf8 = bad == kConverted || (!whole_file && bad + 4 > start.size());
    return utf8 ? Encoding::utf8 : Encoding::eight_bit;
}

const char* encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::utf16be: return "saved as UTF-16 BE";
        case Encoding::utf8_bom: return "saved as UTF-8 with a byte order mark";
        case Encoding::utf8: return "saved as UTF-8";
        case Encoding::eight_bit: return "saved in an 8-bit code page (\"ANSI\")";
        case Encoding::utf16le:
        case Encoding::unknown: break;
    }
    return nullptr;
}

}  // namespace

bool check_text_encoding(Report& report, const std::string& path) {
    const FileHolder file = open_file(path.c_str(), "rb");
    if (!file) return true;  // the reader reports it
    std::string start(std::size_t{1} << 16, '\0');
    start.resize(std::fread(start.data(), 1, start.size(), file.get()));
    const bool whole_file = std::feof(file.get()) != 0;
    const char* name = encoding_name(encoding_of(start, whole_file));
    if (name == nullptr) return true;
    report.error(path, 1,
                 std::string(name) + ", which lexcrib cannot read; save it as UTF-16 LE (\"Unicode\" in Notepad)");
    return false;
}

// ===========================================================================
// The file escapes
// ===========================================================================

namespace {

// A backslash of the text file that does not do what its typist meant.
struct FileEscapeSlip {
    std::size_t unit;  // its place in the line
    enum Kind {
        dropped,      // before a unit that is no escape letter: only that unit is kept
        takes_break,  // before the line's break, whose first unit joins the entry
        file_end,     // the very last unit of the file: dropped
    } kind;
};

// The slips in `line`, a line of the text file with its break, read as the
// text file's reader reads it (escapes.h, kFileEscapes).
std::vector<FileEscapeSlip> file_escape_slips(std::u16string_view line) {
    std::vector<FileEscapeSlip> slips;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char16_t unit = line[i];
        if (unit == u'\r' || unit == u'\n') break;
        if (unit != escapes::kBackslash) continue;
        if (i + 1 == line.size()) {
            slips.push_back({i, FileEscapeSlip::file_end});
            break;
        }
        const char16_t next = line[++i];
        if (next == u'\r' || next == u'\n') {
            slips.push_back({i - 1, FileEscapeSlip::takes_break});
            break;
        }
        if (escapes::character_of(escapes::kFileEscapes, next) == 0)
            slips.push_back({i - 1, FileEscapeSlip::dropped});
    }
    return slips;
}

// `units` in UTF-8, an unpaired surrogate as U+FFFD, for a diagnostic.
std::string quoted(std::u16string_view units) {
    std::string out = "\"";
    for (std::size_t bad; (bad = append_utf8(out, units)) != kConverted; units.remove_prefix(bad + 1))
        out += "\xEF\xBF\xBD";
    return out + "\"";
}

// The most units a quote shows on either side of a slip.
constexpr std::size_t kQuoteSide = 24;

// The word of `line` around the slip at `at` (up to the spaces beside it,
// at most kQuoteSide units on either side), as typed and as the game gets
// it with every dropped backslash in it gone. Returns where the word ends,
// the part the quote leaves out included.
std::size_t describe_word(std::u16string_view line, std::size_t at, const std::vector<FileEscapeSlip>& slips,
                          std::string& typed, std::string& shown) {
    const std::size_t content = std::min(line.find_first_of(u"\r\n"), line.size());
    std::size_t start = line.find_last_of(u' ', at);
    start = start == line.npos ? 0 : start + 1;
    const std::size_t word_end = std::min(line.find(u' ', at + 2), content);
    std::size_t end = word_end;
    const bool cut_start = at - start > kQuoteSide;
    const bool cut_end = end - at > kQuoteSide + 2;
    if (cut_start) start = at - kQuoteSide;
    if (cut_end) end = at + kQuoteSide + 2;
    constexpr std::u16string_view kEllipsis = u"\u2026";
    std::u16string as_typed(cut_start ? kEllipsis : u"");
    std::u16string as_shown = as_typed;
    for (std::size_t i = start; i < end; ++i) {
        as_typed += line[i];
        const bool dropped = std::any_of(slips.begin(), slips.end(), [&](const FileEscapeSlip& slip) {
            return slip.unit == i && slip.kind == FileEscapeSlip::dropped;
        });
        if (!dropped) as_shown += line[i];
    }
    if (cut_end) {
        as_typed += kEllipsis;
        as_shown += kEllipsis;
    }
    typed = quoted(as_typed);
    shown = quoted(as_shown);
    return word_end;
}

// Reports the slips of the file escapes in `line`, entry i's.
void check_file_escapes(Report& report, const std::string& file, std::size_t i, std::u16string_view line) {
    const std::vector<FileEscapeSlip> slips = file_escape_slips(line);
    const std::string entry = "entry " + std::to_string(i) + ": ";
    std::size_t word_end = 0;  // the slips of a word are told in one report
    for (const FileEscapeSlip& slip : slips) {
        switch (slip.kind) {
            case FileEscapeSlip::dropped: {
                if (slip.unit < word_end) break;
                std::string typed;
                std::string shown;
                word_end = describe_word(line, slip.unit, slips, typed, shown);
                std::string text = entry;
                text.append("the game shows ").append(typed).append(" as ").append(shown);
                text.append(": a single backslash before ").append(describe_char(line[slip.unit + 1]));
                report.warning(file, text_line(i), text.append(R"( is dropped; write \\\\ for a backslash)"));
                break;
            }
            case FileEscapeSlip::takes_break:
                report.warning(file, text_line(i),
                               entry + "a backslash at the end of the line puts " +
                                   (line[slip.unit + 1] == u'\r' ? "a carriage return (U+000D)" : "a line break") +
                                   " at the end of the entry, which the game shows; delete it, or write \\\\\\\\ "
                                   "for a backslash");
                break;
            case FileEscapeSlip::file_end:
                report.warning(file, text_line(i),
                               entry + "the backslash at the end of the file is dropped; write \\\\\\\\ for a "
                                       "backslash");
                break;
        }
    }
}

// The text file's lines as they stand, breaks and escapes and all: line i
// runs from its start up to the next one's.
class RawLines {
public:
    RawLines(Report& report, const std::string& path) : text_(mem_new<TXTUNI_File>()) {
        if (!text_) throw std::bad_alloc();
        txtuni_clear(text_.get());
        const FileHolder file = open_file(path.c_str(), "rb");
        if (!file) file_trouble(report, path, std::string("cannot open: ") + errno_text());
        if (txtuni_read(text_.get(), file.get(), 0) != 0) file_trouble(report, path, "not a readable lexcrib text file");
    }

    std::size_t size() const { return text_->lines_count; }
    std::u16string_view operator[](std::size_t line) const {
        const auto start = static_cast<std::size_t>(std::max(text_->line_offs[line], std::int32_t{0}));
        const std::size_t end = line + 1 < text_->lines_count
                                    ? static_cast<std::size_t>(std::max(text_->line_offs[line + 1], std::int32_t{0}))
                                    : static_cast<std::size_t>(text_->data_len);
        return {text_->data + start, std::max(start, end) - start};
    }

private:
    TextHolder text_;
};

}  // namespace

// ===========================================================================
// The entries
// ===========================================================================

namespace {

// Reports what the entry escapes of entry i, `escaped`, do that its
// translator would not mean: a backslash before a unit it does not escape,
// at `line` of `file`. Returns whether a "%" that no digit follows was found.
bool check_escapes(Report& report, const std::string& file, std::size_t line, std::size_t i,
                   std::u16string_view escaped) {
    bool bare_percent = false;
    for (const EscapeFault& fault : escape_faults(escaped)) {
        if (fault.kind != EscapeFault::meaningless_backslash) {
            bare_percent = true;
            continue;
        }
        const bool at_end = fault.unit + 1 >= escaped.size();
        report.warning(file, line,
                       "entry " + std::to_string(i) + ": a backslash before " +
                           (at_end ? std::string("the end of the entry") : describe_char(escaped[fault.unit + 1])) +
                           R"msg( has no meaning; it would become "_" (write \\\\ for a backslash))msg");
    }
    return bare_percent;
}

// Reports the parameters of entry i that its translation `shown` lacks or
// adds to those of the source, `wanted`, and a "%" that no digit follows.
void check_text_parameters(Report& report, const std::string& file, std::size_t line, std::size_t i,
                           const std::vector<std::uint32_t>& wanted, std::u16string_view shown,
                           bool bare_percent) {
    const std::string entry = "entry " + std::to_string(i) + ": ";
    if (bare_percent) {
        if (std::binary_search(wanted.begin(), wanted.end(), 1u)) {
            report.warning(file, line,
                           entry + "a \"%\" that no digit follows starts parameter %1: the game shows the "
                                   "parameter's value there, not a percent sign (write %% for a percent sign)");
        } else {
            report.error(file, line,
                         entry + "a \"%\" that no digit follows starts parameter %1, which the source does not "
                                 "have (write %% for a percent sign)");
        }
    }
    const auto given = shown_parameters(shown);
    for (std::uint32_t n : wanted)
        if (!std::binary_search(given.begin(), given.end(), n))
            report.error(file, line, entry + "parameter %" + std::to_string(n) + " of the source is missing");
    for (std::uint32_t n : given) {
        if (std::binary_search(wanted.begin(), wanted.end(), n) || (n == 1 && bare_percent)) continue;
        report.error(file, line,
                     entry + "a \"%\" starts parameter %" + std::to_string(n) + ", which the source does not have");
    }
}

void check_text_entry(Report& report, const Table& translated, const Table& source, std::size_t i,
                      std::u16string_view line, const CodePage& page) {
    const std::string& file = translated.path;
    const std::size_t line_no = text_line(i);
    const std::u16string_view escaped = translated.escaped[i];
    const std::u16string shown = shown_from_escaped(escaped);
    const auto wanted = shown_parameters(shown_from_escaped(source.escaped_text(i)));
    check_file_escapes(report, file, i, line);
    const bool bare_percent = check_escapes(report, file, line_no, i, escaped);
    check_text_parameters(report, file, line_no, i, wanted, shown, bare_percent);
    check_characters(report, file, line_no, i, shown, page);
}

}  // namespace

int run_check_text(Report& report, const Table& source, const std::string& path, const CodePage& page) {
    if (!check_text_encoding(report, path)) return report.end_with_errors();
    const Table translated = load_text(report, path);
    if (translated.size() != source.size()) {
        report_count_mismatch(report, translated, source);
    } else {
        const RawLines lines(report, path);
        for (std::size_t i = 0; i < source.size(); ++i)
            check_text_entry(report, translated, source, i, lines[i + 1], page);
    }
    if (report.errors() > 0) return report.end_with_errors();
    return kDone;
}

}  // namespace lexcrib::po_app
