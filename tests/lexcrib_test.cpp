// The front end in-process, for what only a failing allocation reaches: the
// file name buffers, and every allocation of a whole export and creation.
#include "lexcrib.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
    void SetUp() override {
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("lexcrib-front-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        lexcrib::fail_nth_allocation(0);
        fs::remove_all(dir_);
    }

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

    // Writes one file of the sample data set, built as examples/make_sample does.
    void put_sample(const std::string& name) {
        const std::u16string table = fixtures::sample_code_page();
        std::vector<fixtures::Bytes> entries;
        std::vector<std::u16string> lines;
        for (const auto& pieces : fixtures::sample_entries()) {
            entries.push_back(fixtures::entry_chunks(pieces, table));
            lines.push_back(fixtures::escaped_entry_text(pieces));
        }
        fixtures::Bytes bytes;
        if (name == "MBToUni.dat") bytes = fixtures::code_page_file(table);
        if (name == "sample.str") bytes = fixtures::str_file(fixtures::kSampleFileId, entries);
        if (name == "sample.txt") bytes = fixtures::text_file(fixtures::kSampleFileId, lines);
        fixtures::write_file(dir_ / name, bytes);
    }

    fs::path dir_;
};

TEST_F(FrontEnd, NameBuffersUnavailable) {
    put_sample("MBToUni.dat");
    put_sample("sample.str");
    put_sample("sample.txt");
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
    put_sample("sample.txt");
    put_sample("sample.str");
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
    const char* input;   // the file the operation reads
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
        {"x", "sample.str", "sample.txt", "Opening STR file...\n", "Wriring Unicode Text file...\n",
         "Extraction finished.\n"},
        {"c", "sample.txt", "sample.str", "Opening Unicode Text file...\n", "Writing STR file...\n",
         "Creation finished.\n"},
    };
    put_sample("MBToUni.dat");
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(std::string("operation ") + sweep.letter);
        put_sample(sweep.input);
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
