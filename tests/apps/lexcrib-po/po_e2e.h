// SPDX-License-Identifier: MIT
// po_e2e: what the end-to-end suites of lexcrib-po share. Each test runs the
// built lexcrib-po in a fresh directory on the sample data set, with
// gettext's own tools as the judges of what it writes: the whole of standard
// error, the exit status and the files afterwards are checked.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace po_e2e {

namespace fs = std::filesystem;
using fixtures::Bytes;

// What every run of the suites takes for the time a template is made
// (2024-05-01 12:30 UTC), so that templates are the same bytes in every run.
inline constexpr char kSourceDateEpoch[] = "1714566600";
inline constexpr char kCreationDate[] = "2024-05-01 12:30+0000";


inline const std::string kSamplePot =
    "# Translation template of the string table sample.str.\n"
    "#, fuzzy\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: sample\\n\"\n"
    "\"POT-Creation-Date: 2024-05-01 12:30+0000\\n\"\n"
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

inline std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Replaces the first `from` in `text` with `to`; the test fails when it is missing.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// `po` with each message whose msgid is the first of a pair (as the PO file
// writes it, on one line) given the second as its msgstr.
inline std::string with_translations(std::string po,
                                     const std::vector<std::pair<std::string, std::string>>& translations) {
    for (const auto& [msgid, msgstr] : translations) {
        std::string from = "msgid \"";
        from.append(msgid).append("\"\nmsgstr \"");
        std::string to = from;
        to.append(msgstr).append("\"");
        po = replaced(po, from.append("\""), to);
    }
    return po;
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
    // ("NAME=value ", "env -u NAME ", or any shell words that go before a
    // command) in its environment, which holds
    // SOURCE_DATE_EPOCH=kSourceDateEpoch unless `settings` take it away;
    // `redirections` (shell words such as ">/dev/full") replace those of its
    // standard streams to files.
    Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::string& settings = "", const std::string& redirections = "") {
        std::string command = "cd " + quoted(work_.string()) + " && SOURCE_DATE_EPOCH=" + kSourceDateEpoch + " " +
                              settings + quoted(program);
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
    // Runs lexcrib itself, which makes the game's table of a text file.
    Outcome lexcrib(const std::vector<std::string>& args) { return run_program(LEXCRIB_BINARY, args); }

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

    // Runs a tool of gettext or Translate Toolkit (tests that need one skip
    // themselves with NEED when it was not found).
    Outcome tool(const std::string& path, const std::vector<std::string>& args) {
        return run_program(path, args);
    }

    fs::path file(const std::string& name) const { return work_ / name; }

    fixtures::TempDir root_;
    fs::path work_ = root_ / "work";
};

#define NEED(tool_path)                                                         \
    do {                                                                        \
        if (std::string(tool_path).empty()) GTEST_SKIP() << #tool_path " missing"; \
    } while (0)

}  // namespace po_e2e
