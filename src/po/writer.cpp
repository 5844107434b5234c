// SPDX-License-Identifier: MIT
// The PO writer: messages in the layout gettext's own tools write, strings
// escaped and wrapped at the page width where gettext wraps them.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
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

using linebreak::Break;
using linebreak::BreakRules;
using linebreak::CharClass;
using linebreak::class_of;
using linebreak::GreedyLines;
using linebreak::kDirectClassTable;
using linebreak::LB;
using linebreak::kAsciiLetterStep;
using linebreak::kTwoByteLetterStep;
using linebreak::letter_step_at;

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

// The number of ASCII letters (A to Z, a to z) that `piece` has from `pos`
// on, up to eight, when eight bytes are left: each byte's test is a
// subtraction in its own lane, folded to lower case first. With fewer left,
// 0, and the caller looks one character at a time.
std::size_t ascii_letters_at(std::string_view piece, std::size_t pos) {
    constexpr std::size_t kWord = wordscan::kPerWord<char>;
    if constexpr (std::endian::native != std::endian::little) return 0;
    if (piece.size() - pos < kWord) return 0;
    constexpr std::uint64_t kLow = wordscan::kLowBits<char>;
    constexpr std::uint64_t kHigh = kLow * 0x80;
    const std::uint64_t word = wordscan::load(piece.data() + pos);
    // Below 0x80 in every lane, so that no addition carries into the next.
    const std::uint64_t lower = (word | kLow * 0x20) & ~kHigh;
    const std::uint64_t from_a = lower + kLow * (0x80 - 'a');
    const std::uint64_t past_z = lower + kLow * (0x80 - 'z' - 1);
    const std::uint64_t not_letter = (~from_a | past_z | word) & kHigh;
    return not_letter == 0 ? kWord : static_cast<std::size_t>(std::countr_zero(not_letter)) / 8;
}

// The walk over one piece of a string (up to and with its line feed) as it
// is written between quotes, a character at a time through the pair-table
// rules, each place where a line may end handed at once to the greedy
// wrapping of its lines: one pass finds the places, wraps the lines and
// notes where escapes begin. An escape is two characters, the backslash and
// its letter, and a line never ends inside one, nor just before the line
// feed that ends a piece.
//
// Two wrappings go side by side: the piece's lines from the start of a line
// (`lines`), and, for a string's first piece, whether it would stay whole on
// the keyword line that it starts on (`keyword_line`).
class PieceWalk {
public:
    // The piece's lines go into `line_starts` (the offset of each line's
    // first byte but the first line's), the offsets of its bytes that are
    // written as escapes into `escapes`. The keyword line, `keyword_column`
    // columns in, is wrapped only for a string's first piece.
    PieceWalk(int width, int keyword_column, bool first_piece, std::vector<std::uint32_t>& line_starts,
              std::vector<std::uint32_t>& escapes)
        : wrappings_{GreedyLines(width, keyword_column), GreedyLines(width, 0), first_piece},
          line_starts_(line_starts), escapes_(escapes) {
        line_starts_.clear();
        escapes_.clear();
    }

    void walk(std::string_view piece) {
        for (std::size_t pos = 0; pos < piece.size();) {
            pos = take_character(piece, pos);
            if (rules_.after_letter()) pos = pass_letters(piece, pos);
        }
        wrappings_.end(trailing_, line_starts_);
    }

    // Whether the piece, started on the keyword line, ends no line there.
    bool keyword_line_fits() const { return wrappings_.keyword_line_fits; }

private:
    // The two wrappings, fed the same places.
    struct Wrappings {
        GreedyLines keyword_line;
        GreedyLines lines;
        bool keyword_line_fits = true;  // given false past a string's first piece

        void place(std::uint32_t from, std::uint32_t segment, bool mandatory, std::vector<std::uint32_t>& starts) {
            if (keyword_line_fits && keyword_line.place(from, segment, mandatory)) keyword_line_fits = false;
            if (lines.place(from, segment, mandatory)) starts.push_back(lines.line_start());
        }
        void end(std::uint32_t trailing, std::vector<std::uint32_t>& starts) {
            if (keyword_line_fits && keyword_line.end(trailing)) keyword_line_fits = false;
            if (lines.end(trailing)) starts.push_back(lines.line_start());
        }
    };

    // Takes the character at `pos` through the rules; returns the position
    // after it.
    std::size_t take_character(std::string_view piece, std::size_t pos) {
        const auto byte = static_cast<unsigned char>(piece[pos]);
        if (byte < 0x80) {
            const char letter = escape_letter(piece[pos]);
            if (letter == 0) {
                take(kDirectClassTable[byte], pos, false);
                return pos + 1;
            }
            escapes_.push_back(static_cast<std::uint32_t>(pos));
            const bool ends_piece = byte == '\n' && pos + 1 == piece.size();
            take(class_of(U'\\'), pos, ends_piece);
            take(class_of(static_cast<unsigned char>(letter)), pos, true);
            return pos + 1;
        }
        const Utf8Char ch = character_at(piece, pos);
        take(class_of(ch.code_point), pos, false);
        return pos + ch.length;
    }

    // Takes a character of class `c` whose byte starts at `from`;
    // `forbidden`: no line may end before it whatever the rules say.
    void take(const CharClass& c, std::size_t from, bool forbidden) {
        Break at = rules_.before(c.cls);
        if (forbidden) at = Break::prohibited;
        if (at != Break::prohibited) {
            wrappings_.place(static_cast<std::uint32_t>(from), trailing_, at == Break::mandatory, line_starts_);
            trailing_ = 0;
        }
        if (at != Break::mandatory) trailing_ += c.columns;
    }

    // Passes over the letters that follow a letter (see kLetterSteps): only
    // their columns count; and where one space stands between two letters,
    // a line may end before the second. This is what most of a text is, and
    // it costs here a fraction of the rules' work a character at a time;
    // runs of ASCII letters go eight bytes at a time. The wrappings and the
    // columns are locals here, which the bytes read cannot alias.
    std::size_t pass_letters(std::string_view piece, std::size_t pos) {
        Wrappings wrappings = wrappings_;
        std::uint32_t columns = trailing_;
        const std::size_t size = piece.size();
        while (pos + 1 < size) {
            std::uint8_t step = letter_step_at(piece.data() + pos);
            if (step == kTwoByteLetterStep) {
                ++columns;
                pos += 2;
                continue;
            }
            if (step == kAsciiLetterStep) {
                const std::size_t run = std::max<std::size_t>(1, ascii_letters_at(piece, pos));
                columns += static_cast<std::uint32_t>(run);
                pos += run;
                continue;
            }
            if (step != 0) {  // a two-byte letter or mark of other than one column
                columns += step >> 2U;
                pos += step & 3U;
                continue;
            }
            if (piece[pos] != ' ') break;
            if (pos + 2 < size) {
                step = letter_step_at(piece.data() + pos + 1);
            } else {
                const char last[2] = {piece[pos + 1], '\0'};
                step = letter_step_at(last);
            }
            if (step == 0) break;
            ++pos;
            wrappings.place(static_cast<std::uint32_t>(pos), columns + 1, false, line_starts_);  // and the space
            columns = step >> 2U;
            pos += step & 3U;
        }
        if (pos + 1 == size) {
            const char last[2] = {piece[pos], '\0'};
            if (letter_step_at(last) != 0) {
                ++columns;
                ++pos;
            }
        }
        wrappings_ = wrappings;
        trailing_ = columns;
        return pos;
    }

    BreakRules rules_;
    Wrappings wrappings_;
    std::vector<std::uint32_t>& line_starts_;
    std::vector<std::uint32_t>& escapes_;
    std::uint32_t trailing_ = 0;  // the columns since the last place
};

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

// What stands between two lines of a string: the closing quote and line
// feed, the prefix and the opening quote of the next.
class LineJoint {
public:
    explicit LineJoint(std::string_view prefix) {
        // A prefix is a few bytes ("#~| " the longest); a longer one is
        // joined a piece at a time.
        if (prefix.size() + 3 > sizeof text_) return;
        text_[0] = '"';
        text_[1] = '\n';
        prefix.copy(text_ + 2, prefix.size());
        text_[prefix.size() + 2] = '"';
        size_ = prefix.size() + 3;
    }
    void append_to(std::string& out, std::string_view prefix) const {
        if (size_ != 0) {
            out.append(text_, size_);
        } else {
            out.append("\"\n").append(prefix).push_back('"');
        }
    }

private:
    char text_[16] = {};
    std::size_t size_ = 0;
};

// Appends the bytes [from, to) of `piece`, where those at the offsets
// `escapes` (ascending) from `next` on are written as escapes; moves `next`
// past those it wrote.
void append_line(std::string& out, std::string_view piece, std::size_t from, std::size_t to,
                 std::span<const std::uint32_t> escapes, std::size_t& next) {
    std::size_t run = from;
    for (; next < escapes.size() && escapes[next] < to; ++next) {
        const std::size_t at = escapes[next];
        out.append(piece.substr(run, at - run));
        out.push_back('\\');
        out.push_back(escape_letter(piece[at]));
        run = at + 1;
    }
    out.append(piece.substr(run, to - run));
}

// Writes one piece of a string (up to and with its line feed) as the lines
// that begin at `line_starts`, the first of them after `keyword` when
// `first_line`; `escapes` as append_line takes them.
void write_piece_lines(std::string& out, std::string_view prefix, std::string_view keyword, bool first_line,
                       std::string_view piece, std::span<const std::uint32_t> line_starts,
                       std::span<const std::uint32_t> escapes) {
    out.append(prefix);
    if (first_line) out.append(keyword).push_back(' ');
    out.push_back('"');
    const LineJoint joint(prefix);
    std::size_t line_from = 0;
    std::size_t next_escape = 0;
    for (const std::uint32_t from : line_starts) {
        append_line(out, piece, line_from, from, escapes, next_escape);
        joint.append_to(out, prefix);
        line_from = from;
    }
    append_line(out, piece, line_from, piece.size(), escapes, next_escape);
    out.append("\"\n");
}

// Writes `keyword "value"` for a value that may not fit on the keyword line,
// `width` columns between the quotes of a line: it starts with an empty
// string on the keyword line, unless its first piece fits there whole, and
// goes on one line per piece that ends with a line feed, each wrapped.
void write_wrapped_string(std::string& out, std::string_view prefix, std::string_view keyword,
                          std::string_view value, int width) {
    // Kept from string to string, so that wrapping allocates nothing once
    // the first few strings have been written.
    thread_local std::vector<std::uint32_t> line_starts;
    thread_local std::vector<std::uint32_t> escapes;
    // The columns before a line's first character, past its prefix and
    // quote: on the keyword line, the keyword and a space.
    const int keyword_column = static_cast<int>(keyword.size()) + 1;
    bool first_line = true;
    std::size_t start = 0;
    do {
        std::size_t end = value.find('\n', start);
        end = end == std::string_view::npos ? value.size() : end + 1;
        const std::string_view piece = value.substr(start, end - start);
        PieceWalk walk(width, keyword_column, first_line, line_starts, escapes);
        walk.walk(piece);
        const bool on_keyword_line =
            first_line && (piece.empty() || (end == value.size() && keyword_column <= width && walk.keyword_line_fits()));
        if (first_line && !on_keyword_line) out.append(prefix).append(keyword).append(" \"\"\n");
        const std::span<const std::uint32_t> starts =
            on_keyword_line ? std::span<const std::uint32_t>() : std::span<const std::uint32_t>(line_starts);
        write_piece_lines(out, prefix, keyword, on_keyword_line, piece, starts, escapes);
        first_line = false;
        start = end;
    } while (start < value.size());
}

// Whether `value` fits on the keyword line, `room` columns, for a reason
// seen without walking its characters: no line feed before its end, and
// few enough bytes, since no character takes more columns than twice its
// bytes (an escape: two columns for one byte). Short strings, a message's
// context and an empty translation above all, take this way.
bool fits_at_a_glance(std::string_view value, int room) {
    if (2 * value.size() > static_cast<std::size_t>(std::max(room, 0))) return false;
    return value.size() < 2 || value.substr(0, value.size() - 1).find('\n') == std::string_view::npos;
}

// Writes `keyword "value"` as gettext does: on the keyword line when it
// fits there and has no line feed inside, else wrapped at the page width.
// `prefix` starts every line ("#~ " for obsolete messages).
void write_string(std::string& out, std::string_view prefix, std::string_view keyword,
                  std::string_view value) {
    const int after_break = static_cast<int>(prefix.size()) + 1;  // prefix and quote
    const int width = kPageWidth - 1 - after_break;               // room for the closing quote
    if (fits_at_a_glance(value, width - static_cast<int>(keyword.size()) - 1)) {
        if (!prefix.empty()) out.append(prefix);
        out.append(keyword).push_back(' ');
        out.push_back('"');
        append_escaped(out, value);
        out.push_back('"');
        out.push_back('\n');
        return;
    }
    write_wrapped_string(out, prefix, keyword, value, width);
}

// A comment line that holds the words `words`, starting with `mark` ("#:"),
// broken into several lines where one would pass the page width.
void write_word_comment(std::string& out, std::string_view mark, std::string_view separator,
                        const std::vector<std::string>& words) {
    if (words.empty()) return;
    const bool breaks = mark == "#:";
    out.append(mark).push_back(' ');
    out.append(words.front());
    std::size_t column = mark.size() + 1 + words.front().size();
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (breaks && column + 1 + words[i].size() > kPageWidth) {
            out.push_back('\n');
            out.append(mark).push_back(' ');
            column = mark.size();
        } else {
            out.append(separator);
        }
        out.append(words[i]);
        column += separator.size() + words[i].size();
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
