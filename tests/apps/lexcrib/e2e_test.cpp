// SPDX-License-Identifier: MIT
// Runs the built lexcrib program in a fresh directory per test and checks the
// whole of its standard output, its exit status, that standard error stays
// empty, and which files the directory holds afterwards.
//
// The program is the one built beside this test, or the one named by the
// environment variable LEXCRIB_E2E_PROGRAM, started through the command in
// LEXCRIB_E2E_EMULATOR ("|" between its words) when that is set. A program
// whose name ends in ".exe" is a Windows program (run under Wine): its console
// lines end in CR LF, the command interpreter's PAUSE follows its usage text,
// and its files must come out byte for byte as on every other system.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fixtures.h"
#include "sanitized.h"
#include "game_text.h"

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

using fixtures::kBanner;

const std::string kUsage =
    "Not enought parameters.\n"
    "Usage:\n"
    "  lexcrib <strfile> <operation>\n"
    "The <strfile> should be given without extension.\n"
    "Valid <operations> are:\n"
    "  x: eXport entries into text file \n"
    "  c: Create the str file using text file\n"
    "  d: Dump str file structure data\n"
    "\n";

const std::string kExported =
    "Opening STR file...\n"
    "Wriring Unicode Text file...\n"
    "Extraction finished.\n";

const std::string kCreated =
    "Opening Unicode Text file...\n"
    "Writing STR file...\n"
    "Creation finished.\n";

Bytes example(const char* name) { return fixtures::read_file(fs::path(LEXCRIB_EXAMPLES) / name); }

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string program() {
    const std::string named = environment("LEXCRIB_E2E_PROGRAM");
    return named.empty() ? std::string(LEXCRIB_BINARY) : named;
}

bool windows_program() { return program().ends_with(".exe"); }

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The words that start a program: the emulator's, if any, then `name`.
std::string command_for(const std::string& name) {
    std::string command;
    const std::string emulator = environment("LEXCRIB_E2E_EMULATOR");
    std::size_t from = 0;
    while (from < emulator.size()) {
        std::size_t bar = emulator.find('|', from);
        if (bar == std::string::npos) bar = emulator.size();
        command += quoted(emulator.substr(from, bar - from)) + " ";
        from = bar + 1;
    }
    return command + quoted(name);
}

// Console text as the program prints it: Windows' C library writes every
// line feed of standard output as CR LF.
std::string console(const std::string& text) {
    if (!windows_program()) return text;
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

Bytes latin1_code_page() { return fixtures::code_page_file(fixtures::latin1_table()); }

// Three entries: "Hi" at 0, an absent one (stored offset 4n - 1), and "A%3"
// at 12. The first runs to the end of the data block because the entry after
// it is absent: 32 bytes; the last is 20 bytes.
Bytes three_entry_str() {
    const std::u16string table = fixtures::latin1_table();
    Bytes block = fixtures::entry_chunks({fixtures::text(u"Hi")}, table);
    block.resize(12, 0);  // the zero fill up to the next entry
    const Bytes last = fixtures::entry_chunks({fixtures::text(u"A"), fixtures::param(3)}, table);
    block.insert(block.end(), last.begin(), last.end());
    return fixtures::str_file_raw(77, {12, 11, 24}, block);
}

const std::string kThreeEntryDump =
    "STR Data Dump mode\n"
    "Reading entry 0\n"
    "Got entry, size 32\n"
    "Reading entry 1\n"
    "Got entry, size 0\n"
    "Reading entry 2\n"
    "Got entry, size 20\n"
    "Total entries decoded: 3\n"
    "Dump finished.\n";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces every "{dir}" in `text` with `dir`.
std::string with_dir(std::string text, const std::string& dir) {
    const std::string mark = "{dir}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), dir);
        at += dir.size();
    }
    return text;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` with `args` in `work`, as "nobody" when `unprivileged` and
// the tests run as root; its console output is captured in `scratch`, and
// standard input holds one line feed, the key a pause waits for.
Outcome run_in(const fs::path& scratch, const fs::path& work, const std::string& command,
               const std::vector<std::string>& args, bool unprivileged = false) {
    fixtures::write_file(scratch / "key", Bytes{'\n'});
    fs::remove(scratch / "stdout");
    fs::remove(scratch / "stderr");
    std::string line = "cd " + quoted(work.string()) + " && " + command;
    for (const std::string& arg : args) line += " " + quoted(arg);
    line += " <" + quoted((scratch / "key").string()) + " >" +
            quoted((scratch / "stdout").string()) + " 2>" + quoted((scratch / "stderr").string());
    const int raw = fixtures::wait_status_of_child([&] {
        if (unprivileged && !fixtures::drop_privileges()) return 126;
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    Outcome result;
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.out = read_text(scratch / "stdout");
    result.err = read_text(scratch / "stderr");
    return result;
}

// What the command interpreter's PAUSE prints when a key is waiting: the text
// a Windows program shows after its usage text. Nothing elsewhere.
const std::string& pause_prompt() {
    static const std::string prompt = [] {
        if (!windows_program()) return std::string();
        const fixtures::TempDir scratch;
        return run_in(scratch.path(), scratch.path(), command_for("cmd"), {"/c", "PAUSE"}).out;
    }();
    return prompt;
}

// A fresh directory per test: the program runs in `work`, its console output
// is captured beside it, so `work` holds only the files of the test.
class Lexcrib : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(work_); }

    // Runs lexcrib with `args` inside the work directory, with a key (a line
    // feed) waiting on standard input.
    Outcome run(const std::vector<std::string>& args) {
        return run_in(root_.path(), work_, command_for(program()), args);
    }

    // The same as the user "nobody" when the tests run as root, so that file
    // permissions apply; the directories are opened to it for the run.
    // "nobody" runs a copy of the program in the test's own directory: the
    // build tree may lie where only its owner can reach it (under a
    // directory made by mktemp -d, say).
    Outcome run_unprivileged(const std::vector<std::string>& args) {
        const fs::path copy = root_.path() / "unprivileged-program";
        fs::copy_file(program(), copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
        fs::permissions(root_.path(), fs::perms(0777));
        Outcome result = run_in(root_.path(), work_, command_for(copy.string()), args, true);
        fs::permissions(root_.path(), fs::perms(0755));
        return result;
    }

    // Names in the work directory, each with its bytes (empty for anything
    // that is not a regular file).
    std::map<std::string, Bytes> contents() const {
        std::map<std::string, Bytes> out;
        for (const auto& item : fs::directory_iterator(work_)) {
            const bool plain = item.is_regular_file() && !item.is_symlink();
            out[item.path().filename().string()] =
                plain ? fixtures::read_file(item.path()) : Bytes{};
        }
        return out;
    }

    void put(const std::string& name, const Bytes& bytes) {
        fixtures::write_file(work_ / name, bytes);
    }
    Bytes get(const std::string& name) const { return fixtures::read_file(work_ / name); }
    std::string dir() const { return work_.string(); }

    // Puts big.str, a table of `entries` game texts made from `seed`
    // (identifier 31), with its code page, and returns the table's bytes.
    Bytes put_game_table(int entries, std::uint64_t seed) {
        const std::u16string table = fixtures::game_code_page();
        const fixtures::EntryEncoder encoder(table);
        fixtures::GameTexts texts(seed);
        std::vector<Bytes> chunks;
        chunks.reserve(static_cast<std::size_t>(entries));
        for (int i = 0; i < entries; ++i) chunks.push_back(encoder.chunks(texts.entry().pieces));
        Bytes str = fixtures::str_file(31, chunks);
        put("MBToUni.dat", fixtures::code_page_file(table));
        put("big.str", str);
        return str;
    }

    fixtures::TempDir root_;
    const fs::path work_ = root_ / "work";
};

// `output` is what the program prints, with plain line feeds.
void expect_run(const Outcome& run, int status, const std::string& output) {
    EXPECT_EQ(run.out, console(output));
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.err, "");
}

// A run with wrong arguments: the usage text, then the pause where there is one.
void expect_usage(const Outcome& run) {
    EXPECT_EQ(run.out, console(kBanner + kUsage) + pause_prompt());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, code = lead & 0x07u;
        } else if (lead >= 0xE0) {
            more = 2, code = lead & 0x0Fu;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, code = lead & 0x1Fu;
        } else if (lead >= 0x80) {
            return false;
        }
        if (text.size() - i - 1 < more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// A Windows program gets its arguments as UTF-16, so bytes that are not
// UTF-8 cannot reach it as they are.
bool reaches_program(const std::string& arg) { return !windows_program() || is_utf8(arg); }

// ---------------------------------------------------------------------------
// Runs that must leave the directory as it was: wrong arguments, an unknown
// letter, and every failure of a load or of a save before its target is
// opened. The directory afterwards holds exactly the files set up, each
// byte for byte as written.
// ---------------------------------------------------------------------------

struct Untouched {
    std::string name;
    std::vector<std::string> args;                     // "{dir}" is the work directory
    std::vector<std::pair<std::string, Bytes>> files;  // set up before the run
    std::string output;                                // after the banner; "{dir}" as above
    int status;
};

void PrintTo(const Untouched& c, std::ostream* os) { *os << c.name; }

class LeavesFilesAlone : public Lexcrib, public testing::WithParamInterface<Untouched> {};

TEST_P(LeavesFilesAlone, PrintsExactlyAndChangesNothing) {
    const Untouched& c = GetParam();
    std::map<std::string, Bytes> before;
    for (const auto& [name, bytes] : c.files) {
        put(name, bytes);
        before[name] = bytes;
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        if (!reaches_program(arg)) GTEST_SKIP() << "not an argument a Windows program can get";
        args.push_back(with_dir(arg, dir()));
    }
    if (c.status == 1) {
        expect_usage(run(args));
    } else {
        expect_run(run(args), c.status, kBanner + with_dir(c.output, dir()));
    }
    EXPECT_EQ(contents(), before);
}

template <class Case>
std::string param_name_of(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

std::string param_name(const testing::TestParamInfo<Untouched>& info) { return info.param.name; }

// Files of a directory in which every operation on "texts" would succeed.
std::vector<std::pair<std::string, Bytes>> complete_set() {
    return {{"texts.str", three_entry_str()},
            {"texts.txt", fixtures::text_file(3, {u"Hi"})},
            {"MBToUni.dat", latin1_code_page()}};
}

INSTANTIATE_TEST_SUITE_P(
    WrongArguments, LeavesFilesAlone,
    testing::ValuesIn(std::vector<Untouched>{
        {"NoArguments", {}, complete_set(), kUsage, 1},
        {"OneArgument", {"texts"}, complete_set(), kUsage, 1},
        {"TwoCharacterLetter", {"texts", "xx"}, complete_set(), kUsage, 1},
        {"TwoCharacterLetterWithMore", {"texts", "cx", "d"}, complete_set(), kUsage, 1},
        {"EmptyLetter", {"texts", ""}, complete_set(), kUsage, 1},
        {"EmptyLetterWithMore", {"texts", "", "x"}, complete_set(), kUsage, 1},
    }),
    param_name);

const std::string kUnknown = "Unknown opertation symbol.\nExiting without any changes.\n";

INSTANTIATE_TEST_SUITE_P(UnknownLetter, LeavesFilesAlone,
                         testing::ValuesIn(std::vector<Untouched>{
                             {"q", {"texts", "q"}, complete_set(), kUnknown, 3},
                             {"UpperQ", {"texts", "Q"}, complete_set(), kUnknown, 3},
                             {"Digit", {"texts", "1"}, complete_set(), kUnknown, 3},
                             {"QThenX", {"texts", "q", "x"}, complete_set(), kUnknown, 3},
                             {"NonAscii", {"texts", "\xE9"}, complete_set(), kUnknown, 3},
                         }),
                         param_name);

const std::string kOpenStr = "Opening STR file...\n";
const std::string kOpenText = "Opening Unicode Text file...\n";
const std::string kWriteStr = "Writing STR file...\n";
const std::string kDump = "STR Data Dump mode\n";

INSTANTIATE_TEST_SUITE_P(
    MissingInput, LeavesFilesAlone,
    testing::ValuesIn(std::vector<Untouched>{
        {"ExportWithoutStr",
         {"texts", "x"},
         {{"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: No such file or directory when opening texts.str\n",
         2},
        {"ExportWithoutStrInDir",
         {"{dir}/texts", "e"},
         {{"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: No such file or directory when opening {dir}/texts.str\n",
         2},
        {"DumpWithoutStr",
         {"texts", "d"},
         {{"MBToUni.dat", latin1_code_page()}},
         kDump + "STR Support: No such file or directory when opening texts.str\n",
         2},
        {"CreateWithoutText",
         {"texts", "c"},
         {{"MBToUni.dat", latin1_code_page()}, {"texts.str", three_entry_str()}},
         kOpenText + "STR Support: No such file or directory when opening texts.txt\n",
         2},
        {"ExportWithoutCodePage",
         {"texts", "x"},
         {{"texts.str", three_entry_str()}},
         kOpenStr + "STR Support: No such file or directory when opening MBToUni.dat\n",
         2},
        {"ExportWithoutCodePageInDir",
         {"{dir}/texts", "x"},
         {{"texts.str", three_entry_str()}},
         kOpenStr + "STR Support: No such file or directory when opening {dir}/MBToUni.dat\n",
         2},
        {"DumpWithoutCodePage",
         {"texts", "d"},
         {{"texts.str", three_entry_str()}},
         kDump + "STR Support: No such file or directory when opening MBToUni.dat\n",
         2},
        // The save loads the code page before it opens its target: no STR
        // file appears, and an existing one keeps its bytes.
        {"CreateWithoutCodePage",
         {"{dir}/texts", "c"},
         {{"texts.txt", fixtures::text_file(3, {u"Hi"})}},
         kOpenText + kWriteStr +
             "STR Support: No such file or directory when opening {dir}/MBToUni.dat\n",
         5},
        {"CreateWithoutCodePageOverOldStr",
         {"{dir}/texts", "c"},
         {{"texts.txt", fixtures::text_file(3, {u"Hi"})},
          {"texts.str", fixtures::hex("42 46 53 54 01")}},
         kOpenText + kWriteStr +
             "STR Support: No such file or directory when opening {dir}/MBToUni.dat\n",
         5},
    }),
    param_name);

Bytes str_header(std::int32_t file_id, std::int32_t count) {
    Bytes out{'B', 'F', 'S', 'T'};
    fixtures::put_le32(out, static_cast<std::uint32_t>(file_id));
    fixtures::put_le32(out, static_cast<std::uint32_t>(count));
    return out;
}

Bytes with_tail(Bytes bytes, const Bytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

const std::string kTooSmall = kOpenStr + "STR Support: STR file too small\n";

INSTANTIATE_TEST_SUITE_P(
    StrReader, LeavesFilesAlone,
    testing::ValuesIn(std::vector<Untouched>{
        {"BadMagic",
         {"texts", "x"},
         {{"texts.str", with_tail(fixtures::hex("42 46 53 58"), str_header(1, 0))},
          {"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: File is not STR - bad magic value\n",
         2},
        {"ShorterThanMagic",
         {"texts", "x"},
         {{"texts.str", fixtures::hex("42 46 53")}, {"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: File is not STR - bad magic value\n",
         2},
        {"EmptyFile",
         {"texts", "d"},
         {{"texts.str", {}}, {"MBToUni.dat", latin1_code_page()}},
         kDump + "STR Support: File is not STR - bad magic value\n",
         2},
        {"ShorterThanHeader",
         {"texts", "x"},
         {{"texts.str", fixtures::hex("42 46 53 54 01 00 00 00 00")},
          {"MBToUni.dat", latin1_code_page()}},
         kTooSmall,
         2},
        {"HeaderOnly",
         {"texts", "x"},
         {{"texts.str", str_header(1, 0)}, {"MBToUni.dat", latin1_code_page()}},
         kTooSmall,
         2},
        {"OffsetsButNoData",
         {"texts", "x"},
         {{"texts.str", fixtures::str_file_raw(1, {8, 8}, {})},
          {"MBToUni.dat", latin1_code_page()}},
         kTooSmall,
         2},
        {"CountBeyondFile",
         {"texts", "x"},
         {{"texts.str", with_tail(str_header(1, 1000), fixtures::hex("01 00 00 00 00 00 00 00"))},
          {"MBToUni.dat", latin1_code_page()}},
         kTooSmall,
         2},
        {"NegativeCount",
         {"texts", "x"},
         {{"texts.str", with_tail(str_header(1, -1), fixtures::hex("01 00 00 00 00 00 00 00"))},
          {"MBToUni.dat", latin1_code_page()}},
         kTooSmall,
         2},
        {"HugeCount",
         {"texts", "d"},
         {{"texts.str", with_tail(str_header(1, 0x40000001), Bytes(12, 0))},
          {"MBToUni.dat", latin1_code_page()}},
         kDump + "STR Support: STR file too small\n",
         2},
    }),
    param_name);

Bytes code_page_of_size(std::size_t bytes) {
    Bytes out = fixtures::code_page_file({});
    out.resize(bytes, 0x41);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    CodePage, LeavesFilesAlone,
    testing::ValuesIn(std::vector<Untouched>{
        {"ReverseTableMagic",
         {"texts", "x"},
         {{"texts.str", three_entry_str()},
          {"MBToUni.dat", fixtures::code_page_file(fixtures::latin1_table(), 0, "BFUM")}},
         kOpenStr + "STR Support: File is not Mb2Uni - bad magic value\n",
         2},
        {"ShorterThanMagic",
         {"texts", "d"},
         {{"texts.str", three_entry_str()}, {"MBToUni.dat", fixtures::hex("42 46 4D")}},
         kDump + "STR Support: File is not Mb2Uni - bad magic value\n",
         2},
        {"SevenBytes",
         {"texts", "x"},
         {{"texts.str", three_entry_str()}, {"MBToUni.dat", code_page_of_size(7)}},
         kOpenStr + "STR Support: Bad Mb2Uni file - wrong size\n",
         2},
        {"AboveLargest",
         {"texts", "x"},
         {{"texts.str", three_entry_str()}, {"MBToUni.dat", code_page_of_size(65539)}},
         kOpenStr + "STR Support: Bad Mb2Uni file - wrong size\n",
         2},
        {"CreateWithReverseTableMagic",
         {"texts", "c"},
         {{"texts.txt", fixtures::text_file(3, {u"Hi"})},
          {"MBToUni.dat", fixtures::code_page_file(fixtures::latin1_table(), 0, "BFUM")}},
         kOpenText + kWriteStr + "STR Support: File is not Mb2Uni - bad magic value\n",
         5},
        {"CreateWithSevenBytes",
         {"texts", "c"},
         {{"texts.txt", fixtures::text_file(3, {u"Hi"})},
          {"texts.str", three_entry_str()},
          {"MBToUni.dat", code_page_of_size(7)}},
         kOpenText + kWriteStr + "STR Support: Bad Mb2Uni file - wrong size\n",
         5},
    }),
    param_name);

// An STR file whose first entry is "Hi" and whose second is `bad`.
Bytes str_with_bad_second_entry(const Bytes& bad) {
    return fixtures::str_file(
        5, {fixtures::entry_chunks({fixtures::text(u"Hi")}, fixtures::latin1_table()), bad});
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, LeavesFilesAlone,
    testing::ValuesIn(std::vector<Untouched>{
        {"BadChunkType",
         {"texts", "x"},
         {{"texts.str", str_with_bad_second_entry(fixtures::hex("03 00 00 00"))},
          {"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: Bad STR chunk type 03\n",
         2},
        {"BadChunkTypeInDump",
         {"texts", "d"},
         {{"texts.str", str_with_bad_second_entry(fixtures::hex("AB 00 00 00"))},
          {"MBToUni.dat", latin1_code_page()}},
         kDump + "Reading entry 0\nGot entry, size 12\n"
                 "Reading entry 1\nGot entry, size 4\n"
                 "STR Support: Bad STR chunk type ab\n",
         2},
        {"EndChunkWithSize",
         {"texts", "x"},
         {{"texts.str", str_with_bad_second_entry(fixtures::hex("00 01 00 00"))},
          {"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: Entry end chunk has nonzero size\n",
         2},
        {"NoEndChunk",
         {"texts", "x"},
         {{"texts.str", str_with_bad_second_entry(fixtures::hex("01 01 00 00 41"))},
          {"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: Data too short for next chunk header\n"
                    "STR Support: Last type 1, size 1, total 8\n",
         2},
        {"PayloadPastEntry",
         {"texts", "x"},
         {{"texts.str", str_with_bad_second_entry(fixtures::hex("01 06 00 00 41 42 43 44"))},
          {"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: Entry length exceeds file size\n",
         2},
        // Entry 0 starts inside the 8-byte data block but entry 1 lies beyond
        // it: entry 0 is cut at the block's end, entry 1 has a negative size.
        {"EntryBeyondDataBlock",
         {"texts", "d"},
         {{"texts.str",
           fixtures::str_file_raw(5, {8, 108}, fixtures::hex("01 00 00 00 00 00 00 00"))},
          {"MBToUni.dat", latin1_code_page()}},
         kDump + "Reading entry 0\nGot entry, size 8\n"
                 "Reading entry 1\nGot entry, size -92\n"
                 "STR Support: Error in STR structure\n",
         2},
        {"EntryBeyondDataBlockOnExport",
         {"texts", "x"},
         {{"texts.str", fixtures::str_file_raw(5, {108}, fixtures::hex("01 00 00 00 00 00 00 00"))},
          {"MBToUni.dat", latin1_code_page()}},
         kOpenStr + "STR Support: Error in STR structure\n",
         2},
    }),
    param_name);

Bytes text_units(std::u16string_view units) { return fixtures::utf16le(units); }

const std::string kNonDigit =
    kOpenText + "STR Support: Non-digit character in first line of text file\n";

INSTANTIATE_TEST_SUITE_P(
    TextHeader, LeavesFilesAlone,
    testing::ValuesIn(std::vector<Untouched>{
        {"Letter",
         {"texts", "c"},
         {{"texts.txt", text_units(u"\uFEFF12a\r\nHi\r\n")}, {"MBToUni.dat", latin1_code_page()}},
         kNonDigit,
         2},
        {"PlusSign",
         {"texts", "C"},
         {{"texts.txt", text_units(u"\uFEFF+12\r\nHi\r\n")}, {"MBToUni.dat", latin1_code_page()}},
         kNonDigit,
         2},
        {"SecondMinus",
         {"texts", "c"},
         {{"texts.txt", text_units(u"\uFEFF--5\r\nHi\r\n")}, {"MBToUni.dat", latin1_code_page()}},
         kNonDigit,
         2},
        {"MinusAfterDigit",
         {"texts", "c"},
         {{"texts.txt", text_units(u"\uFEFF5-\r\nHi\r\n")},
          {"MBToUni.dat", latin1_code_page()},
          {"texts.str", three_entry_str()}},
         kNonDigit,
         2},
        {"AboveInt32",
         {"texts", "c"},
         {{"texts.txt", text_units(u"\uFEFF2147483648\r\nHi\r\n")},
          {"MBToUni.dat", latin1_code_page()}},
         kOpenText + "STR Support: Number in first line of text file is outside -2147483648 to "
                     "2147483647\n",
         2},
    }),
    param_name);

// ---------------------------------------------------------------------------
// Operations that succeed, whatever the case of the letter and whatever
// follows it.
// ---------------------------------------------------------------------------

enum class Operation { export_text, create_str, dump };

struct Letter {
    std::string name;
    std::vector<std::string> after_base;
    Operation operation;
};

void PrintTo(const Letter& c, std::ostream* os) { *os << c.name; }

class Letters : public Lexcrib, public testing::WithParamInterface<Letter> {};

// The files an operation starts from, its base name, what it prints after the
// banner, and every file the directory holds afterwards.
struct Scene {
    std::map<std::string, Bytes> before;
    std::string base;
    std::string printed;
    std::map<std::string, Bytes> after;
};

Scene scene_of(Operation operation) {
    const std::map<std::string, Bytes> sample = {{"MBToUni.dat", example("MBToUni.dat")},
                                                 {"sample.str", example("sample.str")},
                                                 {"sample.txt", example("sample.txt")}};
    switch (operation) {
        case Operation::export_text:
            return {
                {{"MBToUni.dat", example("MBToUni.dat")}, {"sample.str", example("sample.str")}},
                "sample",
                kExported,
                sample};
        case Operation::create_str:
            return {
                {{"MBToUni.dat", example("MBToUni.dat")}, {"sample.txt", example("sample.txt")}},
                "sample",
                kCreated,
                sample};
        case Operation::dump: break;
    }
    const std::map<std::string, Bytes> files = {{"MBToUni.dat", latin1_code_page()},
                                                {"texts.str", three_entry_str()}};
    return {files, "texts", kThreeEntryDump, files};
}

TEST_P(Letters, RunTheirOperation) {
    const Letter& c = GetParam();
    const Scene scene = scene_of(c.operation);
    for (const auto& [name, bytes] : scene.before) put(name, bytes);
    std::vector<std::string> args = {scene.base};
    args.insert(args.end(), c.after_base.begin(), c.after_base.end());
    expect_run(run(args), 0, kBanner + scene.printed);
    EXPECT_EQ(contents(), scene.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, Letters,
                         testing::ValuesIn(std::vector<Letter>{
                             {"x", {"x"}, Operation::export_text},
                             {"UpperX", {"X"}, Operation::export_text},
                             {"e", {"e"}, Operation::export_text},
                             {"UpperE", {"E"}, Operation::export_text},
                             {"xThenMore", {"x", "c", "d"}, Operation::export_text},
                             {"eThenMore", {"e", ""}, Operation::export_text},
                             {"c", {"c"}, Operation::create_str},
                             {"UpperC", {"C"}, Operation::create_str},
                             {"cThenMore", {"c", "x", "extra words"}, Operation::create_str},
                             {"d", {"d"}, Operation::dump},
                             {"UpperD", {"D"}, Operation::dump},
                             {"dThenMore", {"d", "x"}, Operation::dump},
                         }),
                         [](const testing::TestParamInfo<Letter>& info) {
                             return info.param.name;
                         });

// Export of the shipped sample, then creation from the text just written over
// an older, longer STR file: both files come out exactly as shipped.
TEST_F(Lexcrib, SampleExportsAndCreatesBack) {
    put("MBToUni.dat", example("MBToUni.dat"));
    put("sample.str", example("sample.str"));
    const std::string base = dir() + "/sample";

    expect_run(run({base, "x"}), 0, kBanner + kExported);
    EXPECT_EQ(get("sample.txt"), example("sample.txt"));
    EXPECT_EQ(get("sample.str"), example("sample.str"));

    put("sample.str", Bytes(2000, 0x5A));
    expect_run(run({base, "c"}), 0, kBanner + kCreated);
    EXPECT_EQ(get("sample.str"), example("sample.str"));
    EXPECT_EQ(get("sample.txt"), example("sample.txt"));
    EXPECT_EQ(contents().size(), 3u);
}

// A negative identifier goes out with its minus sign and is read back.
TEST_F(Lexcrib, NegativeFileIdSurvivesExportAndCreate) {
    const std::u16string table = fixtures::latin1_table();
    const Bytes str =
        fixtures::str_file(-5, {fixtures::entry_chunks({fixtures::text(u"Hi")}, table),
                                fixtures::entry_chunks({fixtures::text(u"50%")}, table)});
    put("MBToUni.dat", latin1_code_page());
    put("texts.str", str);

    expect_run(run({"texts", "x"}), 0, kBanner + kExported);
    EXPECT_EQ(get("texts.txt"), fixtures::text_file(-5, {u"Hi", u"50%%"}));

    fs::remove(work_ / "texts.str");
    expect_run(run({"texts", "c"}), 0, kBanner + kCreated);
    EXPECT_EQ(get("texts.str"), str);
}

// ---------------------------------------------------------------------------
// The thread setting. A table of 100,000 entries is decoded, made and encoded
// on worker threads; LEXCRIB_THREADS=1 starts none and gives the same files
// and lines, and a setting that is not a whole number counts as unset.
// ---------------------------------------------------------------------------

// Words that start the program with `settings` ("NAME=value " or
// "env -u NAME ") before it.
std::string command_with(const std::string& settings) { return settings + command_for(program()); }

// Whether the lines of the strace output at `path` show a thread or process
// started.
bool trace_shows_clone(const fs::path& path) {
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t call = line.find_first_not_of("0123456789 ");
        if (call != std::string::npos &&
            (line.compare(call, 6, "clone(") == 0 || line.compare(call, 7, "clone3(") == 0))
            return true;
    }
    return false;
}

// The processors this process may use.
unsigned usable_processors() {
#if defined(__linux__)
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::thread::hardware_concurrency();
}

// Export and creation under the setting 1 and under settings that are no
// whole number give the files and lines of the automatic setting; where
// strace is there, each run is traced: the setting 1 starts no thread, the
// others start threads as the automatic setting does.
TEST_F(Lexcrib, ThreadSettingOneGivesTheSameFilesAndLinesOnOneThread) {
    const Bytes str = put_game_table(100000, 4207);

    // The automatic setting first; its files are what every other run gives.
    const std::string unset = "env -u LEXCRIB_THREADS ";
    expect_run(run_in(root_.path(), work_, command_with(unset), {"big", "x"}), 0,
               kBanner + kExported);
    const Bytes text = get("big.txt");
    fs::remove(work_ / "big.str");
    expect_run(run_in(root_.path(), work_, command_with(unset), {"big", "c"}), 0,
               kBanner + kCreated);
    EXPECT_TRUE(get("big.str") == str) << "creation does not give the table back";

    const bool strace = !windows_program() && std::system("command -v strace >/dev/null 2>&1") == 0;
    const fs::path trace = root_ / "trace";
    // A sanitized build's leak check cannot run under a tracer (and would
    // start a thread of its own for it): it is left out of these runs.
    const std::string traced =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -e "
        "trace=clone,clone3 -o " +
        quoted(trace.string()) + " ";
    // Runs `letter` on the table under `setting`, traced where strace is
    // there, and checks its lines and file; true when the trace shows a
    // thread started.
    const auto started_threads = [&](const std::string& setting, const std::string& letter) {
        const bool exporting = letter == "x";
        fs::remove(work_ / (exporting ? "big.txt" : "big.str"));
        const std::string command =
            strace ? setting + traced + quoted(program()) : command_with(setting);
        expect_run(run_in(root_.path(), work_, command, {"big", letter}), 0,
                   kBanner + (exporting ? kExported : kCreated));
        EXPECT_TRUE(exporting ? get("big.txt") == text : get("big.str") == str)
            << (exporting ? "export" : "creation") << " differs";
        return strace && trace_shows_clone(trace);
    };
    for (const char* letter : {"x", "c"}) {
        SCOPED_TRACE(std::string("LEXCRIB_THREADS=1, ") + letter);
        EXPECT_FALSE(started_threads("LEXCRIB_THREADS=1 ", letter)) << read_text(trace);
    }
    const bool threads_possible = usable_processors() >= 2;
    for (const char* value : {"abc", "1x", "-1", " 1", ""}) {
        SCOPED_TRACE(std::string("LEXCRIB_THREADS='") + value + "', x");
        const bool started = started_threads("LEXCRIB_THREADS=" + quoted(value) + " ", "x");
        if (strace && threads_possible) {
            EXPECT_TRUE(started) << "no thread where the setting counts as unset";
        }
    }
    if (!strace) GTEST_SKIP() << "strace is needed to see the threads started";
}

using fixtures::kSanitized;

// Under a limit on the address space (ulimit -v) every worker thread costs
// room for the rest of the run: glibc's allocator reserves a heap of 64 MB
// for each thread that allocates, which no other thread draws on. Export and
// creation of a table large enough for threads take no more of them than
// the room left holds: under a limit that one thread works under, the
// automatic setting works too, with the same files and lines.
TEST_F(Lexcrib, ALimitOnTheAddressSpaceThatOneThreadWorksUnderSufficesForThreads) {
    if (windows_program() || kSanitized)
        GTEST_SKIP() << "needs ulimit -v and a program without sanitizers";
    if (usable_processors() < 2) GTEST_SKIP() << "one processor: no threads to limit";
    const Bytes str = put_game_table(70000, 21);
    expect_run(run({"big", "x"}), 0, kBanner + kExported);
    const Bytes text = get("big.txt");

    for (const char* letter : {"x", "c"}) {
        SCOPED_TRACE(letter);
        const bool exporting = std::string(letter) == "x";
        const auto run_under = [&](std::uint64_t mib, const char* threads) {
            fs::remove(work_ / (exporting ? "big.txt" : "big.str"));
            const std::string limit = "ulimit -v " + std::to_string(mib * 1024) + " && ";
            return run_in(root_.path(), work_,
                          limit + "LEXCRIB_THREADS=" + threads + " " + command_for(program()),
                          {"big", letter});
        };
        const auto output_is_right = [&] {
            return exporting ? get("big.txt") == text : get("big.str") == str;
        };
        // The least limit, to 8 MiB, that one thread works under.
        std::uint64_t fails = 8;
        std::uint64_t works = 512;
        expect_run(run_under(works, "1"), 0, kBanner + (exporting ? kExported : kCreated));
        ASSERT_TRUE(output_is_right());
        while (works - fails > 8) {
            const std::uint64_t middle = (fails + works) / 2;
            (run_under(middle, "1").status == 0 ? works : fails) = middle;
        }
        const Outcome automatic = run_under(works + 16, "0");
        expect_run(automatic, 0, kBanner + (exporting ? kExported : kCreated));
        EXPECT_TRUE(output_is_right()) << "under " << works + 16 << " MiB";
    }
}

// A code page may hold a character at several indices; the encoder writes
// the lowest, as the game's own tools do: 'A' at 65 and 256, 'ß' at 223
// and 259, 'ł' at 257 and 258 (indices of one and of two escape bytes).
TEST_F(Lexcrib, CreationWritesTheLowestIndexOfACharacterTheCodePageHoldsTwice) {
    const std::u16string table = fixtures::latin1_table(u"A\u0142\u0142\u00df");
    put("MBToUni.dat", fixtures::code_page_file(table));
    const std::u16string entry = u"A\u00df\u0142";
    put("texts.txt", fixtures::text_file(9, {entry}));
    expect_run(run({"texts", "c"}), 0, kBanner + kCreated);
    const Bytes lowest =
        fixtures::str_file(9, {fixtures::entry_chunks({fixtures::text(entry)}, table)});
    EXPECT_EQ(fixtures::to_hex(get("texts.str")), fixtures::to_hex(lowest));
    // One text chunk of indices 65, 223 and 257 (an escape byte and 03),
    // then the end chunk.
    EXPECT_EQ(
        fixtures::to_hex(get("texts.str")),
        "42 46 53 54 09 00 00 00 01 00 00 00 04 00 00 00 01 04 00 00 41 DF FF 03 00 00 00 00");
}

// ---------------------------------------------------------------------------
// File names: spaces and letters beyond ASCII everywhere; on Windows also
// backslashes and drive letters (under Wine drive Z: is the root directory).
// Export and creation each find their files and write the sample's bytes.
// ---------------------------------------------------------------------------

struct Name {
    std::string name;
    std::string argument;  // "{dir}" is the work directory
    bool windows_only;
    bool from_drive_z;  // the argument is written as Windows writes it from drive Z:
};

void PrintTo(const Name& c, std::ostream* os) { *os << c.name; }

class Names : public Lexcrib, public testing::WithParamInterface<Name> {};

fs::path from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// A Unix path as Windows (Wine) names it: drive Z:, backslashes.
std::string on_drive_z(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

const std::string kFolder = "donn\u00e9es";
const std::string kBase = "\u0442\u0435\u043a\u0441\u0442 x";

TEST_P(Names, OpenTheRightFiles) {
    const Name& c = GetParam();
    if (c.windows_only && !windows_program()) GTEST_SKIP() << "Windows file names";
    const fs::path folder = work_ / from_utf8(kFolder);
    fs::create_directories(folder);
    fixtures::write_file(folder / "MBToUni.dat", example("MBToUni.dat"));
    fixtures::write_file(folder / from_utf8(kBase + ".str"), example("sample.str"));
    std::string argument = with_dir(c.argument, dir());
    if (c.from_drive_z) argument = on_drive_z(argument);

    expect_run(run({argument, "x"}), 0, kBanner + kExported);
    EXPECT_EQ(fixtures::read_file(folder / from_utf8(kBase + ".txt")), example("sample.txt"));

    fs::remove(folder / from_utf8(kBase + ".str"));
    expect_run(run({argument, "c"}), 0, kBanner + kCreated);
    EXPECT_EQ(fixtures::read_file(folder / from_utf8(kBase + ".str")), example("sample.str"));
    EXPECT_EQ(contents().size(), 1u);  // the folder alone
}

INSTANTIATE_TEST_SUITE_P(Cases, Names,
                         testing::ValuesIn(std::vector<Name>{
                             {"Relative", kFolder + "/" + kBase, false, false},
                             {"Absolute", "{dir}/" + kFolder + "/" + kBase, false, false},
                             {"Backslashes", kFolder + "\\" + kBase, true, false},
                             {"DriveLetterAndBackslashes", "{dir}/" + kFolder + "/" + kBase, true,
                              true},
                         }),
                         [](const testing::TestParamInfo<Name>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Outputs that cannot be written: the load succeeds, the write step reports
// why it failed, the closing line is not printed and the status is 5.
// ---------------------------------------------------------------------------

TEST_F(Lexcrib, ExportOntoDirectoryFails) {
    put("MBToUni.dat", latin1_code_page());
    put("texts.str", three_entry_str());
    fs::create_directory(work_ / "texts.txt");
    expect_run(run({"texts", "x"}), 5,
               kBanner + kOpenStr +
                   "Wriring Unicode Text file...\n"
                   "STR Support: Is a directory when opening texts.txt\n");
    EXPECT_TRUE(fs::is_directory(work_ / "texts.txt"));
    EXPECT_TRUE(fs::is_empty(work_ / "texts.txt"));
    EXPECT_EQ(get("texts.str"), three_entry_str());
}

TEST_F(Lexcrib, CreateOntoDirectoryFails) {
    put("MBToUni.dat", latin1_code_page());
    put("texts.txt", fixtures::text_file(3, {u"Hi"}));
    fs::create_directory(work_ / "texts.str");
    expect_run(run({dir() + "/texts", "c"}), 5,
               kBanner + kOpenText + kWriteStr + "STR Support: Is a directory when opening " +
                   dir() + "/texts.str\n");
    EXPECT_TRUE(fs::is_directory(work_ / "texts.str"));
    EXPECT_TRUE(fs::is_empty(work_ / "texts.str"));
}

TEST_F(Lexcrib, ExportOntoFullDeviceFails) {
    if (!fs::exists("/dev/full") || windows_program()) GTEST_SKIP() << "needs /dev/full (POSIX)";
    put("MBToUni.dat", latin1_code_page());
    put("texts.str", three_entry_str());
    fs::create_symlink("/dev/full", work_ / "texts.txt");
    expect_run(run({"texts", "e"}), 5,
               kBanner + kOpenStr +
                   "Wriring Unicode Text file...\n"
                   "STR Support: No space left on device when writing text file\n");
}

TEST_F(Lexcrib, CreateOntoFullDeviceFails) {
    if (!fs::exists("/dev/full") || windows_program()) GTEST_SKIP() << "needs /dev/full (POSIX)";
    put("MBToUni.dat", latin1_code_page());
    put("texts.txt", fixtures::text_file(3, {u"Hi"}));
    fs::create_symlink("/dev/full", work_ / "texts.str");
    expect_run(run({"texts", "c"}), 5,
               kBanner + kOpenText + kWriteStr +
                   "STR Support: No space left on device when writing STR file\n");
}

// ---------------------------------------------------------------------------
// An output is replaced whole or not at all.
// ---------------------------------------------------------------------------

const std::string kLoadedForExport = kOpenStr + "Wriring Unicode Text file...\n";
const std::string kLoadedForCreate = kOpenText + kWriteStr;

enum class Obstacle { read_only_file, read_only_directory, link_into_missing_directory };

struct RefusedOutput {
    std::string name;
    std::string letter;
    std::string output;
    Obstacle obstacle;
    std::string printed;  // after the banner
};

void PrintTo(const RefusedOutput& c, std::ostream* os) { *os << c.name; }

class RefusesOutput : public Lexcrib, public testing::WithParamInterface<RefusedOutput> {};

// A target that cannot be written fails when it is opened, with the system's
// words and status 5, and nothing in the directory changes. Permissions are
// tried as "nobody", since root may write anything.
TEST_P(RefusesOutput, BeforeWritingAnything) {
    if (windows_program()) GTEST_SKIP() << "POSIX permissions and links";
    const RefusedOutput& c = GetParam();
    put("MBToUni.dat", latin1_code_page());
    put("texts.str", three_entry_str());
    put("texts.txt", fixtures::text_file(3, {u"Hi"}));
    auto dir_mode = fs::perms(0777);
    switch (c.obstacle) {
        case Obstacle::read_only_file: fs::permissions(work_ / c.output, fs::perms(0444)); break;
        case Obstacle::read_only_directory:
            fs::permissions(work_ / c.output, fs::perms(0666));
            dir_mode = fs::perms(0555);
            break;
        case Obstacle::link_into_missing_directory:
            fs::remove(work_ / c.output);
            fs::create_symlink("missing/" + c.output, work_ / c.output);
            break;
    }
    const auto before = contents();
    const fs::perms output_mode = fs::symlink_status(work_ / c.output).permissions();
    fs::permissions(work_, dir_mode);
    const Outcome outcome = run_unprivileged({"texts", c.letter});
    fs::permissions(work_, fs::perms(0755));
    expect_run(outcome, 5, kBanner + c.printed);
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(fs::symlink_status(work_ / c.output).permissions(), output_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, RefusesOutput,
    testing::ValuesIn(std::vector<RefusedOutput>{
        {"ExportOntoReadOnlyFile", "x", "texts.txt", Obstacle::read_only_file,
         kLoadedForExport + "STR Support: Permission denied when opening texts.txt\n"},
        {"CreateOntoReadOnlyFile", "c", "texts.str", Obstacle::read_only_file,
         kLoadedForCreate + "STR Support: Permission denied when opening texts.str\n"},
        {"ExportInReadOnlyDirectory", "x", "texts.txt", Obstacle::read_only_directory,
         kLoadedForExport + "STR Support: Permission denied when opening texts.txt\n"},
        {"CreateInReadOnlyDirectory", "c", "texts.str", Obstacle::read_only_directory,
         kLoadedForCreate + "STR Support: Permission denied when opening texts.str\n"},
        {"ExportThroughLinkIntoMissingDirectory", "x", "texts.txt",
         Obstacle::link_into_missing_directory,
         kLoadedForExport + "STR Support: No such file or directory when opening texts.txt\n"},
        {"CreateThroughLinkIntoMissingDirectory", "c", "texts.str",
         Obstacle::link_into_missing_directory,
         kLoadedForCreate + "STR Support: No such file or directory when opening texts.str\n"},
    }),
    param_name_of<RefusedOutput>);

mode_t process_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

struct OutputCase {
    const char* letter;
    const char* output;  // the sample's file that the operation writes
    std::string printed;
};

const OutputCase kOutputs[] = {{"x", "sample.txt", kExported}, {"c", "sample.str", kCreated}};

// The replaced file keeps its permission bits; a new one gets 0666 less the
// umask, as before.
TEST_F(Lexcrib, OutputKeepsThePermissionBitsOfTheFileItReplaces) {
    if (windows_program()) GTEST_SKIP() << "POSIX permission bits";
    for (const OutputCase& c : kOutputs) {
        for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
            SCOPED_TRACE(std::string(c.letter) + " over mode " +
                         std::to_string(static_cast<unsigned>(mode)));
            put("MBToUni.dat", example("MBToUni.dat"));
            put("sample.str", example("sample.str"));
            put("sample.txt", example("sample.txt"));
            put(c.output, Bytes(5000, 0x5A));
            fs::permissions(work_ / c.output, mode);
            expect_run(run({"sample", c.letter}), 0, kBanner + c.printed);
            EXPECT_EQ(get(c.output), example(c.output));
            EXPECT_EQ(fs::status(work_ / c.output).permissions(), mode);
            EXPECT_EQ(contents().size(), 3u);
        }
        SCOPED_TRACE(std::string(c.letter) + " to a new file");
        fs::remove(work_ / c.output);
        expect_run(run({"sample", c.letter}), 0, kBanner + c.printed);
        EXPECT_EQ(get(c.output), example(c.output));
        EXPECT_EQ(static_cast<mode_t>(fs::status(work_ / c.output).permissions()),
                  0666 & ~process_umask());
    }
}

// A link as the output is written through: the file it names is replaced and
// the link stays; no temporary file is left on either side.
TEST_F(Lexcrib, OutputLinkIsWrittenThrough) {
    if (windows_program()) GTEST_SKIP() << "POSIX symbolic links";
    for (const OutputCase& c : kOutputs) {
        for (const bool file_exists : {true, false}) {
            SCOPED_TRACE(std::string(c.letter) + (file_exists ? " onto a file" : " onto no file"));
            fs::remove_all(work_);
            fs::create_directories(work_ / "store");
            put("MBToUni.dat", example("MBToUni.dat"));
            put("sample.str", example("sample.str"));
            put("sample.txt", example("sample.txt"));
            fs::remove(work_ / c.output);
            fs::create_symlink(std::string("store/") + c.output, work_ / c.output);
            if (file_exists) put(std::string("store/") + c.output, Bytes(5000, 0x5A));
            expect_run(run({"sample", c.letter}), 0, kBanner + c.printed);
            EXPECT_TRUE(fs::is_symlink(work_ / c.output));
            EXPECT_EQ(fs::read_symlink(work_ / c.output), fs::path("store") / c.output);
            std::map<std::string, Bytes> stored;
            for (const auto& item : fs::directory_iterator(work_ / "store"))
                stored[item.path().filename().string()] = fixtures::read_file(item.path());
            EXPECT_EQ(stored, (std::map<std::string, Bytes>{{c.output, example(c.output)}}));
            EXPECT_EQ(contents().size(), 4u);
        }
    }
}

// Several runs write one target at the same time, each through its own link,
// each from its own input: afterwards the target is exactly one run's whole
// output, every run succeeded, and no temporary file is left.
TEST_F(Lexcrib, ConcurrentRunsLeaveOneWholeOutput) {
    if (windows_program()) GTEST_SKIP() << "POSIX symbolic links";
    constexpr int kRuns = 8;
    constexpr int kEntries = 3000;
    const std::u16string table = fixtures::latin1_table();
    std::vector<Bytes> str_files;
    std::vector<Bytes> text_files;
    for (int run_number = 1; run_number <= kRuns; ++run_number) {
        std::vector<Bytes> chunks;
        std::vector<std::u16string> lines;
        for (int i = 0; i < kEntries; ++i) {
            const std::string words = "Run " + std::to_string(run_number) + ", entry " +
                                      std::to_string(i) +
                                      std::string(static_cast<std::size_t>(run_number) * 3, '.');
            const std::u16string units(words.begin(), words.end());
            chunks.push_back(fixtures::entry_chunks({fixtures::text(units)}, table));
            lines.push_back(units);
        }
        str_files.push_back(fixtures::str_file(run_number, chunks));
        text_files.push_back(fixtures::text_file(run_number, lines));
    }
    struct Case {
        const char* letter;
        const char* input;   // extension of the inputs, one per run
        const char* output;  // extension of the shared target
        const std::vector<Bytes>& inputs;
        const std::vector<Bytes>& outputs;
        std::string printed;
    };
    const Case cases[] = {{"c", ".txt", ".str", text_files, str_files, kCreated},
                          {"x", ".str", ".txt", str_files, text_files, kExported}};
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.letter) + ", round " + std::to_string(round));
            fs::remove_all(work_);
            fs::create_directories(work_);
            put("MBToUni.dat", latin1_code_page());
            std::string script = "cd " + quoted(work_.string()) + " && {";
            for (int r = 1; r <= kRuns; ++r) {
                const std::string base = "t" + std::to_string(r);
                put(base + c.input, c.inputs[r - 1]);
                fs::create_symlink(std::string("shared") + c.output, work_ / (base + c.output));
                const std::string out = quoted((root_ / ("out" + std::to_string(r))).string());
                script.append(" (").append(command_for(program())).append(" ").append(base);
                script.append(" ").append(c.letter).append(" >").append(out);
                script.append(" 2>&1; echo $? >>").append(out).append(") &");
            }
            script += " wait; }";
            ASSERT_EQ(std::system(script.c_str()), 0);
            for (int r = 1; r <= kRuns; ++r)
                EXPECT_EQ(read_text(root_ / ("out" + std::to_string(r))),
                          kBanner + c.printed + "0\n");
            const Bytes shared = get(std::string("shared") + c.output);
            int whole = 0;
            for (const Bytes& candidate : c.outputs) whole += shared == candidate ? 1 : 0;
            EXPECT_EQ(whole, 1) << "the shared output is " << shared.size() << " bytes";
            EXPECT_EQ(contents().size(), 2u * kRuns + 2);
        }
    }
}

}  // namespace
