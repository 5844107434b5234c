// SPDX-License-Identifier: MIT
// The files of the tool: an input opens through open_file, and an output
// file is replaced whole or not at all. On every system: a committed output
// holds its bytes, and a failed flush is reported. On POSIX also: every step
// failing in turn, through links, with its permission bits, against targets
// that cannot be written, and when a signal ends the process while the
// temporary file exists.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/lbfileio.h"
#include "fault_sweep.h"
#include "fast/early_sync.h"
#include "fixtures.h"
#include "platform/atomic_output.h"
#include "platform/files.h"
#if !defined(_WIN32)
#include "child_process.h"
#include "output_checks.h"
#endif

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

TEST(OpenFile, FailsInAMissingDirectory) {
    const fixtures::TempDir dir;
    errno = 0;
    const lexcrib::FileHolder file =
        lexcrib::open_file(fixtures::utf8(dir / "no-such-dir" / "x.bin").c_str(), "rb");
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(AtomicOutput, CommitsTheBytesWritten) {
    const fixtures::TempDir dir;
    const fs::path path = dir / "out.bin";
    lexcrib::AtomicOutput out;
    ASSERT_TRUE(out.open(fixtures::utf8(path).c_str()));
    write_int32_le_file(out.stream(), 258);
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(out.stream(), nullptr);
    EXPECT_EQ(fixtures::read_file(path), fixtures::hex("02 01 00 00"));
}

TEST(AtomicOutput, ReportsAFailedFlushOfADevice) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
    lexcrib::AtomicOutput out;
    ASSERT_TRUE(out.open("/dev/full"));
    write_int32_le_file(out.stream(), 258);
    errno = 0;
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_STREQ(lexcrib::errno_text(), std::strerror(ENOSPC));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

#if !defined(_WIN32)

using output_checks::listing;
using output_checks::long_output;
using output_checks::mode_of;
using output_checks::write_whole;

// Outputs sync early as in the programs, which install the early sync at
// their start.
class AtomicOutputTest : public testing::Test {
protected:
    void SetUp() override { lexcrib::install_early_sync(); }
    void TearDown() override { lexcrib::fail_nth_output_step(0, 0); }
    fixtures::TempDir dir_;
};

// ---------------------------------------------------------------------------
// The target changes only at commit, and only to the whole new file.
// ---------------------------------------------------------------------------

struct TargetCase {
    const char* name;
    bool exists;
};

const TargetCase kTargets[] = {{"existing target", true}, {"new target", false}};

TEST_F(AtomicOutputTest, TargetChangesOnlyAtCommit) {
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out.bin");
        if (c.exists) fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
        const auto before = listing(dir_.path());

        lexcrib::AtomicOutput out;
        ASSERT_TRUE(out.open((dir_ / "out.bin").string().c_str()));
        ASSERT_NE(out.stream(), nullptr);
        std::fputs("new bytes", out.stream());
        ASSERT_EQ(std::fflush(out.stream()), 0);
        // The bytes so far sit in one more file beside the target, named after it.
        auto during = listing(dir_.path());
        ASSERT_EQ(during.size(), before.size() + 1);
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(during[name], bytes);
            during.erase(name);
        }
        const std::string temp = during.begin()->first;
        EXPECT_EQ(temp.rfind("out.bin.tmp-", 0), 0u) << temp;
        EXPECT_EQ(during.begin()->second, "new bytes");

        ASSERT_TRUE(out.commit());
        EXPECT_EQ(listing(dir_.path()),
                  (std::map<std::string, std::string>{{"out.bin", "new bytes"}}));
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(errno, EINVAL);
    }
}

// A target whose name takes the 255 bytes a name may have is still replaced:
// the temporary file's name is the target's cut short, at a character
// boundary, so that it fits as well.
TEST_F(AtomicOutputTest, TargetsWithTheLongestNamesAreReplaced) {
    std::string two_byte_letters;
    for (int i = 0; i < 127; ++i) two_byte_letters += "\u00E9";
    for (const std::string& name : {std::string(255, 'a'), two_byte_letters + "a"}) {
        SCOPED_TRACE(name.size());
        for (const auto& item : fs::directory_iterator(dir_.path())) fs::remove_all(item.path());
        fixtures::write_file(dir_ / name, fixtures::hex("4F 4C 44"));
        lexcrib::AtomicOutput out;
        ASSERT_TRUE(out.open((dir_ / name).string().c_str())) << std::strerror(errno);
        std::fputs("new bytes", out.stream());
        ASSERT_EQ(std::fflush(out.stream()), 0);
        auto during = listing(dir_.path());
        ASSERT_EQ(during.size(), 2u);
        during.erase(name);
        const std::string temp = during.begin()->first;
        EXPECT_LE(temp.size(), 255u);
        const std::size_t kept = temp.find(".tmp-");
        ASSERT_NE(kept, std::string::npos) << temp;
        EXPECT_EQ(temp.substr(0, kept), name.substr(0, kept));
        EXPECT_NE(static_cast<unsigned char>(name[kept]) & 0xC0, 0x80) << "a character was cut";
        ASSERT_TRUE(out.commit()) << std::strerror(errno);
        EXPECT_EQ(listing(dir_.path()), (std::map<std::string, std::string>{{name, "new bytes"}}));
    }
}

TEST_F(AtomicOutputTest, UncommittedOutputLeavesTheTargetAlone) {
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out.bin");
        if (c.exists) fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
        const auto before = listing(dir_.path());
        {
            lexcrib::AtomicOutput out;
            ASSERT_TRUE(out.open((dir_ / "out.bin").string().c_str()));
            const Bytes bytes = long_output();
            std::fwrite(bytes.data(), 1, bytes.size(), out.stream());
        }
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

TEST_F(AtomicOutputTest, MovedOutputKeepsItsFileAndAssignmentDropsTheOld) {
    lexcrib::AtomicOutput first;
    ASSERT_TRUE(first.open((dir_ / "a.bin").string().c_str()));
    std::fputs("A", first.stream());
    lexcrib::AtomicOutput moved(std::move(first));
    EXPECT_EQ(first.stream(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty

    lexcrib::AtomicOutput second;
    ASSERT_TRUE(second.open((dir_ / "b.bin").string().c_str()));
    std::fputs("B", second.stream());
    second = std::move(moved);  // b.bin's temporary file goes
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(listing(dir_.path()), (std::map<std::string, std::string>{{"a.bin", "A"}}));
}

// Two outputs of one target at once: each has its own temporary file, and the
// later commit wins whole.
TEST_F(AtomicOutputTest, TwoOutputsOfOneTarget) {
    const std::string target = (dir_ / "out.bin").string();
    lexcrib::AtomicOutput one;
    lexcrib::AtomicOutput two;
    ASSERT_TRUE(one.open(target.c_str()));
    ASSERT_TRUE(two.open(target.c_str()));
    std::fputs("first", one.stream());
    std::fputs("second", two.stream());
    ASSERT_TRUE(one.commit());
    EXPECT_EQ(listing(dir_.path()).size(), 2u);
    ASSERT_TRUE(two.commit());
    EXPECT_EQ(listing(dir_.path()), (std::map<std::string, std::string>{{"out.bin", "second"}}));
}

// ---------------------------------------------------------------------------
// Every write, the flush, the sync, the close and the rename fail in turn.
// ---------------------------------------------------------------------------

TEST_F(AtomicOutputTest, EveryFailedStepLeavesTheTargetAsItWas) {
    // Also with the file synced early, on a thread of its own, after every
    // 4 KB (where the stream's writes pass through the holder).
    for (const std::uint64_t early_step : {std::uint64_t{0}, std::uint64_t{4096}}) {
        lexcrib::set_early_sync(early_step, 0);
        for (const int error : {ENOSPC, EIO, EDQUOT}) {
            for (const TargetCase& c : kTargets) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(error) +
                             (early_step != 0 ? ", early syncs" : ""));
                fs::remove_all(dir_ / "out.bin");
                if (c.exists) fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
                const auto before = listing(dir_.path());
                const Bytes bytes = long_output();
                const auto end = fixtures::sweep_faults(
                    fixtures::output_faults(error),
                    [&] {
                        errno = 0;
                        const bool done = write_whole(dir_ / "out.bin", bytes);
                        return std::pair<bool, int>(done, errno);
                    },
                    [&](std::uint64_t, const std::pair<bool, int>& result) {
                        EXPECT_FALSE(result.first);
                        EXPECT_EQ(result.second, error);
                        EXPECT_EQ(listing(dir_.path()), before);
                    });
                EXPECT_TRUE(end.clean.first);
                // Several writes, then flush, sync, close and rename.
                EXPECT_GE(end.faulted_runs, 6u);
                EXPECT_EQ(fixtures::read_file(dir_ / "out.bin"), bytes);
                EXPECT_EQ(listing(dir_.path()).size(), 1u);
            }
        }
    }
    lexcrib::set_early_sync(0, 0);
}

// ---------------------------------------------------------------------------
// A large file is synced while it is still being written, on a thread of its
// own (where the stream's writes pass through the holder): the target still
// gets the whole file or nothing, and a failed early sync fails the output.
// The hook makes the steps small, so that a few kilobytes show all of it.
// ---------------------------------------------------------------------------

class EarlySyncTest : public AtomicOutputTest {
protected:
    void TearDown() override {
        lexcrib::set_early_sync(0, 0);
        AtomicOutputTest::TearDown();
    }

    // The sync thread is one beside the caller's, which one processor does
    // not leave room for.
    const fixtures::Processors two_{2};
};

// Bytes in which no two 4-byte words are alike: each holds its own offset, so
// that a piece written in the wrong place, or twice, shows.
Bytes numbered_bytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i / 4) >> (8 * (i % 4)));
    return bytes;
}

// The names of this process's threads; nullopt where the system does not
// list them.
std::optional<std::vector<std::string>> thread_names() {
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::getline(comm, names.emplace_back());
    }
    if (error) return std::nullopt;
    return names;
}

// The early sync's threads, told by their name from those that a sanitizer
// starts.
std::size_t sync_threads() {
    const auto names = thread_names();
    return names ? static_cast<std::size_t>(
                       std::count(names->begin(), names->end(), lexcrib::kEarlySyncThreadName))
                 : 0;
}

// One fwrite larger than the pieces the holder hands to the file (8 MB), and
// a run of small ones, with an early sync after every 4 KB.
TEST_F(EarlySyncTest, LargeOutputsReachTheTargetWhole) {
    lexcrib::set_early_sync(4096, 0);
    const Bytes large = numbered_bytes((std::size_t{9} << 20) + 12345);
    fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
    ASSERT_TRUE(write_whole(dir_ / "out.bin", large)) << std::strerror(errno);
    EXPECT_TRUE(fixtures::read_file(dir_ / "out.bin") == large);

    const Bytes small = numbered_bytes(100000);
    lexcrib::AtomicOutput out;
    ASSERT_TRUE(out.open((dir_ / "out.bin").string().c_str()));
    for (std::size_t at = 0; at < small.size(); at += 1000)
        ASSERT_EQ(std::fwrite(small.data() + at, 1, 1000, out.stream()), 1000u);
    ASSERT_TRUE(out.commit()) << std::strerror(errno);
    EXPECT_TRUE(fixtures::read_file(dir_ / "out.bin") == small);
    EXPECT_EQ(listing(dir_.path()).size(), 1u);
}

// Every early sync fails: the commit fails with that error, the target is as
// it was, and the early syncs were no output steps of their own.
TEST_F(EarlySyncTest, FailedEarlySyncFailsTheOutput) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "outputs are synced early only where their writes pass through the holder";
#endif
    const Bytes bytes = long_output();
    fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
    const auto before = listing(dir_.path());
    const std::uint64_t first = lexcrib::output_step_count();
    lexcrib::set_early_sync(4096, 0);
    ASSERT_TRUE(write_whole(dir_ / "new.bin", bytes));
    const std::uint64_t steps = lexcrib::output_step_count() - first;
    fs::remove(dir_ / "new.bin");

    for (const int error : {EIO, ENOSPC, EDQUOT}) {
        SCOPED_TRACE(std::strerror(error));
        lexcrib::set_early_sync(4096, error);
        const std::uint64_t start = lexcrib::output_step_count();
        errno = 0;
        EXPECT_FALSE(write_whole(dir_ / "out.bin", bytes));
        EXPECT_EQ(errno, error);
        // Every step up to the sync, where the output stops: no close, no rename.
        EXPECT_EQ(lexcrib::output_step_count() - start, steps - 2);
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// The thread runs only while a new file of more than a step is written, and
// is gone after a commit, a failed step and a dropped output; a device is
// written in place and never synced early.
TEST_F(EarlySyncTest, SyncThreadLivesOnlyWhileANewFileIsWritten) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "outputs are synced early only where their writes pass through the holder";
#endif
    if (!thread_names()) GTEST_SKIP() << "no /proc/self/task to count threads in";
    const auto thread_count = sync_threads;
    const std::size_t baseline = thread_count();
    lexcrib::set_early_sync(4096, 0);
    const Bytes bytes = long_output();
    const auto write_and_count = [&](const fs::path& target) {
        lexcrib::AtomicOutput out;
        EXPECT_TRUE(out.open(target.string().c_str())) << target;
        const std::size_t before = thread_count();
        std::fwrite(bytes.data(), 1, bytes.size(), out.stream());
        EXPECT_EQ(std::fflush(out.stream()), 0);
        return std::pair<lexcrib::AtomicOutput, std::size_t>(std::move(out),
                                                             thread_count() - before);
    };

    {
        auto [out, started] = write_and_count("/dev/null");
        EXPECT_EQ(started, 0u);
        EXPECT_TRUE(out.commit());
    }
    {
        auto [out, started] = write_and_count(dir_ / "out.bin");
        EXPECT_EQ(started, 1u);
        EXPECT_TRUE(out.commit());
        EXPECT_EQ(thread_count(), baseline);
    }
    {
        auto [out, started] = write_and_count(dir_ / "out.bin");
        EXPECT_EQ(started, 1u);
        lexcrib::fail_nth_output_step(3, ENOSPC);  // the flush, the last write, or the sync
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(thread_count(), baseline);
    }
    {
        auto [out, started] = write_and_count(dir_ / "out.bin");
        EXPECT_EQ(started, 1u);
        lexcrib::AtomicOutput other;
        ASSERT_TRUE(other.open((dir_ / "other.bin").string().c_str()));
        out = std::move(other);  // drops the first output
        EXPECT_EQ(thread_count(), baseline);
    }
    EXPECT_EQ(thread_count(), baseline);
    EXPECT_EQ(fixtures::read_file(dir_ / "out.bin"), bytes);
}

// With LEXCRIB_THREADS=1 no early sync thread is started: the steps are at
// most handed to the system to write back, and the file is synced in commit(),
// so even early syncs that would all fail leave the output whole.
TEST_F(EarlySyncTest, NoSyncThreadWhenThreadsAreOff) {
    if (!thread_names()) GTEST_SKIP() << "no /proc/self/task to count threads in";
    const auto thread_count = [] { return thread_names()->size(); };
    const std::size_t baseline = thread_count();
    const fixtures::ThreadSetting one_thread(1);
    lexcrib::set_early_sync(4096, EIO);
    const Bytes bytes = long_output();
    lexcrib::AtomicOutput out;
    ASSERT_TRUE(out.open((dir_ / "out.bin").string().c_str()));
    std::fwrite(bytes.data(), 1, bytes.size(), out.stream());
    EXPECT_EQ(std::fflush(out.stream()), 0);
    EXPECT_EQ(thread_count(), baseline);
    ASSERT_TRUE(out.commit()) << std::strerror(errno);
    EXPECT_EQ(fixtures::read_file(dir_ / "out.bin"), bytes);
    EXPECT_EQ(listing(dir_.path()).size(), 1u);
}

// ---------------------------------------------------------------------------
// Targets that cannot be written fail at open, before anything is created.
// ---------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    const char* target;  // inside the test directory
    int error;
};

TEST_F(AtomicOutputTest, UnwritableTargetsFailAtOpen) {
    fs::create_directory(dir_ / "sub");
    fixtures::write_file(dir_ / "sub" / "kept.bin", fixtures::hex("01"));
    fixtures::write_file(dir_ / "plain.bin", fixtures::hex("02"));
    fs::create_symlink("nowhere/out.bin", dir_ / "dangling-in-missing-dir");
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    const RefusedCase cases[] = {
        {"directory", "sub", EISDIR},
        {"link to a directory", "sub-link", EISDIR},
        {"missing directory", "nowhere/out.bin", ENOENT},
        {"link into a missing directory", "dangling-in-missing-dir", ENOENT},
        {"file as a directory", "plain.bin/out.bin", ENOTDIR},
        {"links in a loop", "loop-a", ELOOP},
    };
    fs::create_directory_symlink("sub", dir_ / "sub-link");
    const auto before = listing(dir_.path());
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        lexcrib::AtomicOutput out;
        errno = 0;
        EXPECT_FALSE(out.open((dir_ / c.target).string().c_str()));
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        EXPECT_EQ(out.stream(), nullptr);
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// A user who may not write the file, or may not create files in its
// directory, gets EACCES from open() and nothing changes. Run as "nobody"
// when the tests run as root, whom permissions do not stop.
TEST_F(AtomicOutputTest, PermissionDeniedFailsAtOpen) {
    struct Case {
        const char* name;
        fs::perms file;
        fs::perms dir;
    };
    const Case cases[] = {
        {"read-only file", fs::perms(0444), fs::perms(0777)},
        {"read-only directory", fs::perms(0666), fs::perms(0555)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sub = dir_ / c.name;
        fs::create_directory(sub);
        fixtures::write_file(sub / "out.bin", fixtures::hex("4F 4C 44"));
        fs::permissions(sub / "out.bin", c.file);
        fs::permissions(sub, c.dir);
        fs::permissions(dir_.path(), fs::perms(0755));
        const auto before = listing(sub);
        const std::string target = (sub / "out.bin").string();
        const int status = fixtures::wait_status_of_child([&] {
            if (!fixtures::drop_privileges()) return 100;
            lexcrib::AtomicOutput out;
            errno = 0;
            return out.open(target.c_str()) ? 0 : errno;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), EACCES);
        EXPECT_EQ(listing(sub), before);
        EXPECT_EQ(fs::status(sub / "out.bin").permissions(), c.file);
        fs::permissions(sub, fs::perms(0755));
    }
}

// ---------------------------------------------------------------------------
// What the replaced file keeps.
// ---------------------------------------------------------------------------

TEST_F(AtomicOutputTest, ReplacedFileKeepsItsPermissionBits) {
    for (const mode_t mode : {0600, 0640, 0604, 0755, 0444, 0660}) {
        SCOPED_TRACE(mode);
        fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
        ASSERT_EQ(::chmod((dir_ / "out.bin").c_str(), mode), 0);
        if (mode == 0444 && ::geteuid() != 0) continue;  // only root writes it
        ASSERT_TRUE(write_whole(dir_ / "out.bin", fixtures::hex("4E 45 57")));
        EXPECT_EQ(mode_of(dir_ / "out.bin"), mode);
        EXPECT_EQ(fixtures::read_file(dir_ / "out.bin"), fixtures::hex("4E 45 57"));
        fs::remove(dir_ / "out.bin");
    }
    // A new file: what fopen would make, 0666 less the umask.
    for (const mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        const bool done = write_whole(dir_ / "new.bin", fixtures::hex("4E"));
        ::umask(old);
        ASSERT_TRUE(done);
        EXPECT_EQ(mode_of(dir_ / "new.bin"), 0666 & ~mask);
        fs::remove(dir_ / "new.bin");
    }
}

TEST_F(AtomicOutputTest, ReplacedFileKeepsItsOwnerWhenRootWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
    ASSERT_EQ(::chown((dir_ / "out.bin").c_str(), fixtures::kUnprivilegedUser,
                      fixtures::kUnprivilegedGroup),
              0);
    ASSERT_TRUE(write_whole(dir_ / "out.bin", fixtures::hex("4E 45 57")));
    struct stat status {};
    ASSERT_EQ(::stat((dir_ / "out.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, fixtures::kUnprivilegedUser);
    EXPECT_EQ(status.st_gid, fixtures::kUnprivilegedGroup);
}

// A link as the target is written through: the file it names is replaced
// (its temporary file lies beside that file), the link stays as it was.
TEST_F(AtomicOutputTest, LinksAreWrittenThrough) {
    struct Link {
        std::string name;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        const char* real;  // the file written
        bool real_exists;
    };
    const std::string abs = (dir_ / "store" / "real.bin").string();
    const Case cases[] = {
        {"relative link", {{"out.bin", "store/real.bin"}}, "store/real.bin", true},
        {"absolute link", {{"out.bin", abs}}, "store/real.bin", true},
        {"link to a link",
         {{"out.bin", "store/hop"}, {"store/hop", "real.bin"}},
         "store/real.bin",
         true},
        {"dangling link", {{"out.bin", "store/real.bin"}}, "store/real.bin", false},
        {"link from a subdirectory", {{"store/out.bin", "../real.bin"}}, "real.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : fs::directory_iterator(dir_.path())) fs::remove_all(item.path());
        fs::create_directory(dir_ / "store");
        if (c.real_exists) fixtures::write_file(dir_ / c.real, fixtures::hex("4F 4C 44"));
        for (const Link& link : c.links) fs::create_symlink(link.text, dir_ / link.name);
        auto expected = listing(dir_.path());
        expected[c.real] = "NEW";

        ASSERT_TRUE(write_whole(dir_ / c.links.front().name, fixtures::hex("4E 45 57")));
        EXPECT_EQ(listing(dir_.path()), expected);
    }
}

// A device cannot be replaced by a file: it is written in place.
TEST_F(AtomicOutputTest, DevicesAreWrittenInPlace) {
    if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
    fs::create_symlink("/dev/null", dir_ / "out.bin");
    const auto before = listing(dir_.path());
    ASSERT_TRUE(write_whole(dir_ / "out.bin", long_output()));
    ASSERT_TRUE(write_whole("/dev/null", long_output()));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(listing(dir_.path()), before);
}

// ---------------------------------------------------------------------------
// Signals while the temporary file exists.
// ---------------------------------------------------------------------------

// In a child: opens an output of `target`, writes to it, checks that its
// temporary file is there, and raises `signal_number`; the child must end by
// the signal with the directory as it was.
TEST_F(AtomicOutputTest, SignalRemovesTheTemporaryFile) {
    const std::vector<int> expected{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM,
                                    SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
    const std::span<const int> guarded = lexcrib::output_signals();
    EXPECT_EQ(std::vector<int>(guarded.begin(), guarded.end()), expected);
    for (const int signal_number : guarded) {
        for (const TargetCase& c : kTargets) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + ", " + c.name);
            fs::remove_all(dir_ / "out.bin");
            if (c.exists) fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
            const auto before = listing(dir_.path());
            const std::string target = (dir_ / "out.bin").string();
            const fs::path dir = dir_.path();
            const int status = fixtures::wait_status_of_child([&] {
                const rlimit no_core{0, 0};  // SIGQUIT and SIGXCPU would dump one
                if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return 9;
                lexcrib::AtomicOutput out;
                if (!out.open(target.c_str())) return 10;
                std::fputs("partial", out.stream());
                if (std::fflush(out.stream()) != 0) return 11;
                std::size_t files = 0;
                for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir)) ++files;
                if (files != before.size() + 1) return 12;
                std::raise(signal_number);
                return 13;
            });
            ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), signal_number);
            EXPECT_EQ(listing(dir_.path()), before);
        }
    }
}

// The handler is there only while a temporary file exists; an ignored signal
// stays ignored, and an earlier handler is back once the output is done.
// SIGINT, SIGTERM and SIGHUP are taken over from a handler too, the other
// signals only from their default (a profiler's SIGPROF ends nothing), and
// SIGXFSZ is ignored while the file exists.
TEST_F(AtomicOutputTest, SignalActionsAreRestored) {
    const std::string target = (dir_ / "out.bin").string();
    const int status = fixtures::wait_status_of_child([&] {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGUSR2, SIG_IGN);
        const auto handler = [](int) {};
        std::signal(SIGINT, handler);
        std::signal(SIGPROF, handler);
        const auto action_of = [](int signal_number) {
            struct sigaction now {};
            sigaction(signal_number, nullptr, &now);
            return now.sa_handler;
        };
        {
            lexcrib::AtomicOutput out;
            if (!out.open(target.c_str())) return 10;
            if (action_of(SIGHUP) != SIG_IGN || action_of(SIGUSR2) != SIG_IGN) return 11;
            if (action_of(SIGTERM) == SIG_DFL || action_of(SIGUSR1) == SIG_DFL) return 12;
            if (action_of(SIGINT) == handler || action_of(SIGPROF) != handler) return 13;
            if (action_of(SIGXFSZ) != SIG_IGN) return 14;
            if (!out.commit()) return 15;
        }
        if (action_of(SIGTERM) != SIG_DFL || action_of(SIGUSR1) != SIG_DFL) return 16;
        if (action_of(SIGINT) != handler || action_of(SIGPROF) != handler) return 17;
        if (action_of(SIGXFSZ) != SIG_DFL) return 18;
        {
            lexcrib::AtomicOutput out;
            if (!out.open(target.c_str())) return 19;
        }
        if (action_of(SIGTERM) != SIG_DFL || action_of(SIGXFSZ) != SIG_DFL) return 20;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Under a file size limit, the write past it fails with EFBIG instead of
// ending the process by SIGXFSZ: the output fails as on a full disk, and the
// folder is as it was.
TEST_F(AtomicOutputTest, FileSizeLimitFailsTheOutput) {
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out.bin");
        if (c.exists) fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
        const auto before = listing(dir_.path());
        const std::string target = (dir_ / "out.bin").string();
        const int status = fixtures::wait_status_of_child([&] {
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            errno = 0;
            return write_whole(target, long_output()) ? 0 : errno;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), EFBIG);
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// An earlier handler of the signal still runs after the temporary file is
// removed.
TEST_F(AtomicOutputTest, SignalReachesTheEarlierHandler) {
    const std::string target = (dir_ / "out.bin").string();
    const int status = fixtures::wait_status_of_child([&] {
        std::signal(SIGTERM, [](int) { ::_exit(42); });
        lexcrib::AtomicOutput out;
        if (!out.open(target.c_str())) return 10;
        std::raise(SIGTERM);
        return 11;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

#endif  // !_WIN32

}  // namespace
