// SPDX-License-Identifier: MIT
// Which entry a PO message is for, and what import and check say of a PO
// file that does not fit its template: one from a CAT tool's round trip
// without msgctxt, one in another charset, one made for an older table.
#include <string>
#include <vector>

#include "fixtures.h"
#include "po_e2e.h"

namespace {

using namespace po_e2e;

// The sample's template with entries 1, 2 and 9 translated.
std::string translated_sample(const std::string& pot) {
    return with_translations(pot, {{"You found %1 gold coins.", "Du findest %1 Goldm\xC3\xBCnzen."},
                                   {"Press\\tEnter to continue", "Weiter mit\\tEnter"},
                                   {"%1 hits %2 for %3 damage", "%1 trifft %2 (%3 Schaden)"}});
}

// Every line of `text` that starts with `start` taken out.
std::string without_lines(const std::string& text, const std::string& start) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (text.compare(at, start.size(), start) != 0) out.append(text, at, end - at);
        at = end;
    }
    return out;
}

// `text` with every `from` replaced by `to`.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A table of three entries, the first two of one text.
void write_twins(const fs::path& path) {
    const std::u16string table = fixtures::sample_code_page();
    fixtures::write_file(path, fixtures::str_file(fixtures::kSampleFileId,
                                                  {fixtures::entry_chunks({fixtures::text(u"OK")}, table),
                                                   fixtures::entry_chunks({fixtures::text(u"OK")}, table),
                                                   fixtures::entry_chunks({fixtures::text(u"Cancel")}, table)}));
}

// A message without msgctxt is taken for the entries its "#:" references
// name in the template's file, as a round trip through XLIFF leaves it (or
// a msgctxt in the reference's form, which Translate Toolkit gives two
// messages of one text). A reference to another file names nothing.
TEST_F(LexcribPo, AReferenceNamesTheEntryOfAMessageWithoutMsgctxt) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    const std::string po = translated_sample(read_text(file("sample.pot")));
    write_text(file("de.po"), po);
    const Outcome base = run({"import", "-t", "sample", "de.po", "base"});
    ASSERT_EQ(base.status, 0) << base.err;
    ASSERT_EQ(base.err, "3 translated messages, 8 untranslated messages.\n");
    const std::string no_context = without_lines(po, "msgctxt ");
    const std::vector<std::pair<const char*, std::string>> alike = {
        {"no msgctxt", no_context},
        {"references with a folder", replaced_all(no_context, "#: sample.str:", "#: data/Sample.STR:")},
        {"msgctxt in the reference's form", replaced_all(po, "msgctxt \"", "msgctxt \"sample.str:")},
    };
    for (const auto& [name, text] : alike) {
        write_text(file("x.po"), text);
        const Outcome imported = run({"import", "-t", "sample", "x.po", "x"});
        EXPECT_EQ(imported.status, 0) << name;
        EXPECT_EQ(imported.err, base.err) << name;
        EXPECT_EQ(fixtures::read_file(file("x.str")), fixtures::read_file(file("base.str"))) << name;
    }

    const std::string no_message = "error: message without msgctxt; each message names its entry's index there\n";
    write_text(file("x.po"), replaced_all(no_context, "#: sample.str:", "#: other.str:"));
    const Outcome other = run({"check", "-t", "sample", "x.po"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err.substr(0, other.err.find('\n') + 1), "x.po:19: " + no_message);

    const std::vector<std::pair<std::string, std::string>> wrong = {
        {"#: sample.str:10\n", "#: sample.str:5\n"},
        {"#: sample.str:10\n", "#: sample.str:12\n"},
        {"#: sample.str:10\n", "#: sample.str:2\n"},
    };
    const std::vector<std::string> errors = {
        "x.po:59: error: the reference sample.str:5 names entry 5, which is empty in sample.str\n",
        "x.po:59: error: the reference sample.str:12 is not an entry index of sample.str (0 to 12 - 1)\n",
        "x.po:59: error: the reference sample.str:2 names entry 2, which the message on line 28 names too\n",
    };
    for (std::size_t c = 0; c < wrong.size(); ++c) {
        write_text(file("x.po"), replaced(no_context, wrong[c].first, wrong[c].second));
        const Outcome refused = run({"import", "-t", "sample", "x.po", "x2"});
        EXPECT_EQ(refused.status, 1) << errors[c];
        EXPECT_EQ(refused.err, errors[c] + "lexcrib-po: found 1 fatal error\n");
        EXPECT_FALSE(fs::exists(file("x2.str")));
    }

    // One message for two entries of one text, by two references.
    write_twins(file("twins.str"));
    ASSERT_EQ(run({"export", "twins"}).status, 0);
    std::string merged = read_text(file("twins.pot"));
    merged.resize(merged.find("\n\n#: twins.str:0"));
    merged += "\n\n#: twins.str:0 twins.str:1\nmsgid \"OK\"\nmsgstr \"Gut\"\n\n#: twins.str:2\nmsgid \"Cancel\"\n"
              "msgstr \"Abbrechen\"\n";
    write_text(file("twins.po"), merged);
    const Outcome twins = run({"import", "-t", "twins", "twins.po", "de"});
    EXPECT_EQ(twins.status, 0) << twins.err;
    EXPECT_EQ(twins.err, "3 translated messages.\n");
    const std::u16string table = fixtures::sample_code_page();
    EXPECT_EQ(fixtures::read_file(file("de.str")),
              fixtures::str_file(fixtures::kSampleFileId, {fixtures::entry_chunks({fixtures::text(u"Gut")}, table),
                                                           fixtures::entry_chunks({fixtures::text(u"Gut")}, table),
                                                           fixtures::entry_chunks({fixtures::text(u"Abbrechen")},
                                                                                  table)}));
}

// The way CAT tools exchange files: po2xliff and back with xliff2po drops
// msgctxt and the flags but keeps the references, or puts the reference
// into msgctxt for two messages of one text; import takes the result as it
// takes the PO file it came from.
TEST_F(LexcribPo, ARoundTripThroughXliffImportsAlike) {
    NEED(LEXCRIB_PO2XLIFF);
    NEED(LEXCRIB_XLIFF2PO);
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    write_text(file("de.po"), translated_sample(read_text(file("sample.pot"))));
    write_twins(file("twins.str"));
    ASSERT_EQ(run({"export", "twins"}).status, 0);
    write_text(file("twins.po"), replaced_all(read_text(file("twins.pot")), "msgstr \"\"", "msgstr \"Gut\""));
    for (const std::string base : {"de", "twins"}) {
        const std::string table = base == "de" ? "sample" : "twins";
        const Outcome direct = run({"import", "-t", table, base + ".po", base + "-direct"});
        ASSERT_EQ(direct.status, 0) << direct.err;
        ASSERT_EQ(tool(LEXCRIB_PO2XLIFF, {base + ".po", base + ".xlf"}).status, 0);
        ASSERT_EQ(tool(LEXCRIB_XLIFF2PO, {base + ".xlf", base + "-back.po"}).status, 0);
        const std::string back = read_text(file(base + "-back.po"));
        EXPECT_EQ(back.find("msgctxt \"0\""), std::string::npos) << back;
        const Outcome round = run({"import", "-t", table, base + "-back.po", base + "-round"});
        EXPECT_EQ(round.status, 0) << round.err;
        EXPECT_EQ(round.err, direct.err);
        EXPECT_EQ(fixtures::read_file(file(base + "-round.str")), fixtures::read_file(file(base + "-direct.str")));
    }
}

// A PO file in ISO-8859-1 is refused with the one error that says so: its
// msgids are not compared with the template's UTF-8, which they would
// never match.
TEST_F(LexcribPo, APoFileInAnotherCharsetGetsOneError) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    std::string pot = read_text(file("sample.pot"));
    // The header and the messages that Latin-1 can hold, in Latin-1.
    std::string latin = pot.substr(0, pot.find("\n\n#: sample.str:7")) + "\n";
    latin = replaced(latin, "charset=UTF-8", "charset=ISO-8859-1");
    latin = replaced_all(latin, "\xC3\x96", "\xD6");
    latin = replaced_all(latin, "\xC3\xBC", "\xFC");
    latin = replaced(latin, "zur Gruft\"\nmsgstr \"\"", "zur Gruft\"\nmsgstr \"T\xFCr\"");
    write_text(file("latin.po"), latin);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", "-t", "sample", "latin.po"},
                                                std::vector<std::string>{"import", "-t", "sample", "latin.po", "x"}}) {
        const Outcome refused = run(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "latin.po:4: error: the charset is \"ISO-8859-1\", not UTF-8; convert the file first: msgconv -t "
                  "UTF-8\nlexcrib-po: found 1 fatal error\n");
    }
    EXPECT_FALSE(fs::exists(file("x.str")));
}

// A PO file made for an older table, whose msgids mostly no longer match
// the template, ends with the one hint that brings it up to date: export
// the new template and msgmerge the PO file with it. A few changed texts
// are only warned about.
TEST_F(LexcribPo, AnOldPoFileEndsWithTheHintToMergeIt) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    write_text(file("de.po"), translated_sample(read_text(file("sample.pot"))));
    const auto table_of = [](const std::vector<std::vector<fixtures::Piece>>& all) {
        std::vector<Bytes> entries;
        entries.reserve(all.size());
        for (const auto& p : all) entries.push_back(fixtures::entry_chunks(p, fixtures::sample_code_page()));
        return fixtures::str_file(fixtures::kSampleFileId, entries);
    };
    fs::create_directories(file("new"));
    fs::copy_file(file("MBToUni.dat"), file("new/MBToUni.dat"));
    auto pieces = fixtures::sample_entries();
    pieces[2] = {fixtures::text(u"Press Enter to go on")};
    fixtures::write_file(file("new/sample.str"), table_of(pieces));
    const std::string warning = " (its source changed since the translation); the template's text is used\n";
    const Outcome few = run({"import", "-t", "new/sample", "de.po", "new/de"});
    EXPECT_EQ(few.status, 0);
    EXPECT_EQ(few.err, "de.po:30: warning: msgid no longer matches entry 2 of new/sample.str" + warning +
                           "2 translated messages, 9 untranslated messages.\n");

    for (auto& p : pieces)
        if (!p.empty()) p.push_back(fixtures::text(u" (2)"));
    fixtures::write_file(file("new/sample.str"), table_of(pieces));
    std::string warnings;
    const std::vector<std::pair<int, int>> lines = {{19, 0}, {25, 1}, {30, 2}, {35, 3}, {42, 4}, {47, 6},
                                                    {52, 7}, {57, 8}, {63, 9}, {68, 10}, {73, 11}};
    for (const auto& [line, entry] : lines)
        warnings += "de.po:" + std::to_string(line) + ": warning: msgid no longer matches entry " +
                    std::to_string(entry) + " of new/sample.str" + warning;
    const std::string hint =
        "lexcrib-po: most msgids (11 of 11) no longer match new/sample.str: de.po was made for an older table; "
        "bring it up to date first: lexcrib-po export new/sample && msgmerge --previous -U de.po "
        "new/sample.pot\n";
    const Outcome old = run({"import", "-t", "new/sample", "de.po", "new/de"});
    EXPECT_EQ(old.status, 0);
    EXPECT_EQ(old.err, warnings + "0 translated messages, 11 untranslated messages.\n" + hint);
    const Outcome strict = run({"check", "--strict", "-t", "new/sample", "de.po"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err, replaced_all(warnings, ": warning: ", ": error: ") +
                              "lexcrib-po: found 11 fatal errors\n" + hint);

    NEED(LEXCRIB_MSGMERGE);
    ASSERT_EQ(run({"export", "new/sample"}).status, 0);
    ASSERT_EQ(tool(LEXCRIB_MSGMERGE, {"--quiet", "--previous", "-U", "de.po", "new/sample.pot"}).status, 0);
    const Outcome merged = run({"check", "-t", "new/sample", "de.po"});
    EXPECT_EQ(merged.status, 0);
    EXPECT_EQ(merged.err,
              "0 translated messages, 3 fuzzy translations, 8 untranslated messages.\n"
              "lexcrib-po: 3 fuzzy translations were left out, the template's text used instead; review them, or "
              "take them as they are with --use-fuzzy\n");
}

// A carriage return in an entry is part of the game's text: gettext's tools
// that read and write PO files warn about the "\r" of its message (msgfmt
// does not), take the file all the same, and the table comes back byte for
// byte.
TEST_F(LexcribPo, ACarriageReturnInAMessageIsHarmless) {
    NEED(LEXCRIB_MSGFMT);
    NEED(LEXCRIB_MSGEN);
    const std::u16string table = fixtures::sample_code_page();
    fixtures::write_file(file("cr.str"),
                         fixtures::str_file(fixtures::kSampleFileId,
                                            {fixtures::entry_chunks({fixtures::text(u"Zeile eins\r")}, table)}));
    ASSERT_EQ(run({"export", "cr"}).status, 0);
    ASSERT_NE(read_text(file("cr.pot")).find("msgid \"Zeile eins\\r\"\n"), std::string::npos);
    const Outcome translated = tool(LEXCRIB_MSGEN, {"cr.pot", "-o", "cr.po"});
    EXPECT_EQ(translated.status, 0);
    EXPECT_EQ(translated.err,
              "cr.pot:20: warning: internationalized messages should not contain the '\\r' escape sequence\n"
              "cr.pot:20: warning: internationalized messages should not contain the '\\r' escape sequence\n");
    const Outcome checked = tool(LEXCRIB_MSGFMT, {"-c", "-o", "/dev/null", "cr.po"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    fs::create_directory(file("out"));
    const Outcome imported = run({"import", "-t", "cr", "--code-page=MBToUni.dat", "cr.po", "out/cr"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(fixtures::read_file(file("out/cr.str")), fixtures::read_file(file("cr.str")));
}

}  // namespace
