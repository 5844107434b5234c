// SPDX-License-Identifier: MIT
// The end-to-end suite of lexcrib-po (po_e2e.h): its commands on the sample
// and on large tables, judged by gettext's own tools.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "po_e2e.h"

namespace {

using namespace po_e2e;

TEST_F(LexcribPo, ExportWritesTheTemplateThatGettextKeepsAsItIs) {
    const Outcome exported = run({"export", "sample"});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(exported.out, "");
    EXPECT_EQ(read_text(file("sample.pot")), kSamplePot);

    NEED(LEXCRIB_MSGCAT);
    const Outcome checked = tool(LEXCRIB_MSGFMT, {"--check", "-o", "/dev/null", "sample.pot"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    const Outcome cat = tool(LEXCRIB_MSGCAT, {"sample.pot"});
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.out, kSamplePot);
}

// A template of several MiB is written a block at a time as it is made: it
// still comes out of msgcat unchanged, an error in the last entry still
// leaves no output at all, and a target that cannot be written is still
// reported as such, after every entry was looked at.
TEST_F(LexcribPo, ALargeTemplateIsWrittenWholeOrNotAtAll) {
    constexpr int kEntries = 40000;
    std::vector<Bytes> entries;
    std::vector<std::u16string> lines;
    for (int i = 0; i < kEntries; ++i) {
        const std::string digits = std::to_string(i);
        const std::u16string text =
            u"Entry " + std::u16string(digits.begin(), digits.end()) +
            u": the gate of the northern keep is sealed; find the warden and ask for the key";
        entries.push_back(fixtures::entry_chunks({fixtures::text(text)}, fixtures::sample_code_page()));
        lines.push_back(i + 1 < kEntries ? text : text + u'\xD800');
    }
    fixtures::write_file(file("big.str"), fixtures::str_file(fixtures::kSampleFileId, entries));
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));

    const Outcome exported = run({"export", "big"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string pot = read_text(file("big.pot"));
    EXPECT_GT(pot.size(), std::size_t{4} << 20);

    const Outcome refused = run({"export", "big", "--translation", "de.txt"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "de.txt:" + std::to_string(kEntries + 1) + ": error: entry " +
                               std::to_string(kEntries - 1) +
                               " holds the unpaired surrogate U+D800, which UTF-8 cannot carry\n"
                               "lexcrib-po: found 1 fatal error\n");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(work_)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MBToUni.dat", "big.pot", "big.str", "de.txt",
                                               "sample.str", "sample.txt"}));

    const Outcome unwritable = run({"export", "big", "-o", "nodir/x.pot"});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.err, "nodir/x.pot: error: cannot write: No such file or directory\n");

    NEED(LEXCRIB_MSGCAT);
    const Outcome cat = tool(LEXCRIB_MSGCAT, {"big.pot"});
    EXPECT_EQ(cat.status, 0);
    EXPECT_TRUE(cat.out == pot) << "msgcat changed the template";
}

// A table of 65,536 entries or more is decoded on several threads, each a
// range of entries; the entries the shown decoder leaves (digits right after
// a parameter) are taken afterwards, in order. Every entry's message is still
// its own, the table imported from the template made into a translation by
// msgen exports to the same template, and the first faulty entry is still
// the one reported. Every run gives the same bytes and messages under
// LEXCRIB_THREADS=1, with no worker thread, as with threads.
TEST_F(LexcribPo, ALargeTableGoesThroughTheTemplateAndBack) {
    constexpr int kEntries = 70000;
    // Entry i's text in the template ("" for an empty one, which has no message).
    const auto shown = [](int i) -> std::string {
        if (i % 997 == 0) return "%1" + std::to_string(i) + " coins";
        if (i % 13 == 0) return "";
        return "Entry " + std::to_string(i) + ": the gate is sealed";
    };
    const auto table_of = [&](const std::map<int, Bytes>& faulty) {
        std::vector<Bytes> entries;
        for (int i = 0; i < kEntries; ++i) {
            const std::string digits = std::to_string(i);
            const std::u16string number(digits.begin(), digits.end());
            std::vector<fixtures::Piece> pieces;
            if (i % 997 == 0) {
                pieces = {fixtures::param(1), fixtures::text(number + u" coins")};
            } else if (i % 13 != 0) {
                pieces = {fixtures::text(u"Entry " + number + u": the gate is sealed")};
            }
            const auto bad = faulty.find(i);
            entries.push_back(bad != faulty.end()
                                  ? bad->second
                                  : fixtures::entry_chunks(pieces, fixtures::sample_code_page()));
        }
        return fixtures::str_file(fixtures::kSampleFileId, entries);
    };
    // Faults at the end, and in two parts at once (the one nearest the start
    // is reported): the entries the shown decoder leaves are taken in order.
    const Bytes bad = fixtures::hex("03 00 00 00");
    const std::vector<std::pair<std::map<int, Bytes>, int>> faults = {
        {{{kEntries - 1, bad}}, kEntries - 1},
        {{{52500, bad}, {17500, bad}}, 17500},
    };
    for (const auto& [faulty, reported] : faults) {
        fixtures::write_file(file("bad.str"), table_of(faulty));
        const Outcome refused = run_both_ways({"export", "bad"}, {"bad.pot"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "bad.str: error: entry " + std::to_string(reported) + " cannot be decoded\n");
    }

    fixtures::write_file(file("big.str"), table_of({}));
    ASSERT_EQ(run_both_ways({"export", "big", "-o", "big.pot"}, {"big.pot"}).status, 0);
    const std::string pot = read_text(file("big.pot"));
    std::string expected;
    for (int i = 0; i < kEntries; ++i) {
        if (shown(i).empty()) continue;
        expected += "msgctxt \"" + std::to_string(i) + "\"\nmsgid \"" + shown(i) + "\"\n";
    }
    std::string messages;  // the msgctxt and msgid lines of the template, in order
    for (std::size_t at = pot.find("\nmsgctxt "); at != std::string::npos; at = pot.find("\nmsgctxt ", at + 1)) {
        const std::size_t id_end = pot.find('\n', pot.find('\n', at + 1) + 1);
        messages.append(pot, at + 1, id_end - at);
    }
    EXPECT_TRUE(messages == expected) << "the template's messages are not the table's entries";

    // A translation with faults in several blocks of messages, formatted on
    // several threads: each is reported, in the order of the entries, and
    // nothing is written.
    const std::vector<int> surrogates = {3, 8191, 8193, 40002, 69998};
    std::vector<std::u16string> lines;
    std::string reports;
    for (int i = 0; i < kEntries; ++i) {
        const std::string digits = std::to_string(i);
        lines.push_back(u"Eintrag " + std::u16string(digits.begin(), digits.end()));
        if (std::find(surrogates.begin(), surrogates.end(), i) == surrogates.end()) continue;
        lines.back().push_back(u'\xD800');
        reports += "de.txt:" + std::to_string(i + 2) + ": error: entry " + digits +
                   " holds the unpaired surrogate U+D800, which UTF-8 cannot carry\n";
    }
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));
    const Outcome refused = run_both_ways({"export", "big", "--translation", "de.txt", "-o", "de.po"}, {"de.po"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, reports + "lexcrib-po: found 5 fatal errors\n");
    EXPECT_FALSE(fs::exists(file("de.po")));

    NEED(LEXCRIB_MSGEN);
    ASSERT_EQ(tool(LEXCRIB_MSGEN, {"big.pot", "-o", "en.po"}).status, 0);
    fs::create_directories(file("out"));
    fs::copy_file(file("MBToUni.dat"), file("out/MBToUni.dat"));
    const Outcome imported = run_both_ways({"import", "-t", "big", "en.po", "out/big"}, {"out/big.str"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    ASSERT_EQ(run({"export", "out/big", "-o", "again.pot"}).status, 0);
    EXPECT_TRUE(read_text(file("again.pot")) == pot);
}

// The new user's path: template, msgen as the translation of every message,
// import; the game's table comes back byte for byte.
TEST_F(LexcribPo, MsgenOfTheTemplateImportsToTheTemplateTable) {
    NEED(LEXCRIB_MSGEN);
    ASSERT_EQ(run({"export", "sample", "-o", "all.pot"}).status, 0);
    ASSERT_EQ(tool(LEXCRIB_MSGEN, {"all.pot", "-o", "en.po"}).status, 0);
    fs::create_directories(file("out"));
    fs::copy_file(file("MBToUni.dat"), file("out/MBToUni.dat"));
    const Outcome imported = run({"import", "-t", "sample", "en.po", "out/sample"});
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.err, "11 translated messages.\n");
    EXPECT_EQ(fixtures::read_file(file("out/sample.str")), fixtures::read_file(file("sample.str")));
}

// The messages of a PO file, split at their blank lines; the header first.
std::vector<std::string> po_blocks(const std::string& po) {
    std::vector<std::string> blocks;
    for (std::size_t at = 0; at < po.size();) {
        const std::size_t end = std::min(po.find("\n\n", at), po.size());
        blocks.push_back(po.substr(at, end - at) + "\n");
        at = end + 2;
    }
    return blocks;
}

// Import encodes translations as they come while they come in the template's
// order, and builds the table again when they do not: every order of the
// same messages gives the same table, absent entries and all, and the same
// lines.
TEST_F(LexcribPo, MessagesInAnyOrderImportAlike) {
    // Ten entries, absent ones first, last and two in a row.
    const std::u16string table = fixtures::sample_code_page();
    const std::vector<std::u16string> texts = {u"",     u"one ", u"two",   u"",      u"",
                                               u"five", u"six",  u"seven", u"eight", u""};
    const std::vector<std::size_t> absent = {0, 3, 4, 9};
    std::vector<Bytes> entries;
    entries.reserve(texts.size());
    for (const std::u16string& t : texts) entries.push_back(fixtures::entry_chunks({fixtures::text(t)}, table));
    entries[1] = fixtures::entry_chunks({fixtures::text(u"one "), fixtures::param(1)}, table);
    Bytes str = fixtures::str_file(fixtures::kSampleFileId, entries);
    for (const std::size_t i : absent) {  // a stored offset below the table's end: absent
        for (std::size_t k = 0; k < 4; ++k) str[12 + 4 * i + k] = k == 0 ? 9 : 0;
    }
    fixtures::write_file(file("order.str"), str);
    ASSERT_EQ(run({"export", "order"}).status, 0);
    std::vector<std::string> blocks = po_blocks(read_text(file("order.pot")));
    ASSERT_EQ(blocks.size(), 1u + 6u);  // the header and entries 1, 2, 5, 6, 7, 8
    // Every entry but 5 translated: "<its text> (de)".
    for (std::size_t b = 1; b < blocks.size(); ++b) {
        if (blocks[b].find("msgctxt \"5\"") != std::string::npos) continue;
        const std::size_t id = blocks[b].find("msgid \"") + 7;
        const std::string msgid = blocks[b].substr(id, blocks[b].find('"', id) - id);
        blocks[b] = replaced(blocks[b], "msgstr \"\"", "msgstr \"" + msgid + " (de)\"");
    }
    const auto po_in = [&](const std::vector<std::size_t>& order) {
        std::string po = blocks[0];
        for (std::size_t b : order) po += "\n" + blocks[b];
        return po;
    };
    write_text(file("in_order.po"), po_in({1, 2, 3, 4, 5, 6}));
    const Outcome in_order = run({"import", "-t", "order", "in_order.po", "in_order"});
    ASSERT_EQ(in_order.status, 0) << in_order.err;
    EXPECT_EQ(in_order.err, "5 translated messages, 1 untranslated message.\n");
    // The table the template's order gives, built here entry by entry:
    // absent entries keep their stored offset and take no room.
    std::vector<Bytes> translated = entries;
    translated[1] = fixtures::entry_chunks(
        {fixtures::text(u"one "), fixtures::param(1), fixtures::text(u" (de)")}, table);
    for (const std::size_t i : {2, 6, 7, 8})
        translated[i] = fixtures::entry_chunks({fixtures::text(texts[i] + u" (de)")}, table);
    std::vector<std::int32_t> stored;
    Bytes block;
    for (std::size_t i = 0; i < translated.size(); ++i) {
        if (std::find(absent.begin(), absent.end(), i) != absent.end()) {
            stored.push_back(9);
            continue;
        }
        stored.push_back(static_cast<std::int32_t>(4 * translated.size() + block.size()));
        block.insert(block.end(), translated[i].begin(), translated[i].end());
        while (block.size() % 4 != 0) block.push_back(0);
    }
    const std::string got = fixtures::to_hex(fixtures::read_file(file("in_order.str")));
    EXPECT_EQ(got, fixtures::to_hex(fixtures::str_file_raw(fixtures::kSampleFileId, stored, block)));

    const std::vector<std::vector<std::size_t>> orders = {
        {6, 5, 4, 3, 2, 1},  // backwards
        {1, 2, 5, 3, 4, 6},  // a step back from entry 6 to entry 5 and the ones after
        {2, 3, 4, 5, 6, 1},  // the first entry last
    };
    for (const auto& order : orders) {
        write_text(file("other.po"), po_in(order));
        const Outcome other = run({"import", "-t", "order", "other.po", "other"});
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_EQ(other.err, in_order.err);
        EXPECT_EQ(fixtures::to_hex(fixtures::read_file(file("other.str"))), got);
    }
}

TEST_F(LexcribPo, ImportTakesTranslationsAndWarnsAboutMissingCharacters) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    std::string po = read_text(file("sample.pot"));
    po = replaced(po, "msgid \"You found %1 gold coins.\"\nmsgstr \"\"",
                  "msgid \"You found %1 gold coins.\"\nmsgstr \"Du findest %1 M\xC3\xBCnzen \xE2\x80\x93 100%!\"");
    po = replaced(po, "msgid \"Press\\tEnter to continue\"\nmsgstr \"\"",
                  "msgid \"Press\\tEnter to continue\"\nmsgstr \"Weiter mit\\tEnter\"");
    po = replaced(po, "#: sample.str:9\n#, qt-format", "#: sample.str:9\n#, fuzzy, qt-format");
    po = replaced(po, "msgid \"%1 hits %2 for %3 damage\"\nmsgstr \"\"",
                  "msgid \"%1 hits %2 for %3 damage\"\nmsgstr \"%1 trifft %2: %3\"");
    write_text(file("de.po"), po);

    const Outcome imported = run({"import", "-t", "sample", "de.po", "de"});
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.err,
              "de.po:27: warning: entry 1: '\xE2\x80\x93' (U+2013) is not in the code page "
              "MBToUni.dat; it would become \"_\"\n"
              "2 translated messages, 1 fuzzy translation, 8 untranslated messages.\n"
              "lexcrib-po: 1 fuzzy translation was left out, the template's text used instead; review them, or "
              "take them as they are with --use-fuzzy\n");
    // Entry 1 with the translation, entry 2 translated, entry 9 (fuzzy) and
    // the rest as in the template.
    const std::u16string table = fixtures::sample_code_page();
    std::vector<Bytes> entries;
    auto pieces = fixtures::sample_entries();
    pieces[1] = {fixtures::text(u"Du findest "), fixtures::param(1),
                 fixtures::text(u" M\u00FCnzen \u2013 100%!")};
    pieces[2] = {fixtures::text(u"Weiter mit\tEnter")};
    entries.reserve(pieces.size());
    for (const auto& p : pieces) entries.push_back(fixtures::entry_chunks(p, table));
    EXPECT_EQ(fixtures::to_hex(fixtures::read_file(file("de.str"))),
              fixtures::to_hex(fixtures::str_file(fixtures::kSampleFileId, entries)));

    // --use-fuzzy takes entry 9 too; --strict makes the warning an error.
    const std::string warning = imported.err.substr(0, imported.err.find('\n') + 1);  // without the note
    EXPECT_EQ(run({"import", "--use-fuzzy", "-t", "sample", "de.po", "de"}).err,
              warning + "3 translated messages, 8 untranslated messages.\n");
    const Outcome strict = run({"import", "--strict", "-t", "sample", "de.po", "strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_FALSE(fs::exists(file("strict.str")));
}

TEST_F(LexcribPo, ImportRefusesBrokenTranslationsWithTheirLines) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    struct Case {
        const char* name;
        std::string from, to;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"parameter dropped and added", "msgid \"%1 hits %2 for %3 damage\"\nmsgstr \"\"",
         "msgid \"%1 hits %2 for %3 damage\"\nmsgstr \"%1 trifft %4\"",
         "x.po:65: error: a format specification for argument 2 doesn't exist in 'msgstr'\n"
         "x.po:65: error: a format specification for argument 3 doesn't exist in 'msgstr'\n"
         "x.po:65: error: a format specification for argument 4, as in 'msgstr', doesn't exist "
         "in 'msgid'\n"},
        {"unknown index", "sample.str:10\nmsgctxt \"10\"", "sample.str:12\nmsgctxt \"12\"",
         "x.po:68: error: msgctxt \"12\" is not an entry index of sample.str (0 to 12 - 1)\n"},
        {"empty entry", "sample.str:10\nmsgctxt \"10\"", "sample.str:5\nmsgctxt \"5\"",
         "x.po:68: error: msgctxt \"5\" names entry 5, which is empty in sample.str\n"},
        {"twice", "sample.str:10\nmsgctxt \"10\"\nmsgid \"Saved", "sample.str:2\nmsgctxt \"2\"\nmsgid \"Saved",
         "x.po:68: error: msgctxt \"2\" appears twice (first on line 30)\n"},
        {"a message twice", "sample.str:10\nmsgctxt \"10\"\nmsgid \"Saved to slots\\\\autosave\"",
         "sample.str:2\nmsgctxt \"2\"\nmsgid \"Press\\tEnter to continue\"",
         "x.po:68: error: duplicate message definition (the first is on line 30)\n"
         "x.po:68: error: msgctxt \"2\" appears twice (first on line 30)\n"},
        {"msgctxt and reference disagree", "msgctxt \"10\"", "msgctxt \"11\"",
         "x.po:68: error: msgctxt \"11\" names entry 11, but the reference sample.str:10 names entry 10; "
         "correct the one that is wrong\n"},
        {"neither msgctxt nor reference", "#: sample.str:10\nmsgctxt \"10\"\n", "",
         "x.po:67: error: message without msgctxt; each message names its entry's index there\n"},
        {"plural", "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"\"",
         "msgid \"Saved to slots\\\\autosave\"\nmsgid_plural \"x\"\nmsgstr[0] \"\"",
         "x.po:68: error: plural forms (msgid_plural) cannot be stored: a string table entry has "
         "one form\n"},
        {"charset", "charset=UTF-8", "charset=ISO-8859-1",
         "x.po:4: error: the charset is \"ISO-8859-1\", not UTF-8; convert the file first: "
         "msgconv -t UTF-8\n"},
        {"invalid UTF-8", "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"\"",
         "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"ab\xFF\"", "x.po:70:11: error: invalid UTF-8 sequence\n"},
        // An index is written without leading zeros, as export writes it:
        // "01" is no name of entry 1.
        {"leading zero", "msgctxt \"1\"", "msgctxt \"01\"",
         "x.po:25: error: msgctxt \"01\" is not an entry index of sample.str (0 to 12 - 1)\n"},
    };
    for (const Case& c : cases) {
        write_text(file("x.po"), replaced(read_text(file("sample.pot")), c.from, c.to));
        const Outcome imported = run({"import", "-t", "sample", "x.po", "x"});
        EXPECT_EQ(imported.status, 1) << c.name;
        const std::size_t errors = static_cast<std::size_t>(std::count(c.err.begin(), c.err.end(), '\n'));
        EXPECT_EQ(imported.err, c.err + "lexcrib-po: found " + std::to_string(errors) +
                                    " fatal error" + (errors == 1 ? "" : "s") + "\n")
            << c.name;
        EXPECT_FALSE(fs::exists(file("x.str"))) << c.name;
        EXPECT_EQ(run({"check", "-t", "sample", "x.po"}).err, imported.err) << c.name;
    }
}

// msgmerge carries a translation to a template whose entries moved and
// changed. A moved entry has a new msgctxt, so msgmerge marks its translation
// fuzzy; import leaves fuzzy and obsolete messages out unless told to use
// the fuzzy ones.
TEST_F(LexcribPo, MsgmergeAcrossAGameUpdate) {
    NEED(LEXCRIB_MSGMERGE);
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    write_text(file("de.po"), with_translations(read_text(file("sample.pot")),
                                                {{"You found %1 gold coins.", "Du findest %1 Goldm\xC3\xBCnzen."},
                                                 {"Saved to slots\\\\autosave", "Gespeichert"},
                                                 {"%1 hits %2 for %3 damage", "%1 trifft %2 (%3 Schaden)"}}));

    // The update: entry 10 is gone, a new entry 0 moves every entry one
    // down, and the coins' text changed.
    fs::create_directories(file("new"));
    fs::copy_file(file("MBToUni.dat"), file("new/MBToUni.dat"));
    auto pieces = fixtures::sample_entries();
    pieces[1] = {fixtures::text(u"You found "), fixtures::param(1), fixtures::text(u" silver coins.")};
    pieces.erase(pieces.begin() + 10);
    pieces.insert(pieces.begin(), {fixtures::text(u"New game")});
    const auto table_of = [&](const std::vector<std::vector<fixtures::Piece>>& all) {
        std::vector<Bytes> entries;
        entries.reserve(all.size());
        for (const auto& p : all) entries.push_back(fixtures::entry_chunks(p, fixtures::sample_code_page()));
        return fixtures::str_file(fixtures::kSampleFileId, entries);
    };
    fixtures::write_file(file("new/sample.str"), table_of(pieces));
    ASSERT_EQ(run({"export", "new/sample"}).status, 0);
    const Outcome merged =
        tool(LEXCRIB_MSGMERGE, {"--quiet", "--previous", "-o", "merged.po", "de.po", "new/sample.pot"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::string text = read_text(file("merged.po"));
    EXPECT_NE(text.find("#, fuzzy, qt-format\n#| msgctxt \"1\"\n#| msgid \"You found %1 gold coins.\"\n"
                        "msgctxt \"2\"\nmsgid \"You found %1 silver coins.\"\n"
                        "msgstr \"Du findest %1 Goldm\xC3\xBCnzen.\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("#~ msgstr \"Gespeichert\""), std::string::npos) << text;

    const Outcome imported = run({"import", "-t", "new/sample", "merged.po", "new/de"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err,
              "0 translated messages, 2 fuzzy translations, 9 untranslated messages.\n"
              "lexcrib-po: 2 fuzzy translations were left out, the template's text used instead; review them, or "
              "take them as they are with --use-fuzzy\n");
    EXPECT_EQ(fixtures::read_file(file("new/de.str")), fixtures::read_file(file("new/sample.str")));

    const Outcome fuzzy = run({"import", "--use-fuzzy", "-t", "new/sample", "merged.po", "new/de"});
    EXPECT_EQ(fuzzy.err, "2 translated messages, 9 untranslated messages.\n");
    pieces[2] = {fixtures::text(u"Du findest "), fixtures::param(1), fixtures::text(u" Goldm\u00FCnzen.")};
    pieces[10] = {fixtures::param(1), fixtures::text(u" trifft "), fixtures::param(2),
                  fixtures::text(u" ("), fixtures::param(3), fixtures::text(u" Schaden)")};
    EXPECT_EQ(fixtures::to_hex(fixtures::read_file(file("new/de.str"))), fixtures::to_hex(table_of(pieces)));
}

TEST_F(LexcribPo, TranslationFromATextFileAndItsChecks) {
    // A text file translated by hand: entry 1 keeps its parameter, entry 4
    // typed "100%" (parameter 1, which its source lacks), entry 10 has a
    // backslash before a letter.
    std::vector<std::u16string> lines;
    for (const auto& p : fixtures::sample_entries()) lines.push_back(fixtures::escaped_entry_text(p));
    lines[1] = u"Du findest %1 M\u00FCnzen.";
    lines[4] = u"R\u00FCstung zu 100% repariert";
    lines[10] = u"Gespeichert in slots\\autosave";
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));

    const Outcome checked = run({"check", "-t", "sample", "de"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err,
              "de.txt:6: error: entry 4: a \"%\" that no digit follows starts parameter %1, which "
              "the source does not have (write %% for a percent sign)\n"
              "de.txt:12: warning: entry 10: a backslash before 'a' (U+0061) has no meaning; it "
              "would become \"_\" (write \\\\\\\\ for a backslash)\n"
              "lexcrib-po: found 1 fatal error\n");

    // Export with the translation: msgstr from the text file, identical
    // entries left untranslated; msgfmt accepts the result.
    lines[4] = u"R\u00FCstung zu 100%% repariert";
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));
    EXPECT_EQ(run({"check", "-t", "sample", "de"}).status, 0);
    const Outcome exported = run({"export", "sample", "--translation", "de"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    const std::string po = read_text(file("sample.po"));
    EXPECT_NE(po.find("msgid \"You found %1 gold coins.\"\nmsgstr \"Du findest %1 M\xC3\xBCnzen.\"\n"),
              std::string::npos);
    EXPECT_NE(po.find("msgid \"Press\\tEnter to continue\"\nmsgstr \"\"\n"), std::string::npos);
    EXPECT_NE(po.find("msgstr \"Gespeichert in slots_utosave\"\n"), std::string::npos);
    NEED(LEXCRIB_MSGFMT);
    const Outcome fmt = tool(LEXCRIB_MSGFMT, {"--check", "--statistics", "-o", "/dev/null", "sample.po"});
    EXPECT_EQ(fmt.status, 0);
    EXPECT_NE(fmt.err.find("3 translated messages, 8 untranslated messages."), std::string::npos);
    EXPECT_EQ(tool(LEXCRIB_MSGCAT, {"sample.po"}).out, po);
}

// A command line that names no command, a wrong one, wrong operands or
// options, or files that cannot be read or written, ends with status 2
// and one message on standard error, with a pointer to --help where the
// command line itself is at fault.
TEST_F(LexcribPo, EachCommandLineMistakeEndsWithStatus2AndItsMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string try_help = "Try 'lexcrib-po --help' for more information.\n";
    const std::vector<Case> cases = {
        {{}, 2, "lexcrib-po: missing command\n" + try_help},
        {{"frob"}, 2, "lexcrib-po: unknown command 'frob'\n" + try_help},
        {{"export"}, 2, "lexcrib-po: export takes BASE; missing operand\n" + try_help},
        {{"export", "a", "b"}, 2, "lexcrib-po: export takes BASE; extra operand\n" + try_help},
        {{"export", "sample", "-o"}, 2, "lexcrib-po: option '-o' requires an argument\n" + try_help},
        {{"export", "sample", "--bogus"}, 2, "lexcrib-po: unrecognized option '--bogus'\n" + try_help},
        {{"import", "x.po", "out"}, 2, "lexcrib-po: import needs the template: -t TEMPLATE\n" + try_help},
        {{"export", "sample", "-l", "de"}, 2,
         "lexcrib-po: --language is for a translation: export BASE --translation=TBASE --language=LL\n" + try_help},
        {{"export", "sample", "--translation", "sample.txt", "--language=de\nX"}, 2,
         "lexcrib-po: --language takes a language code such as de or pt_BR, not 'de\nX'\n" + try_help},
        {{"export", "sample", "--translation", "sample.txt", "-lde_"}, 2,
         "lexcrib-po: --language takes a language code such as de or pt_BR, not 'de_'\n" + try_help},
        {{"export", "sample", "--code-page=MBToUni.dat"}, 2,
         "lexcrib-po: export takes neither --template, --code-page, --use-fuzzy nor --strict\n" + try_help},
        {{"import", "-l", "de", "-t", "sample", "x.po", "out"}, 2,
         "lexcrib-po: import takes neither --output, --translation, --language nor --keep-identical\n" + try_help},
        {{"check", "-t", "sample", "de.STR"}, 2,
         "lexcrib-po: check takes FILE.po or the text file TRANSLATED.txt, not an STR file\n" + try_help},
        {{"export", "missing"}, 2, "missing.str: error: cannot open: No such file or directory\n"},
        {{"import", "-t", "sample", "missing.po", "out"}, 2,
         "missing.po: error: cannot open: No such file or directory\n"},
        {{"export", "sample", "-o", "nodir/x.pot"}, 2,
         "nodir/x.pot: error: cannot write: No such file or directory\n"},
        {{"import", "-t", "sample", "sample.pot", "nodir/out"}, 2,
         "nodir/MBToUni.dat: error: cannot open: No such file or directory; nodir/out.str is encoded with the code "
         "page beside it: copy the game's MBToUni.dat there, or name one with --code-page=FILE\n"},
    };
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    for (const Case& c : cases) {
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(outcome.err, c.err) << testing::PrintToString(c.args);
    }
}

TEST_F(LexcribPo, HelpAndVersionGoToStandardOutputWithStatus0) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: lexcrib-po COMMAND", 0), 0u);
    EXPECT_EQ(help.err, "");
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "lexcrib-po 0.8.6.6\n");
    EXPECT_EQ(version.err, "");
}

}  // namespace
