// SPDX-License-Identifier: MIT
// The front end in-process, for what only a failing allocation reaches: the
// file name buffers, and every allocation of a whole export and creation.
#include "lexcrib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "lbfileio.h"

namespace fs = std::filesystem;

namespace {

const std::string kBanner =
    "\nGravemoor text STR tool 0.8.6.6\n"
    "designed for Corvantis\n"
    "-------------------------------\n";

struct Outcome {
    int status;
    std::string out;
};

class FrontEnd : public testing::Test {
protected:
    void TearDown() override { lexcrib::fail_nth_allocation(0); }

    // Runs the program on <dir>/sample with `letter`, failing the `fail`-th
    // allocation from now on (0: none).
    Outcome run(const std::string& letter, std::uint64_t fail = 0) {
        std::vector<std::string> args{"lexcrib", (dir_ / "sample").string(), letter};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        lexcrib::fail_nth_allocation(fail);
        const int status = lexcrib_main(static_cast<int>(args.size()), argv.data());
        lexcrib::fail_nth_allocation(0);
        return {status, testing::internal::GetCapturedStdout()};
    }

    fixtures::TempDir dir_;
};

TEST_F(FrontEnd, NameBuffersUnavailable) {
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
// lines and then only message lines, and leave no output file: every
// allocation of both operations comes before the output is opened.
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
        const std::uint64_t before = lexcrib::allocation_count();
        const Outcome clean = run(sweep.letter);
        const std::uint64_t allocations = lexcrib::allocation_count() - before;
        ASSERT_EQ(clean.status, 0);
        ASSERT_EQ(clean.out, kBanner + sweep.opening + sweep.writing + sweep.finished);
        ASSERT_GT(allocations, 2u);

        for (std::uint64_t k = 3; k <= allocations; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            fs::remove(dir_ / sweep.output);
            const Outcome outcome = run(sweep.letter, k);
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
            EXPECT_FALSE(fs::exists(dir_ / sweep.output));
        }
        fs::remove(dir_ / sweep.output);
        EXPECT_EQ(run(sweep.letter).status, 0);
    }
}

}  // namespace
