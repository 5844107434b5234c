// SPDX-License-Identifier: MIT
// `lexcrib-po check -t sample de` on a text file edited by hand: every slip
// that `lexcrib de c` takes without a word is reported on its line, and what
// the report says the game shows is what `lexcrib de c` then makes of it
// (read back through `lexcrib-po export`).
#include <string>
#include <vector>

#include "fixtures.h"
#include "po_e2e.h"

namespace {

using namespace po_e2e;

// The sample translated into German, each line as a translator types it
// into the text file (file escapes and all). Every line is right; entries
// 6 to 8 keep the source's text.
std::vector<std::u16string> german() {
    std::vector<std::u16string> lines = {
        u"Willkommen in Gravemoor, %1!",
        u"Du findest %1 Goldm\u00FCnzen.",
        u"Weiter mit\\\\tEnter",
        u"Das Tor ist versiegelt.\\\\nFinde den Schl\u00FCssel des W\u00E4chters.",
        u"R\u00FCstung zu 100%% repariert",
        u"",
        u"",
        u"",
        u"",
        u"%1 trifft %2 (%3 Schaden)",
        u"Gespeichert in slots\\\\\\\\autosave",
        u"Quest erf\u00FCllt: \"Die ertrunkene Glocke\"",
    };
    for (std::size_t i = 6; i <= 8; ++i)
        lines[i] = fixtures::text_file_line(fixtures::escaped_entry_text(fixtures::sample_entries()[i]));
    return lines;
}
const std::vector<std::u16string> kGerman = german();

// The units of a text file: the byte order mark (unless `bom` is false), the
// sample's identifier and `lines`, each ended by `eol` (the last one only
// when `final_break`).
std::u16string typed_file(const std::vector<std::u16string>& lines, std::u16string_view eol = u"\r\n",
                          bool final_break = true, bool bom = true) {
    std::u16string units = bom ? u"\uFEFF4207" : u"4207";
    units += eol;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        units += lines[i];
        if (i + 1 < lines.size() || final_break) units += eol;
    }
    return units;
}

std::string to_utf8(std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes utf16be(std::u16string_view units) {
    Bytes out;
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    }
    return out;
}

// One byte a character, as Notepad saves "ANSI": what Latin-1 lacks as "?".
Bytes eight_bit(std::u16string_view units) {
    Bytes out;
    for (char16_t u : units) out.push_back(u < 0x100 ? static_cast<std::uint8_t>(u) : std::uint8_t{'?'});
    return out;
}

// The message of entry `index` in a PO file: its msgid lines.
std::string msgid_of(const std::string& po, std::size_t index) {
    const std::string context = "msgctxt \"" + std::to_string(index) + "\"\n";
    const std::size_t at = po.find(context);
    if (at == std::string::npos) return "(no message)";
    const std::size_t from = at + context.size();
    return po.substr(from, po.find("\nmsgstr", from) - from);
}

// Every warning made an error, as --strict makes it, and the closing line.
std::string strict_form(std::string err) {
    std::size_t errors = 0;
    for (std::size_t at = 0; (at = err.find(": warning: ", at)) != std::string::npos;)
        err.replace(at, 11, ": error: ");
    for (std::size_t at = 0; (at = err.find(": error: ", at)) != std::string::npos; at += 9) ++errors;
    return err + "lexcrib-po: found " + std::to_string(errors) + " fatal error" + (errors == 1 ? "" : "s") + "\n";
}

// A German translation, hand-edited; the right one passes without a word,
// and so does a text file saved without its byte order mark or with LF line
// breaks (lexcrib reads both), and a single backslash before n or t, which
// gives the same line break or tab.
TEST_F(LexcribPo, CheckPassesATextFileWithoutSlips) {
    std::vector<std::u16string> single = kGerman;
    single[2] = u"Weiter mit\\tEnter";
    single[3] = u"Das Tor ist versiegelt.\\nFinde den Schl\u00FCssel des W\u00E4chters.";
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"as exported", fixtures::read_file(file("sample.txt"))},
        {"translated", fixtures::utf16le(typed_file(kGerman))},
        {"LF line breaks", fixtures::utf16le(typed_file(kGerman, u"\n"))},
        {"no byte order mark", fixtures::utf16le(typed_file(kGerman, u"\r\n", true, false))},
        {"no final line break", fixtures::utf16le(typed_file(kGerman, u"\r\n", false))},
        {"single backslashes before n and t", fixtures::utf16le(typed_file(single))},
    };
    for (const auto& [name, bytes] : files) {
        fixtures::write_file(file("de.txt"), bytes);
        const Outcome checked = run({"check", "--strict", "-t", "sample", "de"});
        EXPECT_EQ(checked.status, 0) << name;
        EXPECT_EQ(checked.err, "") << name;
    }
    EXPECT_EQ(lexcrib({"de", "c"}).status, 0);
    ASSERT_EQ(run({"export", "de"}).status, 0);
    EXPECT_EQ(msgid_of(read_text(file("de.pot")), 3),
              "msgid \"\"\n\"Das Tor ist versiegelt.\\n\"\n\"Finde den Schl\xC3\xBCssel des W\xC3\xA4\x63hters.\"");
    EXPECT_EQ(msgid_of(read_text(file("de.pot")), 2), "msgid \"Weiter mit\\tEnter\"");
}

// Each slip in one line of the German translation: what check says (a
// warning, an error under --strict; or an error), and the msgid of the
// entry that `lexcrib de c` makes of it, as `lexcrib-po export` shows it.
TEST_F(LexcribPo, CheckReportsEachSlipOnItsLineWithWhatTheGameShows) {
    struct Slip {
        const char* name;
        std::size_t entry;
        std::u16string typed;
        std::string err;
        std::string game;
        std::u16string_view eol = u"\r\n";
        bool final_break = true;
    };
    const std::string type_backslash = "; write \\\\\\\\ for a backslash\n";
    const std::vector<Slip> slips = {
        {"a single backslash before a letter", 10, u"Gespeichert in C:\\Spiele\\slots",
         "de.txt:12: warning: entry 10: the game shows \"C:\\Spiele\\slots\" as \"C:Spieleslots\": a single "
         "backslash before 'S' (U+0053) is dropped" + type_backslash,
         "msgid \"Gespeichert in C:Spieleslots\""},
        {"single backslashes in a long word", 10, u"Gespeichert in D:\\Spiele\\Gravemoor\\Spielstaende\\auto",
         "de.txt:12: warning: entry 10: the game shows \"D:\\Spiele\\Gravemoor\\Spielsta\xE2\x80\xA6\" as "
         "\"D:SpieleGravemoorSpielsta\xE2\x80\xA6\": a single backslash before 'S' (U+0053) is dropped" +
             type_backslash,
         "msgid \"Gespeichert in D:SpieleGravemoorSpielstaendeauto\""},
        {"a backslash at the end of the entry", 0, u"Willkommen, %1!\\",
         "de.txt:2: warning: entry 0: a backslash at the end of the line puts a carriage return (U+000D) at the "
         "end of the entry, which the game shows; delete it, or write \\\\\\\\ for a backslash\n",
         R"(msgid "Willkommen, %1!\r")"},
        {"a backslash at the end of the entry, LF line breaks", 0, u"Willkommen, %1!\\",
         "de.txt:2: warning: entry 0: a backslash at the end of the line puts a line break at the end of the "
         "entry, which the game shows; delete it, or write \\\\\\\\ for a backslash\n",
         R"(msgid "Willkommen, %1!\n")", u"\n"},
        {"a backslash at the end of the file", 11, u"Quest erf\u00FCllt\\",
         "de.txt:13: warning: entry 11: the backslash at the end of the file is dropped" + type_backslash,
         "msgid \"Quest erf\xC3\xBCllt\"", u"\r\n", false},
        {"a backslash before a letter the entry has no escape for", 10, u"Gespeichert in slots\\\\autosave",
         "de.txt:12: warning: entry 10: a backslash before 'a' (U+0061) has no meaning; it would become \"_\" "
         "(write \\\\\\\\ for a backslash)\n",
         "msgid \"Gespeichert in slots_utosave\""},
        {"a percent sign beside the parameter", 1, u"Du hast %1 Gold (100% rein)",
         "de.txt:3: warning: entry 1: a \"%\" that no digit follows starts parameter %1: the game shows the "
         "parameter's value there, not a percent sign (write %% for a percent sign)\n",
         "msgid \"Du hast %1 Gold (100%1 rein)\""},
        {"a percent sign instead of the parameter", 1, u"Du hast 100% Gold",
         "de.txt:3: warning: entry 1: a \"%\" that no digit follows starts parameter %1: the game shows the "
         "parameter's value there, not a percent sign (write %% for a percent sign)\n",
         "msgid \"Du hast 100%1 Gold\""},
        {"a percent sign where the source has no parameter", 4, u"R\u00FCstung zu 100% repariert",
         "de.txt:6: error: entry 4: a \"%\" that no digit follows starts parameter %1, which the source does not "
         "have (write %% for a percent sign)\n",
         "msgid \"R\xC3\xBCstung zu 100%1 repariert\""},
        {"a parameter dropped", 9, u"%1 trifft %2",
         "de.txt:11: error: entry 9: parameter %3 of the source is missing\n", "msgid \"%1 trifft %2\""},
        {"a digit right after the parameter", 1, u"Du findest %15 M\u00FCnzen.",
         "de.txt:3: error: entry 1: parameter %1 of the source is missing\n"
         "de.txt:3: error: entry 1: a \"%\" starts parameter %15, which the source does not have\n",
         "msgid \"Du findest %15 M\xC3\xBCnzen.\""},
        {"a parameter added", 0, u"Willkommen, %1 und %2!",
         "de.txt:2: error: entry 0: a \"%\" starts parameter %2, which the source does not have\n",
         "msgid \"Willkommen, %1 und %2!\""},
        {"a character the code page lacks", 6, u"\u00D6ffne die T\u00FCr \u2013 zur Gruft",
         "de.txt:8: warning: entry 6: '\xE2\x80\x93' (U+2013) is not in the code page MBToUni.dat; it would "
         "become \"_\"\n",
         "msgid \"\xC3\x96\x66\x66ne die T\xC3\xBCr _ zur Gruft\""},
    };
    for (const Slip& slip : slips) {
        std::vector<std::u16string> lines = kGerman;
        lines[slip.entry] = slip.typed;
        fixtures::write_file(file("de.txt"), fixtures::utf16le(typed_file(lines, slip.eol, slip.final_break)));
        const bool error = slip.err.find(": error: ") != std::string::npos;
        const Outcome checked = run({"check", "-t", "sample", "de"});
        EXPECT_EQ(checked.status, error ? 1 : 0) << slip.name;
        EXPECT_EQ(checked.err, error ? strict_form(slip.err) : slip.err) << slip.name;
        const Outcome strict = run({"check", "--strict", "-t", "sample", "de.txt"});
        EXPECT_EQ(strict.status, 1) << slip.name;
        EXPECT_EQ(strict.err, strict_form(slip.err)) << slip.name;

        ASSERT_EQ(lexcrib({"de", "c"}).status, 0) << slip.name;
        ASSERT_EQ(run({"export", "de"}).status, 0) << slip.name;
        EXPECT_EQ(msgid_of(read_text(file("de.pot")), slip.entry), slip.game) << slip.name;
    }
}

// A text file whose entries no longer line up with the template's, or that
// lexcrib cannot read at all, is an error whatever --strict says, on the
// line where it went wrong; and what check says is what `lexcrib de c`
// does with it: an STR file of another entry count, or a refusal.
TEST_F(LexcribPo, CheckReportsAFileThatNoLongerLinesUpOrCannotBeRead) {
    struct Broken {
        const char* name;
        Bytes file;
        std::string err;
        std::string after_c;  // found in what lexcrib c prints and the export of what it made
    };
    std::vector<std::u16string> split = kGerman;
    split[3] = u"Das Tor ist versiegelt.";
    split.insert(split.begin() + 4, u"Finde den Schl\u00FCssel des W\u00E4chters.");
    std::vector<std::u16string> split_parameter = kGerman;
    split_parameter[1] = u"Du findest";
    split_parameter.insert(split_parameter.begin() + 2, u"%1 Goldm\u00FCnzen.");
    std::vector<std::u16string> twice_split = split;
    twice_split[10] = u"%1 trifft %2";
    twice_split.insert(twice_split.begin() + 11, u"(%3 Schaden)");
    std::vector<std::u16string> lost = kGerman;
    lost.erase(lost.begin() + 4);
    std::vector<std::u16string> extra = kGerman;
    extra.emplace_back();
    std::vector<std::u16string> two_extra = extra;
    two_extra.emplace_back();
    const std::string count = ": error: 13 entries, but sample.str has 12: ";
    const std::string shifted_down =
        " broken in two by Enter; every later entry is one line down, and the game would show each in the next "
        "one's place; join the two lines (write \\\\n for a line break inside an entry)\n";
    const std::string unreadable = ", which lexcrib cannot read; save it as UTF-16 LE (\"Unicode\" in Notepad)\n";
    const std::string non_digit = "STR Support: Non-digit character in first line of text file\n";
    const std::vector<Broken> cases = {
        {"an empty line after the last entry", fixtures::utf16le(typed_file(extra)),
         "de.txt:14: error: line 14 is an empty line after the last entry: the game would get 13 entries, but "
         "sample.str has 12; delete it\n",
         R"("X-Lexcrib-Entry-Count: 13\n")"},
        {"two empty lines after the last entry", fixtures::utf16le(typed_file(two_extra)),
         "de.txt:14: error: lines 14 to 15 are empty lines after the last entry: the game would get 14 entries, "
         "but sample.str has 12; delete them\n",
         R"("X-Lexcrib-Entry-Count: 14\n")"},
        {"Enter inside entry 3", fixtures::utf16le(typed_file(split)),
         "de.txt:5" + count + "lines 5 and 6 look like entry 3" + shifted_down,
         "msgctxt \"4\"\nmsgid \"Finde den Schl\xC3\xBCssel des W\xC3\xA4\x63hters.\""},
        {"Enter inside entry 1, between its words and its parameter", fixtures::utf16le(typed_file(split_parameter)),
         "de.txt:3" + count + "lines 3 and 4 look like entry 1" + shifted_down,
         "msgctxt \"2\"\nmsgid \"%1 Goldm\xC3\xBCnzen.\""},
        {"the line of entry 4 deleted", fixtures::utf16le(typed_file(lost)),
         "de.txt:6: error: 11 entries, but sample.str has 12: entry 4 looks missing at line 6 (a line deleted, or "
         "two lines joined); every later entry is one line up, and the game would show each in the place of the "
         "one before; put the entry's line back\n",
         R"("X-Lexcrib-Entry-Count: 11\n")"},
        {"Enter inside two entries", fixtures::utf16le(typed_file(twice_split)),
         "de.txt:7: error: 14 entries, but sample.str has 12; entry 5 is the first that does not line up (no "
         "parameters, the template's empty)\n",
         R"("X-Lexcrib-Entry-Count: 14\n")"},
        {"saved as UTF-8", bytes_of(to_utf8(typed_file(kGerman, u"\r\n", true, false))),
         "de.txt:1: error: saved as UTF-8" + unreadable, non_digit},
        {"saved as UTF-8 with a byte order mark", bytes_of(to_utf8(typed_file(kGerman))),
         "de.txt:1: error: saved as UTF-8 with a byte order mark" + unreadable, non_digit},
        {"saved as UTF-16 BE", utf16be(typed_file(kGerman)), "de.txt:1: error: saved as UTF-16 BE" + unreadable,
         non_digit},
        {"saved as UTF-16 BE without a byte order mark", utf16be(typed_file(kGerman, u"\r\n", true, false)),
         "de.txt:1: error: saved as UTF-16 BE" + unreadable, non_digit},
        {"saved as ANSI", eight_bit(typed_file(kGerman, u"\r\n", true, false)),
         "de.txt:1: error: saved in an 8-bit code page (\"ANSI\")" + unreadable, non_digit},
    };
    for (const Broken& c : cases) {
        fixtures::write_file(file("de.txt"), c.file);
        const std::string err = c.err + "lexcrib-po: found 1 fatal error\n";
        for (const bool strict : {false, true}) {
            const Outcome checked = run(strict ? std::vector<std::string>{"check", "--strict", "-t", "sample", "de"}
                                               : std::vector<std::string>{"check", "-t", "sample", "de"});
            EXPECT_EQ(checked.status, 1) << c.name;
            EXPECT_EQ(checked.err, err) << c.name;
        }
        // export --translation reads the text file the same way.
        const Outcome exported = run({"export", "sample", "--translation", "de.txt"});
        EXPECT_EQ(exported.status, 1) << c.name;
        EXPECT_EQ(exported.err, err) << c.name;
        EXPECT_FALSE(fs::exists(file("sample.po"))) << c.name;

        fs::remove(file("de.str"));
        const Outcome created = lexcrib({"de", "c"});
        if (created.status == 0) {
            ASSERT_EQ(run({"export", "de"}).status, 0) << c.name;
        }
        const std::string evidence = created.out + (created.status == 0 ? read_text(file("de.pot")) : "");
        EXPECT_NE(evidence.find(c.after_c), std::string::npos) << c.name << "\n" << evidence;
    }
}

}  // namespace
