// SPDX-License-Identifier: MIT
// Runs the built lexcrib-po in a fresh directory per test on the sample data
// set, with gettext's own tools as the judges of what it writes: the whole of
// standard error, the exit status and the files afterwards are checked.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "game_text.h"

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

const std::string kSamplePot =
    "# Translation template of the string table sample.str.\n"
    "#, fuzzy\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: sample\\n\"\n"
    "\"PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\\n\"\n"
    "\"Last-Translator: FULL NAME <EMAIL@ADDRESS>\\n\"\n"
    "\"Language-Team: LANGUAGE <LL@li.org>\\n\"\n"
    "\"Language: \\n\"\n"
    "\"MIME-Version: 1.0\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: 8bit\\n\"\n"
    "\"X-Lexcrib-File-Id: 4207\\n\"\n"
    "\"X-Lexcrib-Entry-Count: 12\\n\"\n"
    "\n"
    "#: sample.str:0\n"
    "#, qt-format\n"
    "msgctxt \"0\"\n"
    "msgid \"Welcome to Gravemoor, %1!\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:1\n"
    "#, qt-format\n"
    "msgctxt \"1\"\n"
    "msgid \"You found %1 gold coins.\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:2\n"
    "msgctxt \"2\"\n"
    "msgid \"Press\\tEnter to continue\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:3\n"
    "msgctxt \"3\"\n"
    "msgid \"\"\n"
    "\"The gate is sealed.\\n\"\n"
    "\"Find the warden's key.\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:4\n"
    "msgctxt \"4\"\n"
    "msgid \"Armour repaired to 100%%\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:6\n"
    "msgctxt \"6\"\n"
    "msgid \"\xC3\x96" "ffne die T\xC3\xBCr zur Gruft\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:7\n"
    "msgctxt \"7\"\n"
    "msgid \"\xC5\x81ucznik z \xC5\xBB\xC3\xB3\xC5\x82tej Wie\xC5\xBCy\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:8\n"
    "msgctxt \"8\"\n"
    "msgid \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBF\xD1\x83\xD1\x82\xD0\xBD\xD0\xB8\xD0\xBA! "
    "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 \xD1\x83 \xD0\xB2\xD0\xBE\xD1\x80\xD0\xBE\xD1\x82.\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:9\n"
    "#, qt-format\n"
    "msgctxt \"9\"\n"
    "msgid \"%1 hits %2 for %3 damage\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:10\n"
    "msgctxt \"10\"\n"
    "msgid \"Saved to slots\\\\autosave\"\n"
    "msgstr \"\"\n"
    "\n"
    "#: sample.str:11\n"
    "msgctxt \"11\"\n"
    "msgid \"Quest complete: \\\"The Drowned Bell\\\"\"\n"
    "msgstr \"\"\n";

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Replaces the first `from` in `text` with `to`; the test fails when it is missing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class LexcribPo : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fixtures::write_sample(work_);
    }

    // Runs a program with `args` inside the work directory, with `settings`
    // ("NAME=value ", or any shell words that go before a command) in its
    // environment; `redirections` (shell words such as ">/dev/full") replace
    // those of its standard streams to files.
    Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::string& settings = "", const std::string& redirections = "") {
        std::string command = "cd " + quoted(work_.string()) + " && " + settings + quoted(program);
        for (const std::string& arg : args) command += " " + quoted(arg);
        command += " </dev/null >" + quoted((root_ / "stdout").string()) + " 2>" +
                   quoted((root_ / "stderr").string()) + " " + redirections;
        const int raw = std::system(command.c_str());
        Outcome outcome;
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.out = read_text(root_ / "stdout");
        outcome.err = read_text(root_ / "stderr");
        return outcome;
    }
    Outcome run(const std::vector<std::string>& args) { return run_program(LEXCRIB_PO_BINARY, args); }

    // Runs lexcrib-po with `args` under LEXCRIB_THREADS=1, which starts no
    // worker thread, and then under the automatic setting: both runs must
    // end alike, say the same, and leave the same `outputs` (names in the
    // work directory; a missing one must be missing after both). Returns the
    // second run, whose outputs stay.
    Outcome run_both_ways(const std::vector<std::string>& args,
                          const std::vector<std::string>& outputs = {}) {
        const Outcome one = run_program(LEXCRIB_PO_BINARY, args, "LEXCRIB_THREADS=1 ");
        std::vector<std::string> first;
        for (const std::string& name : outputs) {
            first.push_back(fs::exists(file(name)) ? read_text(file(name)) : "(missing)");
            fs::remove(file(name));
        }
        Outcome automatic = run_program(LEXCRIB_PO_BINARY, args, "LEXCRIB_THREADS=0 ");
        EXPECT_EQ(automatic.status, one.status) << testing::PrintToString(args);
        EXPECT_EQ(automatic.out, one.out) << testing::PrintToString(args);
        EXPECT_EQ(automatic.err, one.err) << testing::PrintToString(args);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const std::string second =
                fs::exists(file(outputs[i])) ? read_text(file(outputs[i])) : "(missing)";
            EXPECT_TRUE(second == first[i]) << outputs[i] << " differs between the settings";
        }
        return automatic;
    }

    // Runs a gettext tool, or skips the test when it was not found.
    Outcome tool(const std::string& path, const std::vector<std::string>& args) {
        return run_program(path, args);
    }

    fs::path file(const std::string& name) const { return work_ / name; }

    fixtures::TempDir root_;
    fs::path work_ = root_ / "work";
};

#define NEED(tool_path)                                                         \
    do {                                                                        \
        if (std::string(tool_path).empty()) GTEST_SKIP() << "gettext missing"; \
    } while (0)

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

// A U+0000 ends an entry's text, as it ends the terminated texts of the
// string table functions: the template's msgid stops there. A translation
// that holds one would lose what follows it, silently: it is an error with
// the line of its msgstr, however the PO file gives it (a raw 0 byte, "\0",
// "\000"), and nothing is written.
TEST_F(LexcribPo, AnEntryEndsAtItsFirstU0000AndATranslationMustHoldNone) {
    const std::u16string table = fixtures::sample_code_page();
    const std::vector<Bytes> entries = {
        fixtures::entry_chunks({fixtures::text(std::u16string(u"a\0b", 3))}, table),
        fixtures::entry_chunks({fixtures::text(u"x")}, table)};
    fixtures::write_file(file("nul.str"), fixtures::str_file(fixtures::kSampleFileId, entries));
    ASSERT_EQ(run({"export", "nul"}).status, 0);
    const std::string pot = read_text(file("nul.pot"));
    ASSERT_NE(pot.find("msgctxt \"0\"\nmsgid \"a\"\nmsgstr \"\"\n"), std::string::npos) << pot;
    write_text(file("nul.po"),
               replaced(pot, "msgid \"x\"\nmsgstr \"\"", "msgid \"x\"\nmsgstr \"c\""));
    const Outcome imported = run({"import", "-t", "nul", "nul.po", "out"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "1 translated message, 1 untranslated message.\n");
    const std::vector<Bytes> out = {fixtures::entry_chunks({fixtures::text(u"a")}, table),
                                    fixtures::entry_chunks({fixtures::text(u"c")}, table)};
    EXPECT_EQ(fixtures::to_hex(fixtures::read_file(file("out.str"))),
              fixtures::to_hex(fixtures::str_file(fixtures::kSampleFileId, out)));

    const std::string line = std::to_string(std::count(pot.begin(), pot.end(), '\n'));
    for (const std::string& nul :
         {std::string(1, '\0'), std::string("\\0"), std::string("\\000")}) {
        SCOPED_TRACE(fixtures::to_hex(Bytes(nul.begin(), nul.end())));
        write_text(file("nul.po"), replaced(pot, "msgid \"x\"\nmsgstr \"\"",
                                            "msgid \"x\"\nmsgstr \"c" + nul + "d\""));
        const std::string err =
            "nul.po:" + line +
            ": error: entry 1: the translation holds a NUL character (U+0000), where "
            "the entry would end: the rest would be lost\n"
            "lexcrib-po: found 1 fatal error\n";
        const Outcome refused = run({"import", "-t", "nul", "nul.po", "refused"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, err);
        EXPECT_FALSE(fs::exists(file("refused.str")));
        EXPECT_EQ(run({"check", "-t", "nul", "nul.po"}).err, err);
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
              "de.po:26: warning: entry 1: '\xE2\x80\x93' (U+2013) is not in the code page "
              "MBToUni.dat; it would become \"_\"\n"
              "2 translated messages, 1 fuzzy translation, 8 untranslated messages.\n");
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
    const std::string warning = imported.err.substr(0, imported.err.find('\n') + 1);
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
         "x.po:64: error: a format specification for argument 2 doesn't exist in 'msgstr'\n"
         "x.po:64: error: a format specification for argument 3 doesn't exist in 'msgstr'\n"
         "x.po:64: error: a format specification for argument 4, as in 'msgstr', doesn't exist "
         "in 'msgid'\n"},
        {"unknown index", "msgctxt \"10\"", "msgctxt \"12\"",
         "x.po:67: error: msgctxt \"12\" is not an entry index of sample.str (0 to 12 - 1)\n"},
        {"empty entry", "msgctxt \"10\"", "msgctxt \"5\"",
         "x.po:67: error: msgctxt \"5\" names entry 5, which is empty in sample.str\n"},
        {"twice", "msgctxt \"10\"\nmsgid \"Saved", "msgctxt \"2\"\nmsgid \"Saved",
         "x.po:67: error: msgctxt \"2\" appears twice (first on line 29)\n"},
        {"a message twice", "msgctxt \"10\"\nmsgid \"Saved to slots\\\\autosave\"",
         "msgctxt \"2\"\nmsgid \"Press\\tEnter to continue\"",
         "x.po:67: error: duplicate message definition (the first is on line 29)\n"
         "x.po:67: error: msgctxt \"2\" appears twice (first on line 29)\n"},
        {"plural", "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"\"",
         "msgid \"Saved to slots\\\\autosave\"\nmsgid_plural \"x\"\nmsgstr[0] \"\"",
         "x.po:67: error: plural forms (msgid_plural) cannot be stored: a string table entry has "
         "one form\n"},
        {"charset", "charset=UTF-8", "charset=ISO-8859-1",
         "x.po:4: error: the charset is \"ISO-8859-1\", not UTF-8; convert the file first: "
         "msgconv -t UTF-8\n"},
        {"invalid UTF-8", "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"\"",
         "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"ab\xFF\"",
         "x.po:69:11: error: invalid UTF-8 sequence\n"},
        // An index is written without leading zeros, as export writes it:
        // "01" is no name of entry 1.
        {"leading zero", "msgctxt \"1\"", "msgctxt \"01\"",
         "x.po:24: error: msgctxt \"01\" is not an entry index of sample.str (0 to 12 - 1)\n"},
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
    std::string po = read_text(file("sample.pot"));
    po = replaced(po, "msgid \"You found %1 gold coins.\"\nmsgstr \"\"",
                  "msgid \"You found %1 gold coins.\"\nmsgstr \"Du findest %1 Goldm\xC3\xBCnzen.\"");
    po = replaced(po, "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"\"",
                  "msgid \"Saved to slots\\\\autosave\"\nmsgstr \"Gespeichert\"");
    po = replaced(po, "msgid \"%1 hits %2 for %3 damage\"\nmsgstr \"\"",
                  "msgid \"%1 hits %2 for %3 damage\"\nmsgstr \"%1 trifft %2 (%3 Schaden)\"");
    write_text(file("de.po"), po);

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
    EXPECT_EQ(imported.err, "0 translated messages, 2 fuzzy translations, 9 untranslated messages.\n");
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

TEST_F(LexcribPo, ShiftedTextFileIsReportedWhereItStopsLiningUp) {
    // Enter pressed inside entry 3: one more line, and every later entry moved.
    std::vector<std::u16string> lines;
    for (const auto& p : fixtures::sample_entries()) lines.push_back(fixtures::escaped_entry_text(p));
    lines.insert(lines.begin() + 1, u"Willkommen");
    lines[1] = u"Willkommen in Gravemoor";
    lines[2] = u"%1!";
    fixtures::write_file(file("de.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));
    const std::string expected =
        "de.txt:3: error: 13 entries, but sample.str has 12; entry 1 is the first that does not "
        "line up (no parameters, the template's %1)\n";
    const Outcome checked = run({"check", "-t", "sample", "de"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err, expected + "lexcrib-po: found 1 fatal error\n");
    const Outcome exported = run({"export", "sample", "--translation", "de.txt"});
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err, expected + "lexcrib-po: found 1 fatal error\n");
    EXPECT_FALSE(fs::exists(file("sample.po")));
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
        {{"export", "missing"}, 2, "missing.str: error: cannot open: No such file or directory\n"},
        {{"import", "-t", "sample", "missing.po", "out"}, 2,
         "missing.po: error: cannot open: No such file or directory\n"},
        {{"export", "sample", "-o", "nodir/x.pot"}, 2,
         "nodir/x.pot: error: cannot write: No such file or directory\n"},
        {{"import", "-t", "sample", "sample.pot", "nodir/out"}, 2,
         "nodir/MBToUni.dat: error: cannot open: No such file or directory\n"},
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

// ---------------------------------------------------------------------------
// Inputs and memory at their limits
// ---------------------------------------------------------------------------

// A sanitized program reserves terabytes of address space for its shadow
// memory and holds freed memory in quarantine: a limit on its address space,
// or its peak memory, tells nothing of the program itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The shell words that run a command under a limit of `mib` MiB on the
// address space.
std::string address_space_limit(std::uint64_t mib) {
    return "ulimit -v " + std::to_string(mib * 1024) + " && ";
}

// Writes `head` and then `unit` repeated to `size` bytes in all, a block at
// a time.
void write_repeated(const fs::path& path, const std::string& head, const std::string& unit,
                    std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string block;
    while (block.size() < kMiB) block += unit;
    for (std::uint64_t written = head.size(); written < size; written += block.size()) out << block;
    ASSERT_TRUE(out.good()) << path;
}

// A file of `size` bytes that holds `head` and zeros, without taking the
// disk space (sparse).
void write_sparse(const fs::path& path, const Bytes& head, std::uint64_t size) {
    fixtures::write_file(path, head);
    fs::resize_file(path, size);
}

// The first bytes of an STR file with one entry "A" (stored at offset 16);
// what follows is the data block.
Bytes one_entry_head() {
    return fixtures::str_file(1, {fixtures::hex("01 01 00 00 41 00 00 00 00")});
}

// No input of 2 GiB or more is read: a table cannot be so large, nor a text
// or PO file that could become one. The run names the limit and ends with
// status 2, before it reads anything.
TEST_F(LexcribPo, InputsOfTwoGibibytesOrMoreAreRefusedNamingTheLimit) {
    constexpr std::uint64_t k2GiB = std::uint64_t{1} << 31;
    write_sparse(file("huge.str"), one_entry_head(), k2GiB);
    write_sparse(file("huge.txt"), fixtures::text_file(1, {u"A"}), k2GiB);
    write_sparse(file("huge.po"), {}, (std::uint64_t{1} << 32) + 21);
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    const std::string limit =
        ": error: 2 GiB or more; an STR file holds at most 2,147,483,647 bytes\n";
    struct Case {
        std::vector<std::string> args;
        std::string file;
    };
    const std::vector<Case> cases = {
        {{"export", "huge"}, "huge.str"},
        {{"check", "-t", "huge", "sample.pot"}, "huge.str"},
        {{"import", "-t", "huge", "sample.pot", "out"}, "huge.str"},
        {{"check", "-t", "sample", "huge"}, "huge.txt"},
        {{"export", "sample", "--translation", "huge.txt", "-o", "out.po"}, "huge.txt"},
        {{"check", "-t", "sample", "huge.po"}, "huge.po"},
        {{"import", "-t", "sample", "huge.po", "out"}, "huge.po"},
    };
    for (const Case& c : cases) {
        const Outcome refused = run(c.args);
        EXPECT_EQ(refused.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(refused.err, c.file + limit) << testing::PrintToString(c.args);
    }
    EXPECT_FALSE(fs::exists(file("out.str")));
    EXPECT_FALSE(fs::exists(file("out.po")));
}

// An input that memory cannot be had for is not called faulty: a table of
// 1 GiB under a limit of 512 MiB on the address space is out of memory, as
// are the text file of the same size, in each command that reads them.
TEST_F(LexcribPo, RunningOutOfMemoryIsSaidAsSuch) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitized program cannot run under a limit on its address space";
    constexpr std::uint64_t k1GiB = std::uint64_t{1} << 30;
    write_sparse(file("big.str"), one_entry_head(), k1GiB);
    write_sparse(file("big.txt"), fixtures::text_file(1, {u"A"}), k1GiB);
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"export", "big"},
        {"check", "-t", "big", "sample.pot"},
        {"import", "-t", "big", "sample.pot", "out"},
        {"check", "-t", "sample", "big"},
        {"export", "sample", "--translation", "big.txt", "-o", "out.po"},
    };
    for (const auto& args : commands) {
        const Outcome failed = run_program(LEXCRIB_PO_BINARY, args, address_space_limit(512));
        EXPECT_EQ(failed.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(failed.err, "lexcrib-po: error: out of memory\n") << testing::PrintToString(args);
    }
    EXPECT_FALSE(fs::exists(file("out.str")));
    EXPECT_FALSE(fs::exists(file("out.po")));
}

// Under a limit on the address space (ulimit -v) every worker thread costs
// room for the rest of the run: glibc's allocator reserves a heap of 64 MB
// for each thread that allocates, which no other thread draws on. A job takes
// no more threads than the room left holds, so that what one thread does
// under a limit, the automatic setting does under it too, with the same
// bytes and lines: export and import of a table large enough for threads.
TEST_F(LexcribPo, ALimitOnTheAddressSpaceThatOneThreadWorksUnderSufficesForThreads) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitized program cannot run under a limit on its address space";
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: no threads to limit";
    constexpr int kEntries = 70000;
    const std::u16string table = fixtures::game_code_page();
    const fixtures::EntryEncoder encoder(table);
    fixtures::GameTexts texts(20);
    std::vector<Bytes> chunks;
    chunks.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) chunks.push_back(encoder.chunks(texts.entry().pieces));
    fixtures::write_file(file("big.str"), fixtures::str_file(7, chunks));
    fixtures::write_file(file("MBToUni.dat"), fixtures::code_page_file(table));
    ASSERT_EQ(run({"export", "big", "-o", "big.pot"}).status, 0);

    struct Command {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Command> commands = {{{"export", "big", "-o", "out.pot"}, "out.pot"},
                                           {{"import", "-t", "big", "big.pot", "out"}, "out.str"}};
    for (const Command& c : commands) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto run_under = [&](std::uint64_t mib, const char* threads) {
            fs::remove(file(c.output));
            return run_program(LEXCRIB_PO_BINARY, c.args,
                               address_space_limit(mib) + "LEXCRIB_THREADS=" + threads + " ");
        };
        // The least limit, to 8 MiB, that one thread works under.
        std::uint64_t fails = 8;
        std::uint64_t works = 512;
        const Outcome alone = run_under(works, "1");
        ASSERT_EQ(alone.status, 0) << alone.err;
        const std::string bytes = read_text(file(c.output));
        while (works - fails > 8) {
            const std::uint64_t middle = (fails + works) / 2;
            (run_under(middle, "1").status == 0 ? works : fails) = middle;
        }
        const Outcome automatic = run_under(works + 16, "0");
        EXPECT_EQ(automatic.status, 0) << "under " << works + 16 << " MiB: " << automatic.err;
        EXPECT_EQ(automatic.err, alone.err);
        EXPECT_TRUE(read_text(file(c.output)) == bytes) << c.output << " differs";
    }
}

// Runs lexcrib-po with `args` in `dir`, its output thrown away, and returns
// its peak resident memory (from wait4), or 0 when it did not end with
// status `status`. The peak is at least this process's resident memory as it
// forks, which the child holds until its exec.
std::uint64_t peak_memory(const fs::path& dir, const std::vector<std::string>& args, int status) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(LEXCRIB_PO_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr ||
            std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execv(LEXCRIB_PO_BINARY, argv.data());
        _exit(127);
    }
    if (child < 0) return 0;
    int raw = 0;
    rusage usage{};
    pid_t waited = -1;
    do {
        waited = wait4(child, &raw, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(raw) || WEXITSTATUS(raw) != status) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// A hostile PO file takes at most about twice its size in memory: one line
// of NUL bytes (that took three times its size, and its diagnostic a copy of
// it), a string of most of the file, millions of lines that are each a
// fault, and millions of the smallest messages, all different or all the
// same (each kept for the check for duplicates). The allocator keeps up to
// 32 MB of freed memory at the top of its heap, hence the constant.
TEST_F(LexcribPo, AHostilePoFileTakesAboutTwiceItsSizeInMemory) {
    if (kSanitized) GTEST_SKIP() << "a sanitized program's memory is mostly its sanitizer's";
    write_text(file("small.po"), "msgid \"a\"\nmsgstr \"\"\n");
    const std::uint64_t baseline = peak_memory(work_, {"check", "-t", "sample", "small.po"}, 1);
    ASSERT_GT(baseline, 0u);
    // Large enough for the constant to be small beside them, and for the
    // many messages within a second.
    struct Case {
        const char* name;
        std::uint64_t size;
        std::string head, unit;  // the smallest messages all different when empty
    };
    const std::vector<Case> cases = {
        {"one line of NUL bytes", 96 * kMiB, "", std::string(1, '\0')},
        {"one msgid", 32 * kMiB, "msgctxt \"1\"\nmsgid \"", "a"},
        {"a fault a line", 32 * kMiB, "", "x\n"},
        {"the smallest messages, all the same", 32 * kMiB, "", "msgid \"a\"\nmsgstr \"\"\n"},
        {"the smallest messages, all different", 32 * kMiB, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written as it is made: the child's peak counts this process's
        // memory as it forks.
        if (!c.unit.empty()) {
            write_repeated(file("hostile.po"), c.head, c.unit, c.size);
        } else {
            std::ofstream out(file("hostile.po"), std::ios::binary);
            std::string block;
            for (std::uint64_t i = 0, written = 0; written < c.size; ++i) {
                block.append("msgid \"").append(std::to_string(i)).append("\"\nmsgstr \"\"\n");
                if (block.size() < kMiB) continue;
                out << block;
                written += block.size();
                block.clear();
            }
        }
        const std::uint64_t size = fs::file_size(file("hostile.po"));
        const std::uint64_t peak = peak_memory(work_, {"check", "-t", "sample", "hostile.po"}, 1);
        ASSERT_GT(peak, 0u);
        const std::uint64_t grown = peak > baseline ? peak - baseline : 0;
        EXPECT_LT(grown, 2 * size + 32 * kMiB)
            << grown / kMiB << " MiB for " << size / kMiB << " MiB";
    }
}

// ---------------------------------------------------------------------------
// Diagnostics that stay readable
// ---------------------------------------------------------------------------

// The first 100 errors are printed, then a line with the count of the
// others, whatever finds them (the reader, the checks of the messages), and
// the first 100 warnings likewise; the status stays 1.
TEST_F(LexcribPo, AHundredErrorsArePrintedAndTheOthersCounted) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    const std::string pot = read_text(file("sample.pot"));
    const std::size_t pot_lines =
        static_cast<std::size_t>(std::count(pot.begin(), pot.end(), '\n'));
    // 150 messages that name no entry, after 30 lines that are faults.
    std::string po = pot;
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        po += "bogus\n";
        expected +=
            "x.po:" + std::to_string(pot_lines + 1 + i) + ": error: keyword \"bogus\" unknown\n";
    }
    for (int i = 0; i < 150; ++i) {
        const std::size_t line = pot_lines + 31 + 4 * static_cast<std::size_t>(i);
        po += "\nmsgctxt \"" + std::to_string(100 + i) + "\"\nmsgid \"a\"\nmsgstr \"b\"\n";
        if (i < 70)
            expected += "x.po:" + std::to_string(line + 1) + ": error: msgctxt \"" +
                        std::to_string(100 + i) +
                        "\" is not an entry index of sample.str (0 to 12 - 1)\n";
    }
    write_text(file("x.po"), po);
    const std::string err =
        expected + "lexcrib-po: 80 more errors not shown\nlexcrib-po: found 180 fatal errors\n";
    const Outcome imported = run({"import", "-t", "sample", "x.po", "x"});
    EXPECT_EQ(imported.status, 1);
    EXPECT_EQ(imported.err, err);
    EXPECT_EQ(run({"check", "-t", "sample", "x.po"}).err, err);

    // 130 characters the code page lacks in one translation: 130 warnings.
    std::string translation;
    std::string warnings;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 130; ++cp) {
        const std::string ch = {
            static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};  // three bytes: below U+10000
        translation += ch;
        if (cp < 0x4E00 + 100) {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
            warnings += "de.po:26: warning: entry 1: '" + ch + "' (U+" + hex +
                        ") is not in the code page MBToUni.dat; it would become \"_\"\n";
        }
    }
    write_text(file("de.po"),
               replaced(pot, "msgid \"You found %1 gold coins.\"\nmsgstr \"\"",
                        "msgid \"You found %1 gold coins.\"\nmsgstr \"%1 " + translation + "\""));
    const Outcome warned = run({"import", "-t", "sample", "de.po", "de"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err, warnings +
                              "lexcrib-po: 30 more warnings not shown\n"
                              "1 translated message, 10 untranslated messages.\n");

    // Export's diagnostics, found a block of entries at a time: a text file
    // whose 150 entries each hold an unpaired surrogate.
    std::vector<Bytes> entries;
    std::vector<std::u16string> lines;
    std::string reports;
    for (int i = 0; i < 150; ++i) {
        entries.push_back(
            fixtures::entry_chunks({fixtures::text(u"x")}, fixtures::sample_code_page()));
        lines.emplace_back(u"y\xD800");
        if (i < 100)
            reports += "tr.txt:" + std::to_string(i + 2) + ": error: entry " + std::to_string(i) +
                       " holds the unpaired surrogate U+D800, which UTF-8 cannot carry\n";
    }
    fixtures::write_file(file("many.str"), fixtures::str_file(fixtures::kSampleFileId, entries));
    fixtures::write_file(file("tr.txt"), fixtures::text_file(fixtures::kSampleFileId, lines));
    const Outcome exported = run({"export", "many", "--translation", "tr.txt"});
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(
        exported.err,
        reports + "lexcrib-po: 50 more errors not shown\nlexcrib-po: found 150 fatal errors\n");
}

// Where a diagnostic quotes the input, it quotes at most 80 characters of it
// (a "…" after the quotes says that more followed) and escapes what would
// act on a terminal or break the line: control characters, NUL bytes, bytes
// that are not UTF-8, in the escapes of a PO string.
TEST_F(LexcribPo, QuotedInputIsShortAndEscaped) {
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    const std::string pot = read_text(file("sample.pot"));
    const std::string line = std::to_string(std::count(pot.begin(), pot.end(), '\n') + 1);
    const std::string not_an_index = " is not an entry index of sample.str (0 to 12 - 1)\n";
    std::string e_acute_90;
    for (int i = 0; i < 90; ++i) e_acute_90 += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string text;  // appended to the template
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a long line", std::string(100000, 'x') + "\n",
         "x.po:" + line + ": error: keyword \"" + std::string(80, 'x') +
             "\"\xE2\x80\xA6 unknown\n"},
        {"control characters", std::string("ab\x01\x1B[31m\x7F") + '\0' + "z\n",
         "x.po:" + line + ": error: keyword \"ab\\001\\033[31m\\177\\000z\" unknown\n"},
        {"a context with a line feed", "\nmsgctxt \"a\\nb\\\\\\\"\"\nmsgid \"x\"\nmsgstr \"\"\n",
         "x.po:" + std::to_string(std::stoul(line) + 1) + R"(: error: msgctxt "a\nb\\\"")" +
             not_an_index},
        {"a long context", "\nmsgctxt \"" + e_acute_90 + "\"\nmsgid \"x\"\nmsgstr \"\"\n",
         "x.po:" + std::to_string(std::stoul(line) + 1) + ": error: msgctxt \"" +
             e_acute_90.substr(0, 160) + "\"\xE2\x80\xA6" + not_an_index},
    };
    for (const Case& c : cases) {
        write_text(file("x.po"), pot + c.text);
        const Outcome checked = run({"check", "-t", "sample", "x.po"});
        EXPECT_EQ(checked.status, 1) << c.name;
        EXPECT_EQ(checked.err, c.err + "lexcrib-po: found 1 fatal error\n") << c.name;
    }
}

// Output that did not reach its standard stream fails the run, as GNU tools
// check when they close theirs: status 2, with a message where standard
// error is still there to take it.
TEST_F(LexcribPo, OutputLostOnAFullDeviceEndsWithStatus2) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    for (const char* option : {"--help", "--version"}) {
        const Outcome lost = run_program(LEXCRIB_PO_BINARY, {option}, "", ">/dev/full");
        EXPECT_EQ(lost.status, 2) << option;
        EXPECT_EQ(lost.err, "lexcrib-po: write error: No space left on device\n") << option;
    }
    ASSERT_EQ(run({"export", "sample"}).status, 0);
    // The statistics line of a good import, and the errors of a bad one.
    const Outcome imported = run_program(
        LEXCRIB_PO_BINARY, {"import", "-t", "sample", "sample.pot", "out"}, "", "2>/dev/full");
    EXPECT_EQ(imported.status, 2);
    EXPECT_EQ(fixtures::read_file(file("out.str")), fixtures::read_file(file("sample.str")));
    write_text(file("bad.po"), "bogus\n");
    EXPECT_EQ(run_program(LEXCRIB_PO_BINARY, {"check", "-t", "sample", "bad.po"}, "", "2>/dev/full")
                  .status,
              2);
}

}  // namespace
