// SPDX-License-Identifier: MIT
// pofile: reading and writing gettext PO files.
#include "po/pofile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fast/arena.h"
#include "text/utf8.h"
#include "text/wordscan.h"

namespace lexcrib {

bool PoMessage::has_flag(std::string_view flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

const std::string& PoMessage::translation() const {
    static const std::string none;
    return msgstr.empty() ? none : msgstr.front();
}

bool PoCatalog::has_errors() const {
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [](const PoDiagnostic& d) { return d.error; });
}

const PoMessage* PoCatalog::header() const {
    for (const PoMessage& message : messages)
        if (message.is_header()) return &message;
    return nullptr;
}

// ===========================================================================
// Line breaking
//
// gettext wraps a string at the line breaking opportunities of Unicode's line
// breaking algorithm, in the simple pair-table form: the class of a character
// and the class of the last character before it that is not a space decide
// whether a line may end between them, directly or only after spaces. The
// classes come from the generated table in linebreak_data.inc; the pair table
// below holds, for each ordered pair of classes, D (a break may fall between
// them), I (only when spaces stand between them) or P (never). Wrapping is
// then greedy: a line takes pieces between opportunities while they fit.
// ===========================================================================

namespace {

enum class LB : std::uint8_t {
    // Classes of the pair table, in its order.
    AL, B2, BA, BB, CL, CP, EB, EM, EX, GL, H2, H3, HL, HY, ID, IN, IS, JL, JT, JV,
    NS, NU, OP, PO, PR, QU, RI, SY, WJ, ZW,
    // Classes with rules of their own.
    BK, CM, SP, ZWJ,
};
constexpr std::size_t kPairClasses = static_cast<std::size_t>(LB::ZW) + 1;

struct LineBreakRun {
    char32_t first;
    LB cls;
    std::uint8_t columns;
};

constexpr LineBreakRun kRuns[] = {
#include "po/linebreak_data.inc"
};

// Row: the class before; column: the class after, both in the order of LB.
// The ZW row and column are never looked up.
constexpr std::array<std::string_view, kPairClasses> kPairs = {
    "IDIDPPDDPIDDIIDIPDDDIIIIIIDPPP",  // AL
    "DPIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // B2
    "DDIDPPDDPDDDDIDIPDDDIDDDDIDPPP",  // BA
    "IIIIPPIIPIIIIIIIPIIIIIIIIIIPPP",  // BB
    "DDIDPPDDPIDDDIDIPDDDPDDIIIDPPP",  // CL
    "IDIDPPDDPIDDIIDIPDDDIIDIIIDPPP",  // CP
    "DDIDPPDIPIDDDIDIPDDDIDDIDIDPPP",  // EB
    "DDIDPPDDPIDDDIDIPDDDIDDIDIDPPP",  // EM
    "DDIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // EX
    "IIIIPPIIPIIIIIIIPIIIIIIIIIIPPP",  // GL
    "DDIDPPDDPIDDDIDIPDIIIDDIDIDPPP",  // H2
    "DDIDPPDDPIDDDIDIPDIDIDDIDIDPPP",  // H3
    "IDIDPPDDPIDDIIDIPDDDIIIIIIDPPP",  // HL
    "DDIDPPDDPDDDDIDIPDDDIIDDDIDPPP",  // HY
    "DDIDPPDDPIDDDIDIPDDDIDDIDIDPPP",  // ID
    "DDIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // IN
    "DDIDPPDDPIDDDIDIPDDDIIDDDIDPPP",  // IS
    "DDIDPPDDPIIIDIDIPIDIIDDIDIDPPP",  // JL
    "DDIDPPDDPIDDDIDIPDIDIDDIDIDPPP",  // JT
    "DDIDPPDDPIDDDIDIPDIIIDDIDIDPPP",  // JV
    "DDIDPPDDPIDDDIDIPDDDIDDDDIDPPP",  // NS
    "IDIDPPDDPIDDIIDIPDDDIIIIIIDPPP",  // NU
    "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",  // OP
    "IDIDPPDDPIDDIIDIPDDDIIIDDIDPPP",  // PO
    "IDIDPPIIPIIIIIIIPIIIIIIDDIDPPP",  // PR
    "IIIIPPIIPIIIIIIIPIIIIIPIIIIPPP",  // QU
    "DDIDPPDDPIDDDIDIPDDDIDDDDIIPPP",  // RI
    "DDIDPPDDPIDDIIDIPDDDIIDDDIDPPP",  // SY
    "IIIIPPIIPIIIIIIIPIIIIIIIIIIPPP",  // WJ
    "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDD",  // ZW
};

// The class and width of one character.
struct CharClass {
    LB cls;
    std::uint8_t columns;
};

CharClass class_in_runs(char32_t cp) {
    const auto* after = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                                         [](char32_t c, const LineBreakRun& r) { return c < r.first; });
    return {(after - 1)->cls, (after - 1)->columns};
}

// The characters below U+0800 (every alphabet of the European game texts)
// looked up directly: a search of the runs per character was a fifth of
// writing a template. An ASCII character takes a column when it prints.
constexpr char32_t kDirectClasses = 0x800;
constexpr std::array<CharClass, kDirectClasses> direct_classes() {
    std::array<CharClass, kDirectClasses> classes{};
    std::size_t run = 0;
    for (char32_t cp = 0; cp < kDirectClasses; ++cp) {
        while (run + 1 < std::size(kRuns) && kRuns[run + 1].first <= cp) ++run;
        const bool prints = cp >= 0x20 && cp != 0x7F;
        classes[cp] = {kRuns[run].cls, cp < 0x80 ? std::uint8_t{prints} : kRuns[run].columns};
    }
    return classes;
}
constexpr std::array<CharClass, kDirectClasses> kDirectClassTable = direct_classes();

inline CharClass class_of(char32_t cp) {
    return cp < kDirectClasses ? kDirectClassTable[cp] : class_in_runs(cp);
}

// The columns a character takes.
int columns_of(char32_t cp) { return class_of(cp).columns; }

enum class Break : std::uint8_t { prohibited, possible, mandatory };

// The pair-table walk over a string's characters, one at a time.
class BreakRules {
public:
    // The opportunity before a character of class `cls`.
    Break before(LB cls) {
        switch (cls) {
            case LB::BK:
                last_ = LB::BK;
                space_ = false;
                return Break::mandatory;
            case LB::SP: space_ = true; return Break::prohibited;
            case LB::ZW:
                last_ = LB::ZW;
                space_ = false;
                return Break::prohibited;
            case LB::CM:
            case LB::ZWJ: {
                // A combining mark attaches to the character before it; after a
                // space or a zero width space it stands as a letter of its own,
                // and a line may end before it.
                if (!space_ && last_ != LB::ZW) return Break::prohibited;
                const Break at = last_ != LB::BK ? Break::possible : Break::prohibited;
                last_ = LB::AL;
                space_ = false;
                return at;
            }
            default: break;
        }
        Break at = Break::prohibited;
        if (last_ == LB::ZW) {
            at = Break::possible;
        } else if (last_ != LB::BK) {
            const char rule = kPairs[static_cast<std::size_t>(last_)][static_cast<std::size_t>(cls)];
            if (rule == 'D' || (rule == 'I' && space_)) at = Break::possible;
        }
        last_ = cls;
        space_ = false;
        return at;
    }

private:
    LB last_ = LB::BK;
    bool space_ = false;  // spaces since the last character that is not one
};

// A place where a line may end, before the written character whose byte
// starts at `from` in its piece; `width` is the columns written since the
// place before it (or the start).
struct Opportunity {
    std::uint32_t from;
    std::uint32_t width;
    bool mandatory;
};

// The opportunities of a piece, as it is written between quotes: an escape
// is two characters, the backslash and its letter, and a line never ends
// inside one. `places` is sized once per piece (a piece has at most one
// place per written character), so that taking a character is inline work
// with no call.
struct Opportunities {
    std::vector<Opportunity> places;
    std::size_t count = 0;
    std::uint32_t trailing = 0;  // the columns after the last place

    void start(std::size_t written_at_most) {
        if (places.size() < written_at_most) places.resize(written_at_most);
        count = 0;
        trailing = 0;
    }

    void take(const CharClass& c, std::size_t from, bool forbidden, BreakRules& rules) {
        Break at = rules.before(c.cls);
        if (forbidden) at = Break::prohibited;
        if (at != Break::prohibited) {
            places[count++] = {static_cast<std::uint32_t>(from), trailing, at == Break::mandatory};
            trailing = 0;
        }
        if (at != Break::mandatory) trailing += c.columns;
    }

    std::span<const Opportunity> found() const { return {places.data(), count}; }
};

// Greedy wrapping: the places where a line ends so that no line is wider than
// `width` columns, the first starting at `start_column`, into `line_starts`
// (the `from` of each character a new line begins with).
void wrap_lines(const Opportunities& found, int width, int start_column,
                std::vector<std::uint32_t>& line_starts) {
    line_starts.clear();
    bool open = false;  // whether a place to break at lies on the current line
    std::uint32_t open_from = 0;
    std::int64_t column = start_column;
    for (const Opportunity& place : found.found()) {
        if (open && column + place.width > width) {
            line_starts.push_back(open_from);
            column = 0;
        }
        if (place.mandatory) {
            open = false;
            column = 0;
        } else {
            open = true;
            open_from = place.from;
            column += place.width;
        }
    }
    if (open && column + found.trailing > width) line_starts.push_back(open_from);
}

// ===========================================================================
// Writing
// ===========================================================================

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

// Finds the opportunities of `piece` into `found`. A piece that ends with a
// line feed never breaks just before it.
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

// Writes `keyword "value"` as gettext does: a string with a line feed inside
// or one too long for a line starts with an empty string on the keyword line,
// and goes on one line per piece that ends with a line feed, each wrapped at
// the page width. `prefix` starts every line ("#~ " for obsolete messages).
void write_string(std::string& out, std::string_view prefix, std::string_view keyword,
                  std::string_view value) {
    const int after_break = static_cast<int>(prefix.size()) + 1;  // prefix and quote
    const int width = kPageWidth - 1 - after_break;               // room for the closing quote
    if (fits_keyword_line(value, width - static_cast<int>(keyword.size()) - 1)) {
        out.append(prefix).append(keyword).append(" \"");
        append_escaped(out, value);
        out.append("\"\n");
        return;
    }
    // Kept from string to string, so that wrapping a long one allocates
    // nothing once the first few have been written.
    thread_local Opportunities found;
    thread_local std::vector<std::uint32_t> line_starts;
    bool first_line = true;
    std::size_t start = 0;
    do {
        std::size_t end = value.find('\n', start);
        end = end == std::string_view::npos ? value.size() : end + 1;
        const std::string_view piece = value.substr(start, end - start);
        find_opportunities(piece, found);
        for (;;) {
            int start_column = static_cast<int>(prefix.size()) + 1;
            if (first_line) start_column += static_cast<int>(keyword.size()) + 1;
            start_column -= after_break;
            wrap_lines(found, width, start_column, line_starts);
            if (first_line && !piece.empty() &&
                (end < value.size() || start_column > width || !line_starts.empty())) {
                out.append(prefix).append(keyword).append(" \"\"\n");
                first_line = false;
                continue;
            }
            break;
        }
        out.append(prefix);
        if (first_line) out.append(keyword).append(" ");
        out.push_back('"');
        // The lines between the wrapping points, escaped a run at a time.
        std::size_t line_from = 0;
        for (const std::uint32_t from : line_starts) {
            append_escaped(out, piece.substr(line_from, from - line_from));
            out.append("\"\n").append(prefix).append("\"");
            line_from = from;
        }
        append_escaped(out, piece.substr(line_from));
        out.append("\"\n");
        first_line = false;
        start = end;
    } while (start < value.size());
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

// Flags in gettext's order: fuzzy first, then the others as given, each once.
std::vector<std::string> ordered_flags(const std::vector<std::string>& given) {
    std::vector<std::string> flags;
    std::unordered_set<std::string_view> seen;
    if (std::find(given.begin(), given.end(), "fuzzy") != given.end()) {
        flags.emplace_back("fuzzy");
        seen.insert("fuzzy");
    }
    for (const std::string& flag : given)
        if (seen.insert(flag).second) flags.push_back(flag);
    return flags;
}

// Whether `flags` are in gettext's order already, as nearly all messages'
// flags are: then they need no reordered copy. A message has one or two
// flags, but a file may give one thousands: no search of those before.
bool flags_in_order(const std::vector<std::string>& flags) {
    if (flags.size() < 2) return true;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i > 0 && flags[i] == "fuzzy") return false;
        if (!seen.insert(flags[i]).second) return false;
    }
    return true;
}

void order_flags(std::vector<std::string>& flags) {
    if (!flags_in_order(flags)) flags = ordered_flags(flags);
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

enum class Field { none, msgctxt, msgid, msgid_plural, msgstr, previous_msgctxt, previous_msgid };

// Finds the messages whose key (the context, or none, and the msgid) an
// earlier message has, once the whole file is read. Each message's key is
// kept in an arena as it is read, and hashed there while it is in the cache;
// at the end the hashes are sorted, so that equal keys lie side by side, and
// the keys compared in full there. Looking every key up in a hash table as
// it comes costs a cache miss per message, which a large file feels; sorting
// reads memory in order.
class DuplicateFinder {
public:
    // Records the key of the complete message `m`, whose diagnostic, if it is
    // a duplicate, stands before the diagnostic at `diagnostic_at`.
    // `lent_id`, unless null, is a string equal to its msgid that stays
    // where it is until report() has returned, which it keeps instead of a
    // copy.
    void add(const PoMessage& m, std::size_t diagnostic_at, std::optional<std::string_view> lent_id) {
        const std::string_view context = m.msgctxt ? std::string_view(*m.msgctxt) : std::string_view();
        const std::string_view id = lent_id ? *lent_id : strings_.add(m.msgid);
        keys_.push_back({strings_.add(context), id, m.msgctxt.has_value(), m.line, diagnostic_at});
        hashes_.push_back({hash(keys_.back()), keys_.size() - 1});
    }

    // Inserts a "duplicate message definition" error into `diagnostics` for
    // every message whose key an earlier one has, naming the first of them,
    // each where it would stand had it been found as its message was read.
    void report(std::vector<PoDiagnostic>& diagnostics) {
        sort_hashes();
        const std::vector<Hash>& hashes = hashes_;
        struct Found {
            std::size_t diagnostic_at;
            std::size_t key;
            std::size_t first_line;
            bool operator<(const Found& o) const {
                return diagnostic_at != o.diagnostic_at ? diagnostic_at < o.diagnostic_at : key < o.key;
            }
        };
        std::vector<Found> found;
        std::vector<std::size_t> firsts;  // the first message of each key with the group's hash
        for (std::size_t group = 0; group < hashes.size();) {
            std::size_t end = group + 1;
            while (end < hashes.size() && hashes[end].hash == hashes[group].hash) ++end;
            // A hash of its own is a key of its own: its key, far away in
            // memory, need not be read.
            if (end - group == 1) {
                group = end;
                continue;
            }
            firsts.clear();
            for (std::size_t i = group; i < end; ++i) {  // in file order: sorted by index too
                const Key& key = keys_[hashes[i].key];
                const auto first = std::find_if(firsts.begin(), firsts.end(),
                                                [&](std::size_t f) { return same(keys_[f], key); });
                if (first == firsts.end()) {
                    firsts.push_back(hashes[i].key);
                } else {
                    found.push_back({key.diagnostic_at, hashes[i].key, keys_[*first].line});
                }
            }
            group = end;
        }
        std::sort(found.begin(), found.end());
        std::vector<PoDiagnostic> merged;
        merged.reserve(diagnostics.size() + found.size());
        std::size_t next = 0;
        for (const Found& f : found) {
            while (next < f.diagnostic_at) merged.push_back(std::move(diagnostics[next++]));
            merged.push_back({keys_[f.key].line, 0, true,
                              "duplicate message definition (the first is on line " +
                                  std::to_string(f.first_line) + ")"});
        }
        while (next < diagnostics.size()) merged.push_back(std::move(diagnostics[next++]));
        diagnostics.swap(merged);
    }

private:
    struct Hash {
        std::size_t hash;
        std::size_t key;  // index into keys_
        bool operator<(const Hash& o) const { return hash != o.hash ? hash < o.hash : key < o.key; }
    };
    struct Key {
        std::string_view context;  // in strings_
        std::string_view id;
        bool has_context;
        std::size_t line;
        std::size_t diagnostic_at;
    };

    // Sorts hashes_ by hash, then by key. They are first spread into buckets
    // by their top bits, in a pass that counts and one that places them,
    // each reading them in order; each bucket is then sorted on its own,
    // within the cache. Sorting a million hashes at once costs twice as much.
    // Placing writes to as many places in turn as there are buckets: at most
    // 2048, which the cache and the address translation buffers hold.
    void sort_hashes() {
        constexpr unsigned kHashBits = 8 * sizeof(std::size_t);
        constexpr unsigned kMostBucketBits = 11;
        const auto bits = static_cast<unsigned>(std::bit_width(hashes_.size() / 8));
        if (bits < 4) {
            std::sort(hashes_.begin(), hashes_.end());
            return;
        }
        const unsigned shift = kHashBits - std::min(bits, kMostBucketBits);
        const auto bucket = [&](const Hash& h) { return h.hash >> shift; };
        std::vector<std::size_t> starts((std::size_t{1} << (kHashBits - shift)) + 1, 0);
        for (const Hash& h : hashes_) ++starts[bucket(h) + 1];
        for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
        std::vector<Hash> placed(hashes_.size());
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (const Hash& h : hashes_) placed[next[bucket(h)]++] = h;  // in key order within a bucket
        for (std::size_t b = 0; b + 1 < starts.size(); ++b)
            std::sort(placed.begin() + static_cast<std::ptrdiff_t>(starts[b]),
                      placed.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]));
        hashes_.swap(placed);
    }

    static std::size_t hash(const Key& key) {
        const std::size_t h = std::hash<std::string_view>{}(key.id);
        return key.has_context ? h ^ (std::hash<std::string_view>{}(key.context) * 31 + 1) : h;
    }
    static bool same(const Key& a, const Key& b) {
        return a.has_context == b.has_context && a.context == b.context && a.id == b.id;
    }

    StringArena<char> strings_;
    std::deque<Key> keys_;      // in file order; a deque grows without copying
    std::vector<Hash> hashes_;  // one per key
};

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

    // After the last line: the diagnostics of the whole file.
    std::vector<PoDiagnostic> finish() {
        finish_message();
        duplicates_.report(diagnostics_);
        check_charset_and_encoding();
        return std::move(diagnostics_);
    }

private:
    void error(std::size_t column, std::string text) {
        diagnostics_.push_back({line_no_, column, true, std::move(text)});
    }

    // The current message is complete once it has a msgstr; anything that can
    // only start a message ends it.
    void end_if_translated() {
        if (!current_.msgstr.empty()) finish_message();
    }

    void finish_message() {
        const bool has_keywords = current_.line != 0;
        if (has_keywords && current_.msgstr.empty()) {
            diagnostics_.push_back({current_.line, 0, true, "missing 'msgstr' section"});
        } else if (has_keywords) {
            order_flags(current_.flags);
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
        // The msgstr strings are kept for the next messages' msgstr, with the
        // room they grew to: a million messages need no million allocations.
        for (std::string& s : current_.msgstr) spare_strings_.push_back(std::move(s));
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
            diagnostics_.push_back({current_.msgstr_line, 0, true, "missing 'msgstr[]' section"});
        } else if (!current_.msgid_plural && plural_indexed_) {
            diagnostics_.push_back({current_.msgstr_line, 0, true, "missing 'msgid_plural' section"});
        }
    }

    void check_duplicate() {
        if (!current_.obsolete) duplicates_.add(current_, diagnostics_.size(), lent_msgid_);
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
        if (bad) bad_strings_.push_back({current_.line, 0, true, "a string escape gives invalid UTF-8"});
    }

    static std::string_view trim_start(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        return s;
    }

    // Appends the words of `s` to `out`.
    static void append_words(std::vector<std::string>& out, std::string_view s, bool commas) {
        const auto separates = [&](char c) {
            return c == ' ' || c == '\t' || c == '\r' || (commas && c == ',');
        };
        for (std::size_t pos = 0; pos < s.size();) {
            if (separates(s[pos])) {
                ++pos;
                continue;
            }
            std::size_t end = pos;
            while (end < s.size() && !separates(s[end])) ++end;
            out.emplace_back(s.substr(pos, end - pos));
            pos = end;
        }
    }

    static std::string comment_text(std::string_view rest) {
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return std::string(rest);
    }

    void read_line(std::string_view line) {
        const std::string_view text = trim_start(line);
        column_base_ = line.size() - text.size();
        if (text.empty()) return;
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
        if (text.front() == '#') {
            read_comment(text);
            return;
        }
        read_entry_line(text, false, false);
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
        if (!keep_comments_) return;
        switch (kind) {
            case '.': current_.extracted.push_back(comment_text(text.substr(2))); break;
            case ':': append_words(current_.references, text.substr(2), false); break;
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
        std::size_t keyword_end = 0;
        while (keyword_end < text.size() && text[keyword_end] != ' ' &&
               text[keyword_end] != '\t' && text[keyword_end] != '"')
            ++keyword_end;
        const std::string_view keyword = text.substr(0, keyword_end);
        const std::string_view rest = text.substr(keyword_end);
        if (!start_field(keyword, obsolete, previous)) {
            error(0, "keyword \"" + std::string(keyword) + "\" unknown");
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
    bool start_field(std::string_view keyword, bool obsolete, bool previous) {
        if (previous) {
            if (keyword != "msgctxt" && keyword != "msgid" && keyword != "msgid_plural")
                return false;
            end_if_translated();
            if (keyword == "msgctxt") {
                field_ = Field::previous_msgctxt;
                current_.previous_msgctxt.emplace();
            } else if (keyword == "msgid") {
                field_ = Field::previous_msgid;
                current_.previous_msgid.emplace();
            } else {
                field_ = Field::none;  // a previous plural is read past
                skip_ = true;
            }
            return true;
        }
        if (keyword == "msgctxt" || keyword == "msgid") {
            const bool after_context = keyword == "msgid" && field_ == Field::msgctxt;
            if (!after_context) {
                end_if_translated();
                if (current_.line != 0) finish_message();
            }
            if (current_.line == 0) current_.line = line_no_;
            current_.obsolete = obsolete;
            if (keyword == "msgctxt") {
                current_.msgctxt.emplace();
                field_ = Field::msgctxt;
            } else {
                field_ = Field::msgid;
                has_msgid_ = true;
            }
            return true;
        }
        if (keyword == "msgid_plural") {
            if (field_ != Field::msgid) {
                error(0, "syntax error: msgid_plural without msgid");
                return true;
            }
            current_.msgid_plural.emplace();
            field_ = Field::msgid_plural;
            return true;
        }
        if (keyword == "msgstr" || keyword.substr(0, 7) == "msgstr[") {
            if (!has_msgid_) {  // none at all, or only a msgctxt before it
                error(0, "syntax error: msgstr without msgid");
                skip_ = true;
                field_ = Field::none;
                return true;
            }
            if (keyword == "msgstr" && !current_.msgstr.empty()) {
                error(0, "syntax error: a second msgstr");
                skip_ = true;
                field_ = Field::none;
                return true;
            }
            if (keyword != "msgstr") plural_indexed_ = true;
            if (current_.msgstr.empty()) current_.msgstr_line = line_no_;
            current_.msgstr.push_back(spare_string());
            field_ = Field::msgstr;
            return true;
        }
        return false;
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
            bool closed = false;
            while (pos < text.size()) {
                const char c = text[pos];
                if (c == '"') {
                    closed = true;
                    ++pos;
                    break;
                }
                if (c != '\\') {
                    // Up to the next quote or backslash, taken whole.
                    const std::size_t run_end = wordscan::find_any<'"', '\\'>(text, pos);
                    if (target != nullptr) target->append(text.substr(pos, run_end - pos));
                    pos = run_end;
                    continue;
                }
                const std::size_t escape_at = pos;
                if (!read_escape(text, pos, target)) {
                    error(column(text, escape_at), "invalid control sequence");
                    if (pos <= escape_at) pos = escape_at + 1;
                }
            }
            if (!closed) {
                error(0, "end-of-line within string");
                return;
            }
        }
    }

    // An escape at text[pos] (the backslash); advances past it.
    bool read_escape(std::string_view text, std::size_t& pos, std::string* target) {
        ++pos;
        if (pos >= text.size()) return false;
        const char c = text[pos];
        char value = 0;
        switch (c) {
            case 'n': value = '\n'; break;
            case 't': value = '\t'; break;
            case 'b': value = '\b'; break;
            case 'r': value = '\r'; break;
            case 'f': value = '\f'; break;
            case 'v': value = '\v'; break;
            case 'a': value = '\a'; break;
            case '\\': value = '\\'; break;
            case '"': value = '"'; break;
            default: break;
        }
        if (value != 0) {
            ++pos;
            if (target != nullptr) target->push_back(value);
            return true;
        }
        unsigned number = 0;
        std::size_t digits = 0;
        if (c >= '0' && c <= '7') {
            while (digits < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7') {
                number = number * 8 + static_cast<unsigned>(text[pos++] - '0');
                ++digits;
            }
        } else if (c == 'x') {
            ++pos;
            while (digits < 2 && pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
                const char h = text[pos++];
                number = number * 16 +
                         static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                ++digits;
            }
            if (digits == 0) return false;
        } else {
            return false;
        }
        if (target != nullptr) target->push_back(static_cast<char>(number & 0xFF));
        high_byte_escape_ = high_byte_escape_ || (target != nullptr && (number & 0x80) != 0);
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
            const auto charset = po_header_charset(header_->translation);
            // "CHARSET" is the placeholder of a template that names none.
            if (charset && *charset != "CHARSET" && !is_utf8_name(*charset)) {
                diagnostics_.push_back(
                    {header_->msgstr_line, 0, true,
                     "the charset is \"" + *charset +
                         "\", not UTF-8; convert the file first: msgconv -t UTF-8"});
                return;
            }
        }
        diagnostics_.insert(diagnostics_.end(), bad_lines_.begin(), bad_lines_.end());
        if (bad_lines_.empty())
            diagnostics_.insert(diagnostics_.end(), bad_strings_.begin(), bad_strings_.end());
    }

    // A line that is not UTF-8 is reported only once the charset is known.
    void check_line_utf8(std::string_view text) {
        const std::size_t bad = first_invalid_utf8(text);
        if (bad == kConverted) return;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < bad; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
        bad_lines_.push_back({line_no_, chars + 1, true, "invalid UTF-8 sequence"});
    }

    static bool is_utf8_name(std::string name) {
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        return name == "UTF-8" || name == "UTF8";
    }

    // The first header message's translation and where it stands.
    struct Header {
        std::string translation;
        std::size_t msgstr_line;
    };

    PoMessageSink take_;
    bool keep_comments_;
    bool sink_looks_only_;
    std::optional<std::string_view> lent_msgid_;  // for the message being handed over
    bool in_sink_ = false;                        // the sink is looking at current_
    std::vector<PoDiagnostic> diagnostics_;
    std::vector<PoDiagnostic> bad_lines_;    // reported when the charset is UTF-8
    std::vector<PoDiagnostic> bad_strings_;  // reported when no line is invalid UTF-8
    std::optional<Header> header_;
    PoMessage current_;
    std::vector<std::string> spare_strings_;  // msgstr strings of earlier messages, for reuse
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

void PoReader::read(std::string_view bytes) {
    std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
        partial_.append(bytes);
        return;
    }
    // The line that an earlier piece began.
    if (!partial_.empty()) {
        partial_.append(bytes.substr(0, end));
        lines_->reader.line(partial_, false);
        partial_.clear();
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
    partial_.append(bytes);
}

std::vector<PoDiagnostic> PoReader::finish() {
    // The bytes after the last line feed are a line of their own; so is an
    // empty file's nothing.
    if (!partial_.empty() || lines_read_ == 0) lines_->reader.line(partial_, false);
    partial_.clear();
    return lines_->reader.finish();
}

std::vector<PoDiagnostic> read_po_messages(std::string_view bytes, const PoMessageSink& take) {
    PoReader reader(take);
    reader.read(bytes);
    return reader.finish();
}

PoCatalog read_po(std::string_view bytes) {
    PoCatalog catalog;
    // A message takes a few lines of some 30 bytes at least.
    catalog.messages.reserve(bytes.size() / 96);
    catalog.diagnostics = read_po_messages(
        bytes, [&](PoMessage& message) { catalog.messages.push_back(std::move(message)); });
    return catalog;
}

std::optional<std::string> po_header_field(std::string_view header, std::string_view name) {
    for (std::size_t pos = 0; pos < header.size();) {
        std::size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view line = header.substr(pos, end - pos);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == ':') {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
                value.remove_suffix(1);
            return std::string(value);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> po_header_charset(std::string_view header) {
    const auto type = po_header_field(header, "Content-Type");
    if (!type) return std::nullopt;
    const std::size_t at = type->find("charset=");
    if (at == std::string::npos) return std::nullopt;
    std::size_t end = at + 8;
    while (end < type->size() && (*type)[end] != ';' && (*type)[end] != ' ') ++end;
    return type->substr(at + 8, end - at - 8);
}

}  // namespace lexcrib
