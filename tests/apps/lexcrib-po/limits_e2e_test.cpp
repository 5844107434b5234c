// SPDX-License-Identifier: MIT
// lexcrib-po at its limits: inputs of 2 GiB or more, memory that runs out or
// an address space that is limited, hostile PO files, many errors, output
// that cannot be written, and a NUL in a translation.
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
#include "sanitized.h"
#include "game_text.h"
#include "po_e2e.h"

namespace {

using namespace po_e2e;
using fixtures::Bytes;

using fixtures::kSanitized;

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
            warnings += "de.po:27: warning: entry 1: '" + ch + "' (U+" + hex +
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

}  // namespace
