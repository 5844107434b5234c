// SPDX-License-Identifier: MIT
// The front end in-process, for what only an injected fault reaches: the file
// name buffers, every allocation of a whole export and creation, and every
// write, flush, sync, close and rename of their outputs.
#include "apps/lexcrib/lexcrib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "fixtures.h"
#include "platform/atomic_output.h"
#include "platform/memory.h"

namespace fs = std::filesystem;

namespace {

using fixtures::kBanner;

struct Outcome {
    int status;
    std::string out;
};

class FrontEnd : public testing::Test {
protected:
    void TearDown() override {
        lexcrib::fail_nth_allocation(0);
        lexcrib::fail_nth_output_step(0, 0);
    }

    // Runs the program on <dir>/<base> with `letter`, failing the `fail`-th
    // allocation from now on (0: none).
    Outcome run(const std::string& letter, std::uint64_t fail = 0,
                const std::string& base = "sample") {
        std::vector<std::string> args{"lexcrib", fixtures::utf8(dir_ / base), letter};
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        if (fail != 0) lexcrib::fail_nth_allocation(fail);
        const int status = lexcrib_main(static_cast<int>(args.size()), argv.data());
        if (fail != 0) lexcrib::fail_nth_allocation(0);
        return {status, testing::internal::GetCapturedStdout()};
    }

    // Every file of the directory with its bytes.
    std::map<std::string, fixtures::Bytes> contents() const {
        std::map<std::string, fixtures::Bytes> out;
        for (const auto& item : fs::directory_iterator(dir_.path()))
            out[item.path().filename().string()] = fixtures::read_file(item.path());
        return out;
    }

    fixtures::TempDir dir_;
};

TEST_F(FrontEnd, NameBuffersThatCannotBeHadEndWithStatus4) {
    fixtures::write_sample(dir_.path());
    for (const char* letter : {"x", "c", "d", "q"}) {
        for (std::uint64_t k : {1u, 2u}) {
            SCOPED_TRACE(std::string("letter ") + letter + ", allocation " + std::to_string(k));
            const Outcome outcome = run(letter, k);
            EXPECT_EQ(outcome.out, kBanner + "STR Support: Can't allocate memory for file names\n");
            EXPECT_EQ(outcome.status, 4);
        }
    }
    // Nothing was opened for writing: both files keep their bytes.
    const fixtures::Bytes text = fixtures::read_file(dir_ / "sample.txt");
    const fixtures::Bytes str = fixtures::read_file(dir_ / "sample.str");
    fixtures::write_sample(dir_.path());
    EXPECT_EQ(text, fixtures::read_file(dir_ / "sample.txt"));
    EXPECT_EQ(str, fixtures::read_file(dir_ / "sample.str"));
}

// True when every line of `text` is a message line, and there is one at least.
bool only_messages(const std::string& text) {
    if (text.empty()) return false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        if (text.compare(at, 13, "STR Support: ") != 0) return false;
        at = end + 1;
    }
    return true;
}

struct Sweep {
    const char* letter;
    const char* output;  // the file it writes
    std::string opening;
    std::string writing;
    std::string finished;
};

// Makes each allocation of a whole operation on the sample fail in turn. The
// program must end with the status of the step that failed, print the step's
// lines and then only message lines, and leave no output file and no
// temporary file: every allocation of both operations comes before the
// output is committed.
TEST_F(FrontEnd, EveryFailedAllocationEndsCleanly) {
    const Sweep sweeps[] = {
        {"x", "sample.txt", "Opening STR file...\n", "Wriring Unicode Text file...\n",
         "Extraction finished.\n"},
        {"c", "sample.str", "Opening Unicode Text file...\n", "Writing STR file...\n",
         "Creation finished.\n"},
    };
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(std::string("operation ") + sweep.letter);
        fixtures::write_sample(dir_.path());
        fs::remove(dir_ / sweep.output);
        const auto before = contents();
        // The first two allocations are the name buffers, tested above.
        const auto end = fixtures::sweep_faults(
            fixtures::allocation_faults(),
            [&] {
                fs::remove(dir_ / sweep.output);
                return run(sweep.letter);
            },
            [&](std::uint64_t, const Outcome& outcome) {
                const std::string loaded = kBanner + sweep.opening + sweep.writing;
                if (outcome.status == 2) {
                    ASSERT_EQ(outcome.out.rfind(kBanner + sweep.opening, 0), 0u) << outcome.out;
                    EXPECT_TRUE(
                        only_messages(outcome.out.substr(kBanner.size() + sweep.opening.size())))
                        << outcome.out;
                } else {
                    EXPECT_EQ(outcome.status, 5);
                    ASSERT_EQ(outcome.out.rfind(loaded, 0), 0u) << outcome.out;
                    EXPECT_TRUE(only_messages(outcome.out.substr(loaded.size()))) << outcome.out;
                }
                EXPECT_EQ(contents(), before);
            },
            3);
        EXPECT_GT(end.faulted_runs, 0u);
        EXPECT_EQ(end.clean.status, 0);
        EXPECT_EQ(end.clean.out, kBanner + sweep.opening + sweep.writing + sweep.finished);
    }
}

// A table of `count` entries, long enough that its outputs are written in
// several pieces: "large.str", "large.txt" and their code page.
void write_large(const fs::path& dir, int count) {
    const std::u16string table = fixtures::sample_code_page();
    std::vector<fixtures::Bytes> chunks;
    std::vector<std::u16string> lines;
    for (int i = 0; i < count; ++i) {
        const std::string digits = std::to_string(i);
        const std::u16string number(digits.begin(), digits.end());
        const std::vector<fixtures::Piece> pieces{
            fixtures::text(u"Entry " + number + u" of the long table, with\ta tab: "),
            fixtures::param(1)};
        chunks.push_back(fixtures::entry_chunks(pieces, table));
        lines.push_back(fixtures::escaped_entry_text(pieces));
    }
    fixtures::write_file(dir / "MBToUni.dat", fixtures::code_page_file(table));
    fixtures::write_file(dir / "large.str", fixtures::str_file(91, chunks));
    fixtures::write_file(dir / "large.txt", fixtures::text_file(91, lines));
}

// The output hook sees each write of a stream only where the C library lets
// the writes be routed (glibc); elsewhere it counts the four steps of commit.
#if defined(__GLIBC__)
constexpr bool kStreamWritesCounted = true;
#else
constexpr bool kStreamWritesCounted = false;
#endif

struct WriteSweep {
    const char* letter;
    const char* extension;  // of the output
    const char* kind;       // in the message: "STR file" or "text file"
    std::string opening;
    std::string writing;
    std::string finished;
};

// Makes each output step of export and creation fail in turn: every write of
// the stream, the flush, the sync, the close and the rename. Each run must
// print the loaded lines and the write message with the system's text, end
// with status 5, and leave the directory exactly as it was: an old target
// byte for byte, a missing one still missing, no temporary file.
TEST_F(FrontEnd, EveryFailedOutputStepLeavesTheTargetAsItWas) {
    const WriteSweep sweeps[] = {
        {"x", ".txt", "text file", "Opening STR file...\n", "Wriring Unicode Text file...\n",
         "Extraction finished.\n"},
        {"c", ".str", "STR file", "Opening Unicode Text file...\n", "Writing STR file...\n",
         "Creation finished.\n"},
    };
    struct Data {
        const char* base;
        std::uint64_t least_steps;  // writes of the stream, then the four steps of commit
    };
    const Data sets[] = {{"sample", 5}, {"large", 7}};
    for (const WriteSweep& sweep : sweeps) {
        for (const Data& data : sets) {
            for (const bool target_exists : {true, false}) {
                for (const int error : {ENOSPC, EIO}) {
                    SCOPED_TRACE(std::string(sweep.letter) + " on " + data.base +
                                 (target_exists ? ", old target, " : ", no target, ") +
                                 std::strerror(error));
                    fixtures::write_sample(dir_.path());
                    write_large(dir_.path(), 1500);
                    const fs::path target = dir_ / (std::string(data.base) + sweep.extension);
                    const fixtures::Bytes expected = fixtures::read_file(target);
                    if (target_exists) {
                        fixtures::write_file(target, fixtures::Bytes(30000, 0x5A));
                    } else {
                        fs::remove(target);
                    }
                    const auto before = contents();
                    const std::string loaded = kBanner + sweep.opening + sweep.writing;
                    const auto end = fixtures::sweep_faults(
                        fixtures::output_faults(error),
                        [&] { return run(sweep.letter, 0, data.base); },
                        [&](std::uint64_t, const Outcome& outcome) {
                            EXPECT_EQ(outcome.out, loaded + "STR Support: " + std::strerror(error) +
                                                       " when writing " + sweep.kind + "\n");
                            EXPECT_EQ(outcome.status, 5);
                            EXPECT_EQ(contents(), before);
                        });
                    EXPECT_GE(end.faulted_runs, kStreamWritesCounted ? data.least_steps : 4u);
                    EXPECT_EQ(end.clean.status, 0);
                    EXPECT_EQ(end.clean.out, loaded + sweep.finished);
                    EXPECT_EQ(fixtures::read_file(target), expected);
                    auto after = before;
                    after[target.filename().string()] = expected;
                    EXPECT_EQ(contents(), after);
                }
            }
        }
    }
}

}  // namespace
