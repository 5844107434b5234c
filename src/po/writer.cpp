// SPDX-License-Identifier: MIT
// The PO writer: messages in the layout gettext's own tools write, strings
// escaped and wrapped at the page width where gettext wraps them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "po/flags.h"
#include "po/linebreak.h"
#include "po/pofile.h"
#include "text/utf8.h"
#include "text/wordscan.h"

namespace lexcrib {

namespace {

using linebreak::BreakRules;
using linebreak::class_of;
using linebreak::columns_of;
using linebreak::Opportunities;
using linebreak::wrap_lines;

constexpr int kPageWidth = 79;

// The escape letter of each byte that PO strings escape, 0 for the others:
// a table, since the writer looks up every byte it writes.
constexpr std::array<char, 256> escape_letters() {
    std::array<char, 256> letters{};
    letters['\a'] = 'a';
    letters['\b'] = 'b';
    letters['\f'] = 'f';
    letters['\n'] = 'n';
    letters['\r'] = 'r';
    letters['\t'] = 't';
    letters['\v'] = 'v';
    letters['\\'] = '\\';
    letters['"'] = '"';
    return letters;
}
constexpr std::array<char, 256> kEscapeLetters = escape_letters();

char escape_letter(char c) { return kEscapeLetters[static_cast<unsigned char>(c)]; }

// The character at `pos` of a valid UTF-8 string and its length in bytes;
// ASCII and the two-byte characters (every letter of the European alphabets)
// without a call.
inline Utf8Char character_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[pos + 1]);
        if ((next & 0xC0) == 0x80) return {(char32_t{lead} & 0x1F) << 6 | (char32_t{next} & 0x3F), 2};
    }
    const Utf8Char ch = utf8_char_at(text, pos);
    return ch.length != 0 ? ch : Utf8Char{0xFFFD, 1};  // not reached: strings are valid UTF-8
}

// Finds the opportunities of `piece`, as it is written between quotes, into
// `found`: an escape is two characters, the backslash and its letter, and a
// line never ends inside one, nor just before the line feed that ends a
// piece.
void find_opportunities(std::string_view piece, Opportunities& found) {
    found.start(2 * piece.size());
    BreakRules rules;
    for (std::size_t pos = 0; pos < piece.size();) {
        const auto byte = static_cast<unsigned char>(piece[pos]);
        const char letter = escape_letter(piece[pos]);
        if (letter != 0) {
            const bool ends_piece = byte == '\n' && pos + 1 == piece.size();
            found.take(class_of(U'\\'), pos, ends_piece, rules);
            found.take(class_of(static_cast<unsigned char>(letter)), pos, true, rules);
            ++pos;
        } else if (byte < 0x80) {
            found.take(class_of(byte), pos, false, rules);
            ++pos;
        } else {
            const Utf8Char ch = character_at(piece, pos);
            found.take(class_of(ch.code_point), pos, false, rules);
            pos += ch.length;
        }
    }
}

// Whether `value` has no line feed before its end and its written form
// takes at most `room` columns: then it stands on the keyword line as it is,
// whatever its breaking opportunities. Most game texts take this way.
bool fits_keyword_line(std::string_view value, int room) {
    int used = 0;
    for (std::size_t pos = 0; pos < value.size();) {
        const char c = value[pos];
        if (c == '\n' && pos + 1 < value.size()) return false;
        if (c >= ' ' && c <= '~' && c != '"' && c != '\\') {  // printable ASCII: one column
            ++used;
            ++pos;
        } else if (escape_letter(c) != 0) {
            used += 2;
            ++pos;
        } else {
            const Utf8Char ch = character_at(value, pos);
            used += columns_of(ch.code_point);
            pos += ch.length;
        }
        if (used > room) return false;
    }
    return true;
}

// Whether some byte of `word` may need an escape: a quote, a backslash or a
// byte below 0x0E (the control characters that have an escape letter lie
// there; the others below it are then passed over one byte at a time). The
// control test is the classic one for a byte below a bound, exact for
// whether there is any.
bool may_need_escape(std::uint64_t word) {
    constexpr std::uint64_t kLow = wordscan::kLowBits<char>;
    const bool control = ((word - kLow * 0x0E) & ~word & (kLow * 0x80)) != 0;
    return control || wordscan::has_unit<char>(word, '"') || wordscan::has_unit<char>(word, '\\');
}

// Appends `value` escaped, the runs between escapes whole; eight bytes that
// need none are passed over at once.
void append_escaped(std::string& out, std::string_view value) {
    constexpr std::size_t kWord = wordscan::kPerWord<char>;
    std::size_t run = 0;
    for (std::size_t pos = 0; pos < value.size();) {
        if (value.size() - pos >= kWord && !may_need_escape(wordscan::load(value.data() + pos))) {
            pos += kWord;
            continue;
        }
        for (const std::size_t end = std::min(value.size(), pos + kWord); pos < end; ++pos) {
            const char letter = escape_letter(value[pos]);
            if (letter == 0) continue;
            const char escape[2] = {'\\', letter};
            out.append(value.substr(run, pos - run)).append(escape, 2);
            run = pos + 1;
        }
    }
    out.append(value.substr(run));
}

// Writes one piece of a string (up to and with its line feed) as the lines
// between its wrapping points, the first of them after `keyword` when
// `first_line`, each escaped a run at a time.
void write_piece_lines(std::string& out, std::string_view prefix, std::string_view keyword, bool first_line,
                       std::string_view piece, const std::vector<std::uint32_t>& line_starts) {
    out.append(prefix);
    if (first_line) out.append(keyword).append(" ");
    out.push_back('"');
    std::size_t line_from = 0;
    for (const std::uint32_t from : line_starts) {
        append_escaped(out, piece.substr(line_from, from - line_from));
        out.append("\"\n").append(prefix).append("\"");
        line_from = from;
    }
    append_escaped(out, piece.substr(line_from));
    out.append("\"\n");
}

// Writes `keyword "value"` for a value that does not fit on the keyword
// line, `width` columns between the quotes of a line: it starts with an
// empty string on the keyword line, unless its first piece fits there
// whole, and goes on one line per piece that ends with a line feed, each
// wrapped.
void write_wrapped_string(std::string& out, std::string_view prefix, std::string_view keyword,
                          std::string_view value, int width) {
    // Kept from string to string, so that wrapping a long one allocates
    // nothing once the first few have been written.
    thread_local Opportunities found;
    thread_local std::vector<std::uint32_t> line_starts;
    // The columns before a line's first character, past its prefix and
    // quote: on the keyword line, the keyword and a space.
    const int keyword_column = static_cast<int>(keyword.size()) + 1;
    bool first_line = true;
    std::size_t start = 0;
    do {
        std::size_t end = value.find('\n', start);
        end = end == std::string_view::npos ? value.size() : end + 1;
        const std::string_view piece = value.substr(start, end - start);
        find_opportunities(piece, found);
        wrap_lines(found, width, first_line ? keyword_column : 0, line_starts);
        if (first_line && !piece.empty() &&
            (end < value.size() || keyword_column > width || !line_starts.empty())) {
            out.append(prefix).append(keyword).append(" \"\"\n");
            first_line = false;
            wrap_lines(found, width, 0, line_starts);
        }
        write_piece_lines(out, prefix, keyword, first_line, piece, line_starts);
        first_line = false;
        start = end;
    } while (start < value.size());
}

// Writes `keyword "value"` as gettext does: on the keyword line when it
// fits there and has no line feed inside, else wrapped at the page width.
// `prefix` starts every line ("#~ " for obsolete messages).
void write_string(std::string& out, std::string_view prefix, std::string_view keyword,
                  std::string_view value) {
    const int after_break = static_cast<int>(prefix.size()) + 1;  // prefix and quote
    const int width = kPageWidth - 1 - after_break;               // room for the closing quote
    if (!fits_keyword_line(value, width - static_cast<int>(keyword.size()) - 1)) {
        write_wrapped_string(out, prefix, keyword, value, width);
        return;
    }
    out.append(prefix).append(keyword).append(" \"");
    append_escaped(out, value);
    out.append("\"\n");
}

// A comment line that holds the words `words`, starting with `mark` ("#:"),
// broken into several lines where one would pass the page width.
void write_word_comment(std::string& out, std::string_view mark, std::string_view separator,
                        const std::vector<std::string>& words) {
    if (words.empty()) return;
    out.append(mark);
    std::size_t column = mark.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view sep = i == 0 ? std::string_view(" ") : separator;
        if (mark == "#:" && i > 0 && column + 1 + words[i].size() > kPageWidth) {
            out.append("\n").append(mark);
            column = mark.size();
            out.append(" ");
        } else {
            out.append(sep);
        }
        out.append(words[i]);
        column += sep.size() + words[i].size();
    }
    out.push_back('\n');
}

void write_text_comments(std::string& out, std::string_view mark,
                         const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        out.append(mark);
        if (!line.empty()) out.append(" ").append(line);
        out.push_back('\n');
    }
}

void write_message(std::string& out, const PoMessage& message) {
    write_text_comments(out, "#", message.comments);
    write_text_comments(out, "#.", message.extracted);
    write_word_comment(out, "#:", " ", message.references);
    if (flags_in_order(message.flags)) {
        write_word_comment(out, "#,", ", ", message.flags);
    } else {
        write_word_comment(out, "#,", ", ", ordered_flags(message.flags));
    }
    const std::string_view previous = message.obsolete ? "#~| " : "#| ";
    if (message.previous_msgctxt) write_string(out, previous, "msgctxt", *message.previous_msgctxt);
    if (message.previous_msgid) write_string(out, previous, "msgid", *message.previous_msgid);
    const std::string_view prefix = message.obsolete ? "#~ " : "";
    if (message.msgctxt) write_string(out, prefix, "msgctxt", *message.msgctxt);
    write_string(out, prefix, "msgid", message.msgid);
    if (message.msgid_plural) {
        write_string(out, prefix, "msgid_plural", *message.msgid_plural);
        for (std::size_t i = 0; i < message.msgstr.size(); ++i)
            write_string(out, prefix, "msgstr[" + std::to_string(i) + "]", message.msgstr[i]);
    } else {
        write_string(out, prefix, "msgstr", message.translation());
    }
}

}  // namespace

void append_po(std::string& out, const PoMessage& message) {
    if (!out.empty()) out.push_back('\n');
    write_message(out, message);
}

std::string write_po(const std::vector<PoMessage>& messages) {
    std::string out;
    for (const PoMessage& message : messages) append_po(out, message);
    return out;
}

}  // namespace lexcrib
