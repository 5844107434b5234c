// SPDX-License-Identifier: MIT
// PO files: the writer's layout, escapes and line breaking, held to msgcat's
// own output, and the reader, held to what gettext's tools and editors write
// and refuse.
#include "po/pofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "po/linebreak.h"
#include "text/utf8.h"

namespace {

using lexcrib::PoMessage;

// ---- Writing -----------------------------------------------------------------

PoMessage message(std::string context, std::string id, std::string str = "") {
    PoMessage m;
    m.msgctxt = std::move(context);
    m.msgid = std::move(id);
    m.msgstr.push_back(std::move(str));
    return m;
}

TEST(PoWrite, LaysOutCommentsEscapesAndWrappedLinesAsMsgcatDoes) {
    PoMessage header;
    header.comments = {"A comment", ""};
    header.flags = {"fuzzy"};
    header.msgstr = {"Content-Type: text/plain; charset=UTF-8\n"};
    PoMessage first = message("0", "Tab\there, \"quoted\" \\ and\nnext line");
    first.references = {"sample.str:0"};
    first.flags = {"qt-format", "fuzzy"};
    // 78 columns of words: one more than a continuation line holds.
    PoMessage second = message("1", std::string(38, 'a') + " " + std::string(36, 'b') + " cc");
    PoMessage obsolete = message("2", "gone", "weg");
    obsolete.obsolete = true;
    obsolete.previous_msgid = "went";
    const std::string expected =
        "# A comment\n"
        "#\n"
        "#, fuzzy\n"
        "msgid \"\"\n"
        "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\n"
        "#: sample.str:0\n"
        "#, fuzzy, qt-format\n"
        "msgctxt \"0\"\n"
        "msgid \"\"\n"
        "\"Tab\\there, \\\"quoted\\\" \\\\ and\\n\"\n"
        "\"next line\"\n"
        "msgstr \"\"\n"
        "\n"
        "msgctxt \"1\"\n"
        "msgid \"\"\n"
        "\"" + std::string(38, 'a') + " " + std::string(36, 'b') + " \"\n"
        "\"cc\"\n"
        "msgstr \"\"\n"
        "\n"
        "#~| msgid \"went\"\n"
        "#~ msgctxt \"2\"\n"
        "#~ msgid \"gone\"\n"
        "#~ msgstr \"weg\"\n";
    EXPECT_EQ(lexcrib::write_po({header, first, second, obsolete}), expected);
}

// The writer passes eight bytes at a time over text that needs no escape:
// every escaped byte, and the control characters below 0x0E that have no
// escape, at every place in and across those words.
TEST(PoWrite, EscapesAtEveryPlaceOfAWord) {
    const struct {
        char byte;
        std::string written;
    } kCases[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\t', "\\t"}, {'\r', "\\r"},
                  {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\v', "\\v"},
                  {'\x01', "\x01"}, {'\x06', "\x06"}};
    for (const auto& c : kCases) {
        for (std::size_t at = 0; at < 19; ++at) {
            SCOPED_TRACE(testing::Message() << int{c.byte} << " at " << at);
            std::string text(19, 'a');
            text[at] = c.byte;
            std::string expected(19, 'a');
            expected.replace(at, 1, c.written);
            EXPECT_EQ(lexcrib::write_po({message("0", text)}),
                      "msgctxt \"0\"\nmsgid \"" + expected + "\"\nmsgstr \"\"\n");
        }
    }
}

TEST(PoWrite, LineEndsAtTheLastBreakThatFits) {
    struct Case {
        std::string id;
        std::vector<std::string> lines;  // the continuation lines' contents
    };
    const std::string w77(77, 'x');
    const std::vector<Case> cases = {
        // 71 columns fit on the keyword line.
        {std::string(71, 'x'), {}},
        // One word longer than a line is never cut, and stays on the keyword line.
        {std::string(100, 'x'), {}},
        // A break after the space; a line ends with its spaces.
        {std::string(70, 'x') + " " + std::string(10, 'y'), {std::string(70, 'x') + " ", std::string(10, 'y')}},
        // Exactly 77 columns fill a continuation line.
        {std::string(76, 'x') + " " + "y", {std::string(76, 'x') + " ", "y"}},
        // No break before a closing bracket or after an opening one.
        {std::string(75, 'x') + " (a)", {std::string(75, 'x') + " ", "(a)"}},
        // An ideograph may end a line without a space; it takes two columns.
        {std::string(74, 'x') + "\xE4\xB8\xAD\xE4\xB8\xAD", {std::string(74, 'x') + "\xE4\xB8\xAD", "\xE4\xB8\xAD"}},
    };
    for (const Case& c : cases) {
        std::string expected = "msgctxt \"0\"\nmsgid ";
        if (c.lines.empty()) {
            expected += "\"" + c.id + "\"\n";
        } else {
            expected += "\"\"\n";
            for (const std::string& line : c.lines) expected += "\"" + line + "\"\n";
        }
        expected += "msgstr \"\"\n";
        EXPECT_EQ(lexcrib::write_po({message("0", c.id)}), expected) << c.id;
    }
}

// ---- The writer's fast paths against the plain walk ----------------------------
//
// The writer passes over runs of letters without the pair-table rules (two
// bytes of a character as one number, eight ASCII letters at a time), wraps
// as it walks, takes short strings for the keyword line at a glance and
// copies lines between the escapes it noted. The plain form below takes
// every character through the rules, keeps every place, wraps over them
// afterwards and escapes byte by byte: both must give the same bytes.
namespace plain {

using lexcrib::linebreak::Break;
using lexcrib::linebreak::BreakRules;
using lexcrib::linebreak::CharClass;
using lexcrib::linebreak::class_of;

constexpr int kPageWidth = 79;

char escape_letter(char c) {
    switch (c) {
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        case '\\': return '\\';
        case '"': return '"';
        default: return 0;
    }
}

struct Place {
    std::size_t from;
    std::int64_t width;
    bool mandatory;
};

struct Places {
    std::vector<Place> places;
    std::int64_t trailing = 0;
};

// Calls `visit(class, byte offset, forbidden)` for every written character.
template <class Visit>
void for_each_written(std::string_view piece, Visit visit) {
    for (std::size_t pos = 0; pos < piece.size();) {
        const char letter = escape_letter(piece[pos]);
        if (letter != 0) {
            visit(class_of(U'\\'), pos, piece[pos] == '\n' && pos + 1 == piece.size());
            visit(class_of(static_cast<unsigned char>(letter)), pos, true);
            ++pos;
            continue;
        }
        const lexcrib::Utf8Char ch = lexcrib::utf8_char_at(piece, pos);
        visit(class_of(ch.code_point), pos, false);
        pos += ch.length;
    }
}

Places places_of(std::string_view piece) {
    Places found;
    BreakRules rules;
    for_each_written(piece, [&](CharClass c, std::size_t from, bool forbidden) {
        Break at = rules.before(c.cls);
        if (forbidden) at = Break::prohibited;
        if (at != Break::prohibited) {
            found.places.push_back({from, found.trailing, at == Break::mandatory});
            found.trailing = 0;
        }
        if (at != Break::mandatory) found.trailing += c.columns;
    });
    return found;
}

std::vector<std::size_t> wrap(const Places& found, int width, int start_column) {
    std::vector<std::size_t> starts;
    bool open = false;
    std::size_t open_from = 0;
    std::int64_t column = start_column;
    for (const Place& place : found.places) {
        if (open && column + place.width > width) {
            starts.push_back(open_from);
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
    if (open && column + found.trailing > width) starts.push_back(open_from);
    return starts;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const char letter = escape_letter(c);
        if (letter != 0) {
            out += '\\';
            out += letter;
        } else {
            out += c;
        }
    }
    return out;
}

// Whether `value` stays on the keyword line: no line feed before its end,
// and its written characters within `room` columns.
bool fits_keyword_line(std::string_view value, std::int64_t room) {
    const std::size_t feed = value.find('\n');
    if (feed != std::string_view::npos && feed + 1 < value.size()) return false;
    std::int64_t used = 0;
    for_each_written(value, [&](CharClass c, std::size_t, bool) { used += c.columns; });
    return used <= room;
}

// `keyword "value"` as gettext writes it.
std::string string_lines(std::string_view prefix, std::string_view keyword, std::string_view value) {
    const int width = kPageWidth - 1 - static_cast<int>(prefix.size()) - 1;
    const int keyword_column = static_cast<int>(keyword.size()) + 1;
    std::string out;
    if (fits_keyword_line(value, width - keyword_column))
        return std::string(prefix) + std::string(keyword) + " \"" + escaped(value) + "\"\n";
    bool first_line = true;
    std::size_t start = 0;
    do {
        std::size_t end = value.find('\n', start);
        end = end == std::string_view::npos ? value.size() : end + 1;
        const std::string_view piece = value.substr(start, end - start);
        const Places found = places_of(piece);
        std::vector<std::size_t> starts = wrap(found, width, first_line ? keyword_column : 0);
        if (first_line && !piece.empty() && (end < value.size() || keyword_column > width || !starts.empty())) {
            out += std::string(prefix) + std::string(keyword) + " \"\"\n";
            first_line = false;
            starts = wrap(found, width, 0);
        }
        out += std::string(prefix) + (first_line ? std::string(keyword) + " " : "") + "\"";
        std::size_t from = 0;
        for (const std::size_t line : starts) {
            out += escaped(piece.substr(from, line - from)) + "\"\n" + std::string(prefix) + "\"";
            from = line;
        }
        out += escaped(piece.substr(from)) + "\"\n";
        first_line = false;
        start = end;
    } while (start < value.size());
    return out;
}

// A message of context "0" whose msgid and msgstr are `text`, as write_po
// must write it.
std::string message_text(const std::string& text, bool obsolete) {
    const std::string prefix = obsolete ? "#~ " : "";
    return string_lines(prefix, "msgctxt", "0") + string_lines(prefix, "msgid", text) +
           string_lines(prefix, "msgstr", text);
}

}  // namespace plain

// The characters where the letter runs and the rules could part: ASCII
// letters and the other ASCII of class AL, digits, spaces, every escape,
// controls; two-byte letters of one column, of two (unassigned Greek), two-
// byte combining marks, a two-byte mandatory break (U+0085), no-break and
// soft hyphen; three- and four-byte characters.
const std::vector<std::string> kEdgePieces = {
    "a", "Z", "#", "~", "@", "`", "_", "1", " ", "  ", "-", "(", ")", ",", "%", "\t", "\"", "\\", "\n",
    "\r", "\x01", "\x7F", "\xC3\xA9", "\xD0\x96", "\xCE\xB1", "\xCD\xB8", "\xCE\x80", "\xCC\x81",
    "\xD2\x83", "\xC2\x85", "\xC2\xA0", "\xC2\xAD", "\xE4\xB8\xAD", "\xE2\x80\x8B", "\xF0\x9F\x98\x80",
};

void expect_written_as_plain(const std::string& text) {
    for (const bool obsolete : {false, true}) {
        PoMessage m = message("0", text, text);
        m.obsolete = obsolete;
        ASSERT_EQ(lexcrib::write_po({m}), plain::message_text(text, obsolete))
            << (obsolete ? "obsolete: " : "") << plain::escaped(text);
    }
}

// Each piece at every offset of a text of words of one to nine letters,
// which takes it across eight-byte words, word ends, line ends and the
// text's end.
TEST(PoWriteFastPaths, EveryEdgeCharacterAtEveryPlaceOfAText) {
    std::string words;
    for (std::size_t length = 1; words.size() < 150; length = length % 9 + 1) words += std::string(length, 'w') + " ";
    words.pop_back();
    for (const std::string& piece : kEdgePieces) {
        for (std::size_t at = 0; at <= words.size(); ++at) {
            std::string text = words;
            text.insert(at, piece);
            expect_written_as_plain(text);
            expect_written_as_plain(text.substr(0, at + piece.size()));  // the piece at the end
        }
    }
}

// Texts of up to twice a line (the keyword line's glance and the lines of
// long words), words of two-byte letters among them.
TEST(PoWriteFastPaths, RandomTextsOfEdgeCharacters) {
    std::mt19937 random(20241225);
    const std::vector<std::string> letters = {"a", "Q", "\xC3\xA9", "\xD0\x96", "\xCE\xB1", " "};
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        const std::size_t length = random() % 160;
        while (text.size() < length) {
            const bool edge = random() % 6 == 0;
            text += edge ? kEdgePieces[random() % kEdgePieces.size()] : letters[random() % letters.size()];
        }
        expect_written_as_plain(text);
    }
}

// ---- Reading -------------------------------------------------------------------

TEST(PoRead, TakesWhatGettextToolsAndEditorsWrite) {
    const std::string file =
        "\xEF\xBB\xBF# translator\r\n"
        "msgid \"\"\r\n"
        "msgstr \"\"\r\n"
        "\"Content-Type: text/plain; charset=utf-8\\n\"\r\n"
        "\r\n"
        "# note\n"
        "#. extracted\n"
        "#: a.str:1 a.str:2\n"
        "#, fuzzy, qt-format\n"
        "#| msgctxt \"1\"\n"
        "#| msgid \"old \"\n"
        "#| \"text\"\n"
        "msgctxt \"1\"\n"
        "msgid \"\"\n"
        "\"esc \\a\\b\\f\\n\\r\\t\\v\\\\\\\"\" \"\\101\\x42\"\n"
        "msgstr \"x\"\n"
        "  msgctxt \"2\"\n"
        "\tmsgid   \"indented\"\n"
        "msgstr \"\"\n"
        "\n"
        "#~ msgctxt \"3\"\n"
        "#~ msgid \"gone\"\n"
        "#~ msgstr \"weg\"\n"
        "#~ msgctxt \"1\"\n"
        "#~ msgid \"\"\n"
        "#~ \"esc \\a\\b\\f\\n\\r\\t\\v\\\\\\\"AB\"\n"
        "#~ msgstr \"same key as an active one\"";
    const lexcrib::PoCatalog catalog = lexcrib::read_po(file);
    EXPECT_TRUE(catalog.diagnostics.empty());
    ASSERT_EQ(catalog.messages.size(), 5u);
    const PoMessage& header = catalog.messages[0];
    EXPECT_TRUE(header.is_header());
    EXPECT_EQ(header.comments, (std::vector<std::string>{"translator"}));
    EXPECT_EQ(lexcrib::po_header_charset(header.translation()), "utf-8");

    const PoMessage& m = catalog.messages[1];
    EXPECT_EQ(m.comments, (std::vector<std::string>{"note"}));
    EXPECT_EQ(m.extracted, (std::vector<std::string>{"extracted"}));
    EXPECT_EQ(m.references, (std::vector<std::string>{"a.str:1", "a.str:2"}));
    EXPECT_EQ(m.flags, (std::vector<std::string>{"fuzzy", "qt-format"}));
    EXPECT_TRUE(m.fuzzy());
    EXPECT_EQ(m.previous_msgctxt, "1");
    EXPECT_EQ(m.previous_msgid, "old text");
    EXPECT_EQ(m.msgctxt, "1");
    EXPECT_EQ(m.msgid, "esc \a\b\f\n\r\t\v\\\"AB");
    EXPECT_EQ(m.translation(), "x");
    EXPECT_EQ(m.line, 13u);
    EXPECT_EQ(m.msgstr_line, 16u);
    EXPECT_EQ(catalog.messages[2].line, 17u);

    EXPECT_EQ(catalog.messages[2].msgid, "indented");
    EXPECT_TRUE(catalog.messages[3].obsolete);
    EXPECT_EQ(catalog.messages[3].translation(), "weg");
    EXPECT_TRUE(catalog.messages[4].obsolete);
}

TEST(PoRead, RefusesWithALineNumberWhatMsgfmtRefuses) {
    struct Case {
        const char* name;
        std::string file;
        std::size_t line, column;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"invalid escape", "msgid \"a\\q\"\nmsgstr \"b\"\n", 1, 9, "invalid control sequence"},
        {"single quote escape", "msgid \"a\"\nmsgstr \"\\'\"\n", 2, 9, "invalid control sequence"},
        {"unterminated string", "msgid \"a\"\nmsgstr \"b\n", 2, 0, "end-of-line within string"},
        {"missing msgstr", "msgid \"a\"\n\nmsgid \"b\"\nmsgstr \"c\"\n", 1, 0, "missing 'msgstr' section"},
        {"duplicate", "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"c\"\n",
         4, 0, "duplicate message definition (the first is on line 1)"},
        {"unknown keyword", "msgfoo \"a\"\nmsgstr \"c\"\n", 1, 0, "keyword \"msgfoo\" unknown"},
        // Found by fuzzing: a second msgstr used to replace the first silently.
        {"second msgstr", "msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n", 3, 0,
         "syntax error: a second msgstr"},
        {"junk after a string", "msgid \"a\" x\nmsgstr \"c\"\n", 1, 11, "syntax error"},
        // Found by fuzzing: a msgctxt and a msgstr used to read as a message
        // with an empty msgid, and an escape in a previous msgid to give
        // bytes that are not UTF-8 unnoticed.
        {"msgctxt without msgid", "msgctxt \"1\"\nmsgstr \"c\"\n", 2, 0,
         "syntax error: msgstr without msgid"},
        {"escape in a previous msgid", "#| msgid \"\\202\"\nmsgid \"a\"\nmsgstr \"c\"\n", 2, 0,
         "a string escape gives invalid UTF-8"},
        {"plural without index", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"c\"\n", 3, 0,
         "missing 'msgstr[]' section"},
        {"invalid UTF-8", "msgid \"a\"\nmsgstr \"\xC3\xA9\xC3(\"\n", 2, 10, "invalid UTF-8 sequence"},
        {"another charset",
         "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\nmsgid \"\xE9\"\nmsgstr \"\"\n",
         2, 0, "the charset is \"ISO-8859-1\", not UTF-8; convert the file first: msgconv -t UTF-8"},
    };
    for (const Case& c : cases) {
        const lexcrib::PoCatalog catalog = lexcrib::read_po(c.file);
        ASSERT_FALSE(catalog.diagnostics.empty()) << c.name;
        const lexcrib::PoDiagnostic& d = catalog.diagnostics.front();
        EXPECT_TRUE(d.error) << c.name;
        EXPECT_EQ(d.line, c.line) << c.name;
        EXPECT_EQ(d.column, c.column) << c.name;
        EXPECT_EQ(d.text, c.text) << c.name;
    }
}

// The reader given a file in pieces, split anywhere, must see the very lines
// of the whole file: the same messages and the same diagnostics, in order,
// whether a piece ends inside a line, a CRLF, a UTF-8 sequence or the byte
// order mark. Each file carries a fault of its own so that the diagnostics
// differ; the last lines have no line feed after them.
// Found by fuzzing: carriage returns before a line feed are line-end noise,
// however many there are (msgcat drops them all), and a message's flags come
// back in the order the writer, like msgcat, puts them.
TEST(PoRead, FuzzFindingsStayMended) {
    const lexcrib::PoCatalog crs = lexcrib::read_po("msgid \"a\"\r\r\nmsgstr \"b\"\r\r\r\n");
    EXPECT_FALSE(crs.has_errors());
    ASSERT_EQ(crs.messages.size(), 1u);
    EXPECT_EQ(crs.messages[0].msgid, "a");
    EXPECT_EQ(crs.messages[0].translation(), "b");

    const std::string header = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    const std::string body = "msgctxt \"1\"\nmsgid \"a %1\"\nmsgstr \"b %1\"\n";
    const lexcrib::PoCatalog flagged =
        lexcrib::read_po(header + "\n#, qt-format, fuzzy\n" + body);
    EXPECT_FALSE(flagged.has_errors());
    EXPECT_EQ(lexcrib::write_po(flagged.messages), header + "\n#, fuzzy, qt-format\n" + body);
}

TEST(PoReadInPieces, GivesWhatReadingTheWholeFileGives) {
    const std::vector<std::string> files = {
        "",
        "\xEF\xBB\xBF",
        std::string("\xEF\xBB\xBFmsgid \"\"\r\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\r\n\r\n") +
            "#: a.str:1\r\n#, fuzzy\r\nmsgctxt \"1\"\r\nmsgid \"\xC3\xA9t\xC3\xA9\"\r\nmsgstr \"\"\r\n\"x\"",
        "msgid \"a\"\nmsgstr \"\xC3\xA9\xC3(\"\n\nmsgid \"b\"\nmsgstr \"\\xff\"\n",
        std::string("msgid \"q\"\nmsgstr \"\\xc3\"\n\nmsgctxt \"1\"\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgid \"lone\"\n\n") +
            "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"c\"\n#~ msgid \"old\"\n#~ msgstr \"alt\"",
    };
    const auto key = [](const lexcrib::PoCatalog& c) {
        std::string text;
        for (const PoMessage& m : c.messages)
            text += (m.msgctxt ? *m.msgctxt : "-") + "|" + m.msgid + "|" + m.translation() + "|" +
                    std::to_string(m.line) + "|" + std::to_string(m.msgstr_line) + "|" +
                    std::to_string(m.flags.size()) + "|" + (m.obsolete ? "obsolete" : "") + "\n";
        for (const lexcrib::PoDiagnostic& d : c.diagnostics)
            text += std::to_string(d.line) + ":" + std::to_string(d.column) + ":" +
                    (d.error ? "error " : "warning ") + d.text + "\n";
        return text;
    };
    for (const std::string& file : files) {
        const std::string whole = key(lexcrib::read_po(file));
        for (std::size_t piece = 1; piece <= file.size() + 1; ++piece) {
            lexcrib::PoCatalog pieces;
            lexcrib::PoReader reader(
                [&](PoMessage& m) { pieces.messages.push_back(std::move(m)); });
            for (std::size_t at = 0; at < file.size(); at += piece)
                reader.read(std::string_view(file).substr(at, piece));
            pieces.diagnostics = reader.finish();
            EXPECT_EQ(key(pieces), whole) << "pieces of " << piece << " bytes of\n" << file;
        }
    }
}

// ---- Held to msgcat --------------------------------------------------------------

std::string run_msgcat(const std::string& po) {
    fixtures::TempDir dir;
    const auto in = dir / "in.po";
    const auto out = dir / "out.po";
    fixtures::write_file(in, fixtures::Bytes(po.begin(), po.end()));
    const std::string command = std::string("'") + LEXCRIB_MSGCAT + "' '" + in.string() + "' -o '" +
                                out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "msgcat failed";
    const fixtures::Bytes bytes = fixtures::read_file(out);
    return std::string(bytes.begin(), bytes.end());
}

// The line where two texts first differ, with the line of each; empty when
// they are the same.
std::string first_difference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    const std::size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    const std::size_t start = a.rfind('\n', at == 0 ? 0 : at - 1) + 1;
    const auto line = [&](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
    return "line " + std::to_string(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(start), '\n') + 1) + ":\n  " +
           line(a) + "\n  " + line(b);
}

// A large file's keys are sorted in buckets of their hashes' top bits: the
// duplicates must still be found, each named with the first message of its
// key, and reported in file order among the other diagnostics.
struct FileWithDuplicates {
    std::string file;
    std::vector<std::size_t> starts;  // the first line of each message
};

FileWithDuplicates large_file_with_duplicates() {
    FileWithDuplicates f;
    std::size_t line = 1;
    const auto add = [&](const std::string& context, const std::string& id, bool broken = false) {
        f.starts.push_back(line);
        f.file += "msgctxt \"" + context + "\"\nmsgid \"" + id + "\"\n" +
                  (broken ? "msgstr \"\\q\"\n" : "msgstr \"\"\n") + "\n";
        line += 4;
    };
    for (int i = 0; i < 3000; ++i) add(std::to_string(i), "text " + std::to_string(i % 7));
    add("17", "text 3");            // message 3000: the key of message 17
    add("17", "text 4");            // another msgid: a key of its own
    add("2999", "text 3", true);    // message 3002: message 2999's key, after an error of its own
    add("0", "text 0");             // message 3003: message 0's key
    add("17", "text 3");            // message 3004: message 17's key again
    return f;
}

std::vector<std::string> diagnostic_lines(const std::vector<lexcrib::PoDiagnostic>& diagnostics) {
    std::vector<std::string> lines;
    lines.reserve(diagnostics.size());
    for (const lexcrib::PoDiagnostic& d : diagnostics)
        lines.push_back(std::to_string(d.line) + ": " + d.text);
    return lines;
}

TEST(PoRead, FindsDuplicatesInALargeFile) {
    const FileWithDuplicates large = large_file_with_duplicates();
    const std::vector<std::size_t>& starts = large.starts;
    const std::vector<std::string> got = diagnostic_lines(lexcrib::read_po(large.file).diagnostics);
    const auto duplicate = [&](std::size_t message, std::size_t first) {
        return std::to_string(starts[message]) + ": duplicate message definition (the first is on line " +
               std::to_string(starts[first]) + ")";
    };
    const std::vector<std::string> expected = {
        duplicate(3000, 17),
        std::to_string(starts[3002] + 2) + ": invalid control sequence",
        duplicate(3002, 2999),
        duplicate(3003, 0),
        duplicate(3004, 17),
    };
    EXPECT_EQ(got, expected);
}

// Keys are hashed eight bytes at a time: a key of every length seen twice
// is one duplicate, and keys that differ only in their last byte, or in
// having an empty context or none, are not, wherever that byte falls
// against the words.
TEST(PoRead, FindsDuplicatesOfEveryLength) {
    std::string file;
    std::size_t line = 1;
    std::vector<std::string> expected;
    std::vector<std::size_t> first_of_length;
    const auto add = [&](const std::string& key_lines) {  // returns the message's first line
        const std::size_t start = line;
        file += key_lines + "msgstr \"\"\n\n";
        line += static_cast<std::size_t>(std::count(key_lines.begin(), key_lines.end(), '\n')) + 2;
        return start;
    };
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string id(length, 'k');
        const std::string other = length == 0 ? "x" : std::string(length - 1, 'k') + "j";
        first_of_length.push_back(add("msgctxt \"c\"\nmsgid \"" + id + "\"\n"));
        (void)add("msgctxt \"c\"\nmsgid \"" + other + "\"\n");
        (void)add("msgid \"" + id + "\"\n");
        (void)add("msgctxt \"\"\nmsgid \"" + id + "\"\n");
        (void)add("msgctxt \"" + id + "\"\nmsgid \"c\"\n");
    }
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::size_t at = add("msgctxt \"c\"\nmsgid \"" + std::string(length, 'k') + "\"\n");
        expected.push_back(std::to_string(at) + ": duplicate message definition (the first is on line " +
                           std::to_string(first_of_length[length]) + ")");
    }
    EXPECT_EQ(diagnostic_lines(lexcrib::read_po(file).diagnostics), expected);
}

// A file of many faults keeps the diagnostics of the first
// kMostPoDiagnostics, in the order they are reported (the reader's own in
// file order, the duplicates among them where they stand, the lines that are
// not UTF-8 last), and counts the others; read in pieces alike.
TEST(PoRead, KeepsTheFirstDiagnosticsAndCountsTheOthers) {
    std::string file;
    std::vector<std::string> found;  // every diagnostic, in the order reported
    std::vector<std::string> not_utf8;
    std::size_t line = 0;
    // A message is complete, and its duplicate found, once a line that can
    // only start another comes: after a faulty line before that one.
    std::string complete;
    std::size_t first_lines[3] = {};
    for (int i = 0; i < 150; ++i) {
        if (i % 3 == 0) {
            file += "bogus\n";
            found.push_back(std::to_string(++line) + ": keyword \"bogus\" unknown");
        }
        if (i % 5 == 0) {
            file += "# \xFF\n";
            not_utf8.push_back(std::to_string(++line) + ": invalid UTF-8 sequence");
        }
        if (!complete.empty()) found.push_back(complete);
        // Three keys in turn: the duplicates are found a key at a time, not
        // in file order.
        const int key = i % 3;
        file += "msgctxt \"" + std::to_string(key) + "\"\nmsgid \"a\"\nmsgstr \"\"\n";
        if (i < 3) first_lines[key] = line + 1;
        complete = i < 3 ? ""
                         : std::to_string(line + 1) +
                               ": duplicate message definition (the first is on line " +
                               std::to_string(first_lines[key]) + ")";
        line += 3;
    }
    found.push_back(complete);
    found.insert(found.end(), not_utf8.begin(), not_utf8.end());
    ASSERT_GT(found.size(), lexcrib::kMostPoDiagnostics);
    const std::vector<std::string> first(found.begin(),
                                         found.begin() + lexcrib::kMostPoDiagnostics);

    const lexcrib::PoCatalog whole = lexcrib::read_po(file);
    EXPECT_EQ(diagnostic_lines(whole.diagnostics), first);
    EXPECT_EQ(whole.unkept_diagnostics, found.size() - first.size());
    EXPECT_EQ(whole.messages.size(), 150u);

    lexcrib::PoReader reader([](const PoMessage&) {}, lexcrib::PoComments::flags_only,
                             lexcrib::PoHandOver::looks_only);
    for (std::size_t at = 0; at < file.size(); at += 7)
        reader.read(std::string_view(file).substr(at, 7));
    EXPECT_EQ(diagnostic_lines(reader.finish()), first);
    EXPECT_EQ(reader.unkept_diagnostics(), found.size() - first.size());
}

// Input quoted in a diagnostic: in PO string escapes, so that no control
// character, NUL or byte that is not UTF-8 reaches a terminal raw, and cut
// after 80 characters, an escape or a letter of several bytes counting as
// one.
TEST(PoQuote, EscapesAndCutsTheInputItQuotes) {
    const std::string ellipsis = "\xE2\x80\xA6";
    std::string e_acute_81;
    for (int i = 0; i < 81; ++i) e_acute_81 += "\xC3\xA9";
    struct Case {
        std::string text, quoted;
    };
    const std::vector<Case> cases = {
        {"msgfoo", "\"msgfoo\""},
        {"", "\"\""},
        {"a\nb\tc\"d\\e\r\a\b\f\v", R"("a\nb\tc\"d\\e\r\a\b\f\v")"},
        {std::string("x\x01y") + '\0' + "z\x1B\x7F", R"("x\001y\000z\033\177")"},
        {"\xC2\x85 \xC3\xA9 \xFF \xE2\x82", "\"\\302\\205 \xC3\xA9 \\377 \\342\\202\""},
        {std::string(80, 'x'), "\"" + std::string(80, 'x') + "\""},
        {std::string(81, 'x'), "\"" + std::string(80, 'x') + "\"" + ellipsis},
        {e_acute_81, "\"" + e_acute_81.substr(0, 160) + "\"" + ellipsis},
        {std::string(100, '\n'),
         [] {
             std::string q = "\"";
             for (int i = 0; i < 80; ++i) q += "\\n";
             return q + "\"\xE2\x80\xA6";
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lexcrib::quoted_excerpt(c.text), c.quoted)
            << fixtures::to_hex(fixtures::Bytes(c.text.begin(), c.text.end()));
}

// A sink that only looks may lend the reader its own copies of the msgids;
// the duplicates are found as from the reader's copies, and a lent string
// that is not the msgid is not taken for it.
TEST(PoRead, LentMsgidsFindTheSameDuplicates) {
    const std::string file = large_file_with_duplicates().file;
    const std::vector<std::string> expected = diagnostic_lines(lexcrib::read_po(file).diagnostics);
    std::deque<std::string> held;  // strings that stay where they are
    std::size_t count = 0;
    lexcrib::PoReader* lender = nullptr;
    lexcrib::PoReader reader(
        [&](const PoMessage& m) {
            // Every third message lends a wrong string, which the reader
            // must ignore: "text 3" for "text 4" and the other way round.
            std::string lent = m.msgid;
            if (++count % 3 == 0) lent.back() = lent.back() == '3' ? '4' : '3';
            held.push_back(lent);
            lender->lend_msgid(held.back());
        },
        lexcrib::PoComments::keep, lexcrib::PoHandOver::looks_only);
    lender = &reader;
    reader.read(file);
    EXPECT_EQ(diagnostic_lines(reader.finish()), expected);

    // Lent between two pieces of the file, while the msgid "abc" is read
    // only as far as "ab", the string is not taken for it.
    lexcrib::PoReader early([](const PoMessage&) {}, lexcrib::PoComments::keep,
                            lexcrib::PoHandOver::looks_only);
    const std::string ab = "ab";
    early.read("msgctxt \"1\"\nmsgid \"ab\"\n");
    early.lend_msgid(ab);
    early.read("\"c\"\nmsgstr \"\"\n\nmsgctxt \"1\"\nmsgid \"ab\"\nmsgstr \"\"\n");
    EXPECT_TRUE(early.finish().empty());
}

// A reader asked for the flags only gives every message as a full reader
// does, with its flags, strings and lines, but without its other comments.
TEST(PoRead, FlagsOnlyReaderLeavesTheOtherCommentsOut) {
    const std::string file =
        "# translator\n#. extracted\n#: a.str:1 a.str:2\n#, fuzzy, qt-format\n#| msgid \"old\"\n"
        "msgctxt \"1\"\nmsgid \"a %1\"\nmsgstr \"b %1\"\n\n#: a.str:3\nmsgid \"c\"\nmsgstr \"d\"\n";
    const lexcrib::PoCatalog full = lexcrib::read_po(file);
    std::vector<PoMessage> flags_only;
    lexcrib::PoReader reader([&](PoMessage& m) { flags_only.push_back(std::move(m)); },
                             lexcrib::PoComments::flags_only);
    reader.read(file);
    EXPECT_TRUE(reader.finish().empty());
    ASSERT_EQ(flags_only.size(), full.messages.size());
    for (std::size_t i = 0; i < flags_only.size(); ++i) {
        PoMessage expected = full.messages[i];
        expected.comments.clear();
        expected.extracted.clear();
        expected.references.clear();
        EXPECT_EQ(lexcrib::write_po({flags_only[i]}), lexcrib::write_po({expected}));
        EXPECT_EQ(flags_only[i].line, expected.line);
        EXPECT_EQ(flags_only[i].msgstr_line, expected.msgstr_line);
    }
    EXPECT_EQ(flags_only[0].flags, (std::vector<std::string>{"fuzzy", "qt-format"}));
    EXPECT_EQ(flags_only[0].previous_msgid, "old");
}

// Random texts from an alphabet of every line breaking class that game texts
// meet, written and compared with what msgcat makes of the written file; the
// reader must then give the texts back.
TEST(PoWrite, MsgcatLeavesRandomTextsUnchanged) {
    if (std::string(LEXCRIB_MSGCAT).empty()) GTEST_SKIP() << "msgcat not found";
    const char32_t alphabet[] = {
        U'a', U'b', U' ', U' ', U' ', U'-', U'/', U'%', U'1', U'.', U',', U'!', U'?', U'(', U')',
        U'"', U'\\', U'\n', U'\t', U'\'', U'$', U':', U';', U'\u00E9', U'\u0416', U'\u4E2D',
        U'\u6587', U'\u3002', U'\u3001', U'\u2014', U'\u2026', U'\u00AB', U'\u00BB', U'\u201C',
        U'\u201D', U'\u00A0', U'\u0301', U'\u200B', U'\u30FC', U'\uAC00', U'\U0001F600',
        U'\u2060', U'#', U'[', U']', U'{', U'}', U'+', U'=', U'*', U'&', U'@', U'~', U'_', U'|',
        U'<', U'>', U'\r', U'\u00AD', U'\u00B0', U'\u20AC', U'\u00BF', U'\u00A1', U'\u0007'};
    std::mt19937 random(20240601);
    std::vector<PoMessage> messages;
    PoMessage header;
    header.msgstr = {"Content-Type: text/plain; charset=UTF-8\n"};
    messages.push_back(header);
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const std::size_t length = 1 + random() % 220;
        // Words of letters, and runs of anything.
        const std::size_t letters_only = random() % 2;
        for (std::size_t k = 0; k < length; ++k) {
            const char32_t c = letters_only != 0 ? (random() % 5 == 0 ? U' ' : U'a')
                                                 : alphabet[random() % std::size(alphabet)];
            lexcrib::append_code_point(text, c);
        }
        PoMessage m = message(std::to_string(i), text, i % 2 != 0 ? text : "");
        m.obsolete = i % 14 == 1;  // msgcat keeps only translated obsolete messages
        messages.push_back(std::move(m));
    }
    // msgcat puts obsolete messages last.
    std::stable_partition(messages.begin(), messages.end(),
                          [](const PoMessage& m) { return !m.obsolete; });
    const std::string written = lexcrib::write_po(messages);
    const std::string by_msgcat = run_msgcat(written);
    ASSERT_EQ(first_difference(by_msgcat, written), "");

    const lexcrib::PoCatalog back = lexcrib::read_po(written);
    EXPECT_FALSE(back.has_errors());
    ASSERT_EQ(back.messages.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(back.messages[i].msgid, messages[i].msgid);
        EXPECT_EQ(back.messages[i].msgstr, messages[i].msgstr);
        EXPECT_EQ(back.messages[i].obsolete, messages[i].obsolete);
    }
}

}  // namespace
