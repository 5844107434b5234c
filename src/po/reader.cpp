// SPDX-License-Identifier: MIT
// The PO reader: messages from the bytes of a PO file, with the diagnostics
// msgfmt would give.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "po/duplicates.h"
#include "po/flags.h"
#include "po/pofile.h"
#include "text/bytescan.h"
#include "text/utf8.h"

namespace lexcrib {

// ===========================================================================
// Reading
//
// A PO file is a sequence of messages; each is a run of comment lines
// ("#" translator, "#." extracted, "#:" references, "#," flags, "#|"
// previous msgctxt and msgid), then `msgctxt`, `msgid`, `msgid_plural` and
// `msgstr` or `msgstr[N]`, each followed by one or more C-like strings, the
// later ones on lines of their own. Obsolete messages carry all of these
// behind "#~". Blank lines are only separators.
// ===========================================================================

namespace {

// Diagnostics as a reader finds them: the first kMostPoDiagnostics, and the
// count of the others.
struct KeptDiagnostics {
    std::vector<PoDiagnostic> kept;
    std::size_t unkept = 0;

    void add(PoDiagnostic diagnostic) {
        if (kept.size() < kMostPoDiagnostics) {
            kept.push_back(std::move(diagnostic));
        } else {
            ++unkept;
        }
    }
    std::size_t count() const { return kept.size() + unkept; }
    // Adds the diagnostics of `more` after these.
    void append(KeptDiagnostics& more) {
        for (PoDiagnostic& d : more.kept) add(std::move(d));
        unkept += more.unkept;
    }
};

// The byte a named escape ("\n") stands for, or 0 for a letter that
// names none.
char named_escape(char letter) {
    switch (letter) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'b': return '\b';
        case 'r': return '\r';
        case 'f': return '\f';
        case 'v': return '\v';
        case 'a': return '\a';
        case '\\': return '\\';
        case '"': return '"';
        default: return 0;
    }
}

// The letter of the named escape that stands for `byte`, or 0 for none.
char escape_letter(char byte) {
    for (const char letter : std::string_view("abfnrtv\\\""))
        if (named_escape(letter) == byte) return letter;
    return 0;
}

enum class Field { none, msgctxt, msgid, msgid_plural, msgstr, previous_msgctxt, previous_msgid };

enum class Keyword { msgctxt, msgid, msgid_plural, msgstr, msgstr_indexed, unknown };

// Whether `text` is `word`: its length, then its bytes, with a compare that
// only tells equal from not (which needs no call, where an ordering one
// does: every line with a keyword asks this).
template <std::size_t N>
bool is_word(std::string_view text, const char (&word)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

Keyword keyword_named(std::string_view keyword) {
    if (is_word(keyword, "msgid")) return Keyword::msgid;
    if (is_word(keyword, "msgstr")) return Keyword::msgstr;
    if (is_word(keyword, "msgctxt")) return Keyword::msgctxt;
    if (is_word(keyword, "msgid_plural")) return Keyword::msgid_plural;
    if (keyword.size() >= 7 && std::memcmp(keyword.data(), "msgstr[", 7) == 0) return Keyword::msgstr_indexed;
    return Keyword::unknown;
}

// Empties a message and keeps the room its lists and strings hold, so that
// the next message read into it needs no new allocations.
void clear_message(PoMessage& m) {
    m.comments.clear();
    m.extracted.clear();
    m.references.clear();
    m.flags.clear();
    m.previous_msgctxt.reset();
    m.previous_msgid.reset();
    m.msgctxt.reset();
    m.msgid.clear();
    m.msgid_plural.reset();
    m.msgstr.clear();
    m.obsolete = false;
    m.line = 0;
    m.msgstr_line = 0;
}

// Reads a PO file a line at a time.
class Reader {
public:
    Reader(PoMessageSink take, PoComments comments, PoHandOver hand_over)
        : take_(std::move(take)),
          keep_comments_(comments == PoComments::keep),
          keep_references_(comments != PoComments::flags_only),
          sink_looks_only_(hand_over == PoHandOver::looks_only) {}

    // See PoReader::lend_msgid.
    void lend_msgid(std::string_view msgid) {
        if (sink_looks_only_ && in_sink_ && msgid == current_.msgid) lent_msgid_ = msgid;
    }

    // The next line of the file, without its line feed; `checked_utf8`: the
    // caller has found it well-formed UTF-8 already.
    void line(std::string_view text, bool checked_utf8) {
        if (line_no_ == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        ++line_no_;
        if (!checked_utf8) check_line_utf8(text);
        // CRLF line ends; a CR at the end of a line is never content.
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        read_line(text);
    }

    // After the last line: the diagnostics of the whole file, those kept
    // and the count of the others.
    KeptDiagnostics finish() {
        finish_message();
        diagnostics_.unkept += duplicates_.report(diagnostics_.kept, kMostPoDiagnostics);
        check_charset_and_encoding();
        return std::move(diagnostics_);
    }

private:
    void error(std::size_t column, std::string text) {
        diagnostics_.add({line_no_, column, true, std::move(text)});
    }

    // The current message is complete once it has a msgstr; anything that can
    // only start a message ends it.
    void end_if_translated() {
        if (!current_.msgstr.empty()) finish_message();
    }

    void finish_message() {
        const bool has_keywords = current_.line != 0;
        if (has_keywords && current_.msgstr.empty()) {
            diagnostics_.add({current_.line, 0, true, "missing 'msgstr' section"});
        } else if (has_keywords) {
            if (!flags_in_order(current_.flags)) current_.flags = ordered_flags(current_.flags);
            check_plural_shape();
            if (!sink_looks_only_) check_duplicate();
            check_strings_utf8();
            if (!header_ && current_.is_header())
                header_ = Header{current_.translation(), current_.msgstr_line};
            in_sink_ = true;
            take_(current_);
            in_sink_ = false;
            // Neither the sink nor the two steps above add to diagnostics_,
            // so the duplicate's place among them is the same here.
            if (sink_looks_only_) check_duplicate();
        }
        // The msgstr strings and the references are kept for the next
        // messages', with the room they grew to: a million messages need no
        // million allocations.
        for (std::string& s : current_.msgstr) spare_strings_.push_back(std::move(s));
        for (std::string& s : current_.references) spare_strings_.push_back(std::move(s));
        clear_message(current_);
        field_ = Field::none;
        plural_indexed_ = false;
        high_byte_escape_ = false;
        has_msgid_ = false;
    }

    // An empty string, with room where an earlier message left some.
    std::string spare_string() {
        if (spare_strings_.empty()) return {};
        std::string s = std::move(spare_strings_.back());
        spare_strings_.pop_back();
        s.clear();
        return s;
    }

    void check_plural_shape() {
        if (current_.msgid_plural && !plural_indexed_) {
            diagnostics_.add({current_.msgstr_line, 0, true, "missing 'msgstr[]' section"});
        } else if (!current_.msgid_plural && plural_indexed_) {
            diagnostics_.add({current_.msgstr_line, 0, true, "missing 'msgid_plural' section"});
        }
    }

    void check_duplicate() {
        if (!current_.obsolete) duplicates_.add(current_, diagnostics_.count(), lent_msgid_);
        lent_msgid_.reset();
    }

    // An escape can make bytes that are not UTF-8 on a line that is; what
    // such strings give is only known once the charset is.
    void check_strings_utf8() {
        // Pieces of lines that are UTF-8 join into UTF-8, and the named
        // escapes give ASCII: only an escaped byte of 0x80 or more can break it.
        if (!high_byte_escape_) return;
        const auto invalid = [](const std::optional<std::string>& s) {
            return s && first_invalid_utf8(*s) != kConverted;
        };
        bool bad = first_invalid_utf8(current_.msgid) != kConverted || invalid(current_.msgctxt) ||
                   invalid(current_.previous_msgctxt) || invalid(current_.previous_msgid);
        for (const std::string& s : current_.msgstr) bad = bad || first_invalid_utf8(s) != kConverted;
        if (bad) bad_strings_.add({current_.line, 0, true, "a string escape gives invalid UTF-8"});
    }

    static std::string_view trim_start(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        return s;
    }

    // Calls `take` with each word of `s`.
    template <class Take>
    static void for_each_word(std::string_view s, bool commas, Take take) {
        // (Most bytes are letters, above all the separators.)
        const auto separates = [&](char c) {
            return c <= ',' && (c == ' ' || c == '\t' || c == '\r' || (commas && c == ','));
        };
        for (std::size_t pos = 0; pos < s.size();) {
            if (separates(s[pos])) {
                ++pos;
                continue;
            }
            std::size_t end = pos;
            while (end < s.size() && !separates(s[end])) ++end;
            take(s.substr(pos, end - pos));
            pos = end;
        }
    }

    // Appends the words of `s` to `out`.
    static void append_words(std::vector<std::string>& out, std::string_view s, bool commas) {
        for_each_word(s, commas, [&](std::string_view word) { out.emplace_back(word); });
    }

    // The references of a "#:" line, each in a spare string: most messages
    // of a large file have one, which then costs no allocation.
    void append_references(std::string_view s) {
        for_each_word(s, false, [&](std::string_view word) {
            current_.references.push_back(spare_string());
            current_.references.back().assign(word);
        });
    }

    static std::string comment_text(std::string_view rest) {
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return std::string(rest);
    }

    void read_line(std::string_view line) {
        // Most lines of a message's strings start with the quote of one.
        if (!line.empty() && line.front() == '"') {
            column_base_ = 0;
            read_strings(line, current_field_string());
            return;
        }
        const std::string_view text = trim_start(line);
        column_base_ = line.size() - text.size();
        if (text.empty()) return;
        if (text.front() != '#') {
            read_entry_line(text, false, false);
            return;
        }
        if (text.substr(0, 2) == "#~") {
            std::string_view rest = text.substr(2);
            const bool previous = !rest.empty() && rest.front() == '|';
            if (previous) rest.remove_prefix(1);
            column_base_ += text.size() - rest.size();
            read_entry_line(rest, true, previous);
            return;
        }
        if (text.substr(0, 2) == "#|") {
            column_base_ += 2;
            read_entry_line(text.substr(2), false, true);
            return;
        }
        read_comment(text);
    }

    void read_comment(std::string_view text) {
        end_if_translated();
        if (field_ != Field::none && field_ != Field::previous_msgctxt &&
            field_ != Field::previous_msgid) {
            // A comment inside a message belongs to nothing; msgfmt skips it too.
            return;
        }
        const char kind = text.size() > 1 ? text[1] : ' ';
        if (kind == ',') {
            append_words(current_.flags, text.substr(2), true);
            return;
        }
        if (kind == ':' && keep_references_) {
            append_references(text.substr(2));
            return;
        }
        if (!keep_comments_) return;
        switch (kind) {
            case '.': current_.extracted.push_back(comment_text(text.substr(2))); break;
            default: current_.comments.push_back(comment_text(text.substr(1))); break;
        }
    }

    // A line with a keyword and strings, or with strings only.
    void read_entry_line(std::string_view text, bool obsolete, bool previous) {
        text = trim_start(text);
        if (text.empty()) return;
        if (text.front() == '"') {
            read_strings(text, current_field_string());
            return;
        }
        // (The letters, digits and brackets of keywords lie above the bytes
        // that end them.)
        std::size_t keyword_end = 0;
        while (keyword_end < text.size() &&
               (text[keyword_end] > '"' || (text[keyword_end] != ' ' && text[keyword_end] != '\t' &&
                                           text[keyword_end] != '"')))
            ++keyword_end;
        const std::string_view keyword = text.substr(0, keyword_end);
        const std::string_view rest = text.substr(keyword_end);
        if (!start_field(keyword_named(keyword), obsolete, previous)) {
            error(0, "keyword " + quoted_excerpt(keyword) + " unknown");
            field_ = Field::none;
            skip_ = true;
            return;
        }
        skip_ = false;
        const std::string_view strings = trim_start(rest);
        if (strings.empty() || strings.front() != '"') {
            error(column_base_ + keyword_end + 1, "syntax error: a string must follow " +
                                                      std::string(keyword));
            return;
        }
        column_base_ += text.size() - strings.size();
        read_strings(strings, current_field_string());
    }

    // Starts the field a keyword names; false for an unknown keyword.
    bool start_field(Keyword keyword, bool obsolete, bool previous) {
        if (previous) return start_previous_field(keyword);
        switch (keyword) {
            case Keyword::msgctxt:
            case Keyword::msgid: start_key_field(keyword, obsolete); return true;
            case Keyword::msgid_plural: start_plural(); return true;
            case Keyword::msgstr:
            case Keyword::msgstr_indexed: start_msgstr(keyword); return true;
            case Keyword::unknown: break;
        }
        return false;
    }

    // A "#|" line's keyword: the previous msgctxt or msgid. A previous
    // plural is read past.
    bool start_previous_field(Keyword keyword) {
        if (keyword != Keyword::msgctxt && keyword != Keyword::msgid && keyword != Keyword::msgid_plural)
            return false;
        end_if_translated();
        if (keyword == Keyword::msgctxt) {
            field_ = Field::previous_msgctxt;
            current_.previous_msgctxt.emplace();
        } else if (keyword == Keyword::msgid) {
            field_ = Field::previous_msgid;
            current_.previous_msgid.emplace();
        } else {
            field_ = Field::none;
            skip_ = true;
        }
        return true;
    }

    // msgctxt or msgid: the start of a message, but for a msgid after its
    // message's msgctxt.
    void start_key_field(Keyword keyword, bool obsolete) {
        const bool after_context = keyword == Keyword::msgid && field_ == Field::msgctxt;
        if (!after_context) {
            end_if_translated();
            if (current_.line != 0) finish_message();
        }
        if (current_.line == 0) current_.line = line_no_;
        current_.obsolete = obsolete;
        if (keyword == Keyword::msgctxt) {
            current_.msgctxt.emplace();
            field_ = Field::msgctxt;
        } else {
            field_ = Field::msgid;
            has_msgid_ = true;
        }
    }

    void start_plural() {
        if (field_ != Field::msgid) {
            error(0, "syntax error: msgid_plural without msgid");
            return;
        }
        current_.msgid_plural.emplace();
        field_ = Field::msgid_plural;
    }

    // msgstr, or msgstr[N] of a plural message.
    void start_msgstr(Keyword keyword) {
        if (!has_msgid_) {  // none at all, or only a msgctxt before it
            refuse_field("syntax error: msgstr without msgid");
            return;
        }
        if (keyword == Keyword::msgstr && !current_.msgstr.empty()) {
            refuse_field("syntax error: a second msgstr");
            return;
        }
        if (keyword != Keyword::msgstr) plural_indexed_ = true;
        if (current_.msgstr.empty()) current_.msgstr_line = line_no_;
        current_.msgstr.push_back(spare_string());
        field_ = Field::msgstr;
    }

    // Reports a keyword that cannot stand here; its strings are read past.
    void refuse_field(std::string text) {
        error(0, std::move(text));
        skip_ = true;
        field_ = Field::none;
    }

    std::string* current_field_string() {
        if (skip_) return nullptr;
        switch (field_) {
            case Field::msgctxt: return &*current_.msgctxt;
            case Field::msgid: return &current_.msgid;
            case Field::msgid_plural: return &*current_.msgid_plural;
            case Field::msgstr: return &current_.msgstr.back();
            case Field::previous_msgctxt: return &*current_.previous_msgctxt;
            case Field::previous_msgid: return &*current_.previous_msgid;
            case Field::none: break;
        }
        error(column_base_ + 1, "syntax error: a string outside a message");
        skip_ = true;
        return nullptr;
    }

    // Reads the quoted strings on the rest of a line into `target` (null:
    // checked and dropped).
    void read_strings(std::string_view text, std::string* target) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            if (text[pos] == ' ' || text[pos] == '\t') {
                ++pos;
                continue;
            }
            if (text[pos] != '"') {
                error(column(text, pos), "syntax error");
                return;
            }
            ++pos;
            if (!read_string_body(text, pos, target)) {
                error(0, "end-of-line within string");
                return;
            }
        }
    }

    // Reads one string from text[pos], just after its opening quote, into
    // `target`, and advances past its closing quote; false when the line
    // ends before that.
    bool read_string_body(std::string_view text, std::size_t& pos, std::string* target) {
        for (;;) {
            // Up to the next quote or backslash, taken whole.
            const std::size_t run_end =
                pos + bytescan::find_byte_of<'"', '\\'>(text.data() + pos, text.size() - pos);
            if (target != nullptr) target->append(text.data() + pos, run_end - pos);
            pos = run_end;
            if (pos == text.size()) return false;
            if (text[pos] == '"') {
                ++pos;
                return true;
            }
            const std::size_t escape_at = pos;
            if (!read_escape(text, pos, target)) {
                error(column(text, escape_at), "invalid control sequence");
                if (pos <= escape_at) pos = escape_at + 1;
            }
        }
    }

    // The value of the octal ("\101", up to three digits) or hexadecimal
    // ("\x41", up to two) escape whose first character after the backslash
    // is at text[pos]; advances past it. Nothing when there is none.
    static std::optional<unsigned> numeric_escape(std::string_view text, std::size_t& pos) {
        unsigned number = 0;
        std::size_t digits = 0;
        if (text[pos] >= '0' && text[pos] <= '7') {
            while (digits < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7') {
                number = number * 8 + static_cast<unsigned>(text[pos++] - '0');
                ++digits;
            }
            return number;
        }
        if (text[pos] != 'x') return std::nullopt;
        ++pos;
        while (digits < 2 && pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
            const char h = text[pos++];
            number = number * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return number;
    }

    // An escape at text[pos] (the backslash); advances past it.
    bool read_escape(std::string_view text, std::size_t& pos, std::string* target) {
        ++pos;
        if (pos >= text.size()) return false;
        if (const char value = named_escape(text[pos]); value != 0) {
            ++pos;
            if (target != nullptr) target->push_back(value);
            return true;
        }
        const std::optional<unsigned> number = numeric_escape(text, pos);
        if (!number) return false;
        if (target != nullptr) target->push_back(static_cast<char>(*number & 0xFF));
        high_byte_escape_ = high_byte_escape_ || (target != nullptr && (*number & 0x80) != 0);
        return true;
    }

    // The 1-based column, in characters, of byte `pos` of the line part `text`.
    std::size_t column(std::string_view text, std::size_t pos) const {
        std::size_t chars = 0;
        for (std::size_t i = 0; i < pos && i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
        return column_base_ + chars + 1;
    }

    // Only UTF-8 files are read: another charset is one error for the file;
    // otherwise every line and every string must be well-formed UTF-8.
    void check_charset_and_encoding() {
        if (header_) {
            const auto charset = po_header_foreign_charset(header_->translation);
            if (charset) {
                diagnostics_.add({header_->msgstr_line, 0, true,
                                  "the charset is \"" + *charset +
                                      "\", not UTF-8; convert the file first: msgconv -t UTF-8"});
                return;
            }
        }
        diagnostics_.append(bad_lines_);
        if (bad_lines_.count() == 0) diagnostics_.append(bad_strings_);
    }

    // A line that is not UTF-8 is reported only once the charset is known.
    void check_line_utf8(std::string_view text) {
        const std::size_t bad = first_invalid_utf8(text);
        if (bad == kConverted) return;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < bad; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
        bad_lines_.add({line_no_, chars + 1, true, "invalid UTF-8 sequence"});
    }

    // The first header message's translation and where it stands.
    struct Header {
        std::string translation;
        std::size_t msgstr_line;
    };

    PoMessageSink take_;
    bool keep_comments_;
    bool keep_references_;
    bool sink_looks_only_;
    std::optional<std::string_view> lent_msgid_;  // for the message being handed over
    bool in_sink_ = false;                        // the sink is looking at current_
    KeptDiagnostics diagnostics_;
    KeptDiagnostics bad_lines_;    // reported when the charset is UTF-8
    KeptDiagnostics bad_strings_;  // reported when no line is invalid UTF-8
    std::optional<Header> header_;
    PoMessage current_;
    std::vector<std::string> spare_strings_;  // msgstr and reference strings of earlier messages, for reuse
    Field field_ = Field::none;
    bool skip_ = false;
    bool plural_indexed_ = false;
    bool high_byte_escape_ = false;  // the current message has a string escape of 0x80 or more
    bool has_msgid_ = false;         // the current message has its msgid keyword
    std::size_t line_no_ = 0;
    std::size_t column_base_ = 0;
    DuplicateFinder duplicates_;
};

}  // namespace

struct PoReader::Lines {
    Reader reader;
};

PoReader::PoReader(PoMessageSink take, PoComments comments, PoHandOver hand_over)
    : lines_(new Lines{Reader(std::move(take), comments, hand_over)}) {}

void PoReader::lend_msgid(std::string_view msgid) { lines_->reader.lend_msgid(msgid); }

PoReader::~PoReader() = default;

void PoReader::append_partial(std::string_view piece) {
    const std::size_t needed = partial_.size() + piece.size();
    if (needed > partial_.capacity()) {
        // Half again as much room, not twice (as a string's own growth, and
        // its reserve, give): a line that is most of a file then takes little
        // more than itself. A fresh string is sized as asked.
        std::string grown;
        grown.reserve(std::max(needed, partial_.capacity() + partial_.capacity() / 2));
        grown.append(partial_).append(piece);
        partial_.swap(grown);
        return;
    }
    partial_.append(piece);
}

void PoReader::end_partial() {
    // The room a long line took goes back at once: its strings hold their
    // own copy, which the rest of the file may double.
    constexpr std::size_t kKeptRoom = std::size_t{1} << 20;
    if (partial_.capacity() > kKeptRoom) {
        std::string().swap(partial_);
    } else {
        partial_.clear();
    }
}

void PoReader::read(std::string_view bytes) {
    std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
        append_partial(bytes);
        return;
    }
    // The line that an earlier piece began.
    if (!partial_.empty()) {
        append_partial(bytes.substr(0, end));
        lines_->reader.line(partial_, false);
        end_partial();
    } else {
        lines_->reader.line(bytes.substr(0, end), false);
    }
    ++lines_read_;
    bytes.remove_prefix(end + 1);
    // The whole lines of the piece are checked for UTF-8 at once, which costs
    // far less than a check per line; no character spans a line feed, so
    // they are UTF-8 when all of them together are. Only when they are not
    // is each line checked, to say where.
    const std::size_t whole = bytes.rfind('\n') + 1;  // 0 when there is none
    const bool checked_utf8 = first_invalid_utf8(bytes.substr(0, whole)) == kConverted;
    for (; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
        lines_->reader.line(bytes.substr(0, end), checked_utf8);
        ++lines_read_;
    }
    append_partial(bytes);
}

std::vector<PoDiagnostic> PoReader::finish() {
    // The bytes after the last line feed are a line of their own; so is an
    // empty file's nothing.
    if (!partial_.empty() || lines_read_ == 0) lines_->reader.line(partial_, false);
    end_partial();
    KeptDiagnostics found = lines_->reader.finish();
    unkept_ = found.unkept;
    return std::move(found.kept);
}

std::size_t PoReader::unkept_diagnostics() const { return unkept_; }

std::vector<PoDiagnostic> read_po_messages(std::string_view bytes, const PoMessageSink& take) {
    PoReader reader(take);
    reader.read(bytes);
    return reader.finish();
}

std::string quoted_excerpt(std::string_view text) {
    constexpr std::size_t kMostCharacters = 80;
    std::string out = "\"";
    std::size_t pos = 0;
    for (std::size_t characters = 0; pos < text.size() && characters < kMostCharacters;
         ++characters) {
        if (const char letter = escape_letter(text[pos]); letter != 0) {
            out.append({'\\', letter});
            ++pos;
            continue;
        }
        const Utf8Char ch = utf8_char_at(text, pos);
        const bool control = ch.length == 0 || ch.code_point < 0x20 ||
                             (ch.code_point >= 0x7F && ch.code_point < 0xA0);
        if (!control) {
            out.append(text.substr(pos, ch.length));
            pos += ch.length;
            continue;
        }
        // Byte by byte: a C1 control character is two, a byte that is not
        // UTF-8 one.
        for (const std::size_t end = pos + std::max<std::size_t>(ch.length, 1); pos < end; ++pos) {
            const auto value = static_cast<unsigned char>(text[pos]);
            out.append({'\\', static_cast<char>('0' + (value >> 6)),
                        static_cast<char>('0' + ((value >> 3) & 7)),
                        static_cast<char>('0' + (value & 7))});
        }
    }
    out.push_back('"');
    if (pos < text.size()) out.append("\xE2\x80\xA6");  // U+2026 HORIZONTAL ELLIPSIS
    return out;
}

PoCatalog read_po(std::string_view bytes) {
    PoCatalog catalog;
    // A message takes a few lines of some 30 bytes at least.
    catalog.messages.reserve(bytes.size() / 96);
    PoReader reader([&](PoMessage& message) { catalog.messages.push_back(std::move(message)); });
    reader.read(bytes);
    catalog.diagnostics = reader.finish();
    catalog.unkept_diagnostics = reader.unkept_diagnostics();
    return catalog;
}

}  // namespace lexcrib
