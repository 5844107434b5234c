// SPDX-License-Identifier: MIT
// Who may read, redirect or remove an output on POSIX systems: the temporary
// file is never open to more users than its target, keeps the target's owner
// and group in a setgid folder, follows no link another user planted in a
// shared sticky folder, takes no name that another file holds, and a commit
// removes what killed runs of this user left, and nothing else.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixtures.h"
#include "output_checks.h"
#include "platform/atomic_output.h"

namespace fs = std::filesystem;
using output_checks::listing;
using output_checks::mode_of;
using output_checks::write_whole;

namespace {

constexpr gid_t kOtherGroup = 4242;  // a group no one but the tests' users is in

bool running_as_root() { return ::geteuid() == 0; }

struct stat status_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// What the temporary file was when it had just been created.
struct Created {
    bool seen = false;
    mode_t mode = 0;
};
Created created;

void note_creation(const char* path) {
    struct stat status {};
    if (::lstat(path, &status) == 0) created = {true, static_cast<mode_t>(status.st_mode & 07777)};
}

// A process number that no process has any more: a child that has ended and
// was waited for.
unsigned long dead_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<unsigned long>(pid);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename());
    return names;
}

// The random part as temporary names write it.
std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

class OutputSecurityTest : public testing::Test {
protected:
    void TearDown() override {
        lexcrib::observe_temp_creation(nullptr);
        lexcrib::fix_temp_random_part(0);
        lexcrib::fail_nth_output_step(0, 0);
    }

    // The name of the temporary file that an output of `target` (in the test
    // directory) makes with the random part `part`; the output is dropped.
    std::string temp_name(const std::string& target, std::uint64_t part) {
        const std::set<std::string> before = names_in(dir_.path());
        lexcrib::fix_temp_random_part(part);
        lexcrib::AtomicOutput out;
        EXPECT_TRUE(out.open((dir_ / target).c_str())) << std::strerror(errno);
        lexcrib::fix_temp_random_part(0);
        std::vector<std::string> added;
        for (const std::string& name : names_in(dir_.path()))
            if (before.count(name) == 0) added.push_back(name);
        EXPECT_EQ(added.size(), 1u);
        return added.empty() ? std::string() : added.front();
    }

    // The host part of this machine's temporary names.
    std::string host() {
        const std::string name = temp_name("probe", 1);
        const std::string tail = "-" + std::to_string(::getpid()) + "-" + hex16(1);
        const std::string head = "probe.tmp-";
        EXPECT_TRUE(name.starts_with(head) && name.ends_with(tail)) << name;
        return name.substr(head.size(), name.size() - head.size() - tail.size());
    }

    fixtures::TempDir dir_;
};

// ---------------------------------------------------------------------------
// The temporary file's permissions, owner and group.
// ---------------------------------------------------------------------------

// Seen the moment it is created, the temporary file has no permission bit
// that its target lacks, and none for anyone but its owner; the replaced
// file has the target's bits. A new target gets 0666 less the umask.
TEST_F(OutputSecurityTest, TemporaryFileHasNoBitItsTargetLacks) {
    lexcrib::observe_temp_creation(note_creation);
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        for (const mode_t mode : {0600, 0640, 0604, 0644, 0660, 0666, 0755, 0700, 0444, 0400, 0}) {
            if ((mode & S_IWUSR) == 0 && !running_as_root()) continue;  // only root writes it
            SCOPED_TRACE("mode " + std::to_string(mode) + ", umask " + std::to_string(mask));
            fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
            ASSERT_EQ(::chmod((dir_ / "out.bin").c_str(), mode), 0);
            created = {};
            const mode_t old_mask = ::umask(mask);
            const bool done = write_whole(dir_ / "out.bin", fixtures::hex("4E 45 57"));
            ::umask(old_mask);
            ASSERT_TRUE(done) << std::strerror(errno);
            ASSERT_TRUE(created.seen);
            EXPECT_EQ(created.mode & ~mode, 0u) << "created with mode " << created.mode;
            EXPECT_EQ(created.mode & 077, 0u) << "created with mode " << created.mode;
            EXPECT_EQ(mode_of(dir_ / "out.bin"), mode);
            fs::remove(dir_ / "out.bin");
        }
        SCOPED_TRACE("new file, umask " + std::to_string(mask));
        created = {};
        const mode_t old_mask = ::umask(mask);
        const bool done = write_whole(dir_ / "new.bin", fixtures::hex("4E"));
        ::umask(old_mask);
        ASSERT_TRUE(done);
        EXPECT_EQ(created.mode, 0666 & ~mask);
        EXPECT_EQ(mode_of(dir_ / "new.bin"), 0666 & ~mask);
        fs::remove(dir_ / "new.bin");
    }
}

// In a setgid folder a new file takes the folder's group: the replaced file
// still gets the target's owner and group, and its mode, and until it does
// no one but its owner may open it.
TEST_F(OutputSecurityTest, ReplacedFileKeepsItsOwnerAndGroupInASetgidFolder) {
    if (!running_as_root()) GTEST_SKIP() << "only root may give files to other users and groups";
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, fixtures::kUnprivilegedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const Case cases[] = {{0, 0, 0640},
                          {0, 0, 0600},
                          {fixtures::kUnprivilegedUser, fixtures::kUnprivilegedGroup, 0640},
                          {fixtures::kUnprivilegedUser, 0, 0660},
                          {0, kOtherGroup, 02750}};
    lexcrib::observe_temp_creation(note_creation);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group) + " mode " +
                     std::to_string(c.mode));
        const fs::path target = shared / "out.bin";
        fixtures::write_file(target, fixtures::hex("4F 4C 44"));
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        created = {};
        ASSERT_TRUE(write_whole(target, fixtures::hex("4E 45 57"))) << std::strerror(errno);
        EXPECT_EQ(created.mode & 077, 0u) << "created with mode " << created.mode;
        const struct stat now = status_of(target);
        EXPECT_EQ(now.st_uid, c.owner);
        EXPECT_EQ(now.st_gid, c.group);
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        EXPECT_EQ(fixtures::read_file(target), fixtures::hex("4E 45 57"));
    }
}

// A user who may not give a file away still keeps its group when the user
// is in it: "nobody", in the group of a root-owned file it may write, in a
// setgid folder of root's group.
TEST_F(OutputSecurityTest, UnprivilegedWriterKeepsTheGroupItIsIn) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to set up users and groups";
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02777), 0);
    const fs::path target = shared / "out.bin";
    fixtures::write_file(target, fixtures::hex("4F 4C 44"));
    ASSERT_EQ(::chown(target.c_str(), 0, kOtherGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    const int status = fixtures::wait_status_of_child([&] {
        const gid_t groups[] = {kOtherGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(fixtures::kUnprivilegedGroup) != 0 ||
            ::setuid(fixtures::kUnprivilegedUser) != 0)
            return 100;
        errno = 0;
        return write_whole(target, fixtures::hex("4E 45 57")) ? 0 : errno;
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << std::strerror(WEXITSTATUS(status));
    const struct stat now = status_of(target);
    EXPECT_EQ(now.st_uid, fixtures::kUnprivilegedUser);
    EXPECT_EQ(now.st_gid, kOtherGroup);
    EXPECT_EQ(now.st_mode & 07777, 0664u);
}

// ---------------------------------------------------------------------------
// Links in sticky folders that everyone may write.
// ---------------------------------------------------------------------------

// A link there leads the output only where the kernel's protected symbolic
// links would let open() follow it: the link is the process's user's or the
// folder owner's. Another fails with EACCES before anything is created, and
// the file it names is untouched.
TEST_F(OutputSecurityTest, LinksInSharedStickyFoldersAreFollowedOnlyAsTheKernelWould) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to own links as another user";
    constexpr uid_t kRoot = 0;
    constexpr uid_t kOther = fixtures::kUnprivilegedUser;
    struct Case {
        const char* name;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        bool through_a_plain_link;  // the shared folder's link is the second hop
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky folder everyone may write", 01777, kRoot, kOther, false,
         false},
        {"the same, reached through a link of our own", 01777, kRoot, kOther, true, false},
        {"our own link there", 01777, kRoot, kRoot, false, true},
        {"the link of the folder's owner", 01777, kOther, kOther, false, true},
        {"another user's link in a folder that is not sticky", 0777, kRoot, kOther, false, true},
        {"another user's link in a sticky folder not everyone may write", 01775, kRoot, kOther,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : fs::directory_iterator(dir_.path())) fs::remove_all(item.path());
        const fs::path shared = dir_ / "shared";
        fs::create_directories(dir_ / "store");
        fs::create_directory(shared);
        fixtures::write_file(dir_ / "store" / "precious.bin", fixtures::hex("4F 4C 44"));
        fs::create_symlink(dir_ / "store" / "precious.bin", shared / "out.bin");
        ASSERT_EQ(::lchown((shared / "out.bin").c_str(), c.link_owner, c.link_owner), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
        fs::path target = shared / "out.bin";
        if (c.through_a_plain_link) {
            fs::create_symlink("shared/out.bin", dir_ / "out.bin");
            target = dir_ / "out.bin";
        }
        auto expected = listing(dir_.path());
        if (c.followed) expected["store/precious.bin"] = "NEW";

        errno = 0;
        EXPECT_EQ(write_whole(target, fixtures::hex("4E 45 57")), c.followed);
        if (!c.followed) {
            EXPECT_EQ(errno, EACCES) << std::strerror(errno);
        }
        EXPECT_EQ(listing(dir_.path()), expected);
        ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    }
}

// ---------------------------------------------------------------------------
// Temporary names.
// ---------------------------------------------------------------------------

// "<target>.tmp-<host>-<pid>-<random>": two outputs of one target at once
// have different random parts; the test hook fixes them.
TEST_F(OutputSecurityTest, TemporaryNamesCarryHostProcessAndARandomPart) {
    const std::string host_part = host();
    EXPECT_FALSE(host_part.empty());
    EXPECT_TRUE(std::regex_match(host_part, std::regex("[A-Za-z0-9._-]{1,64}"))) << host_part;
    lexcrib::AtomicOutput one;
    lexcrib::AtomicOutput two;
    ASSERT_TRUE(one.open((dir_ / "out.bin").c_str()));
    ASSERT_TRUE(two.open((dir_ / "out.bin").c_str()));
    const std::set<std::string> names = names_in(dir_.path());
    ASSERT_EQ(names.size(), 2u);
    const std::regex form("out\\.bin\\.tmp-" +
                          std::regex_replace(host_part, std::regex("\\."), "\\.") + "-" +
                          std::to_string(::getpid()) + "-([0-9a-f]{16})");
    std::set<std::string> random_parts;
    for (const std::string& name : names) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(name, match, form)) << name;
        random_parts.insert(match[1]);
    }
    EXPECT_EQ(random_parts.size(), 2u);
    EXPECT_EQ(
        temp_name("out.bin", 0xABCDEF),
        "out.bin.tmp-" + host_part + "-" + std::to_string(::getpid()) + "-" + hex16(0xABCDEF));
}

// Files and links that already hold the next temporary names (named for a
// live process: this one) stay exactly as they are, nothing is written
// through a link, and the output still reaches its target under a free name.
// When all 100 names tried are taken, the output fails with EEXIST.
TEST_F(OutputSecurityTest, TakenTemporaryNamesAreLeftAlone) {
    constexpr std::uint64_t kFirst = 0x5000;
    fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
    fixtures::write_file(dir_ / "victim.bin", fixtures::hex("56 49 43"));
    std::vector<std::string> names;
    for (std::uint64_t k = 0; k < 4; ++k) names.push_back(temp_name("out.bin", kFirst + k));
    fixtures::write_file(dir_ / names[0], fixtures::hex("54 41 4B 45 4E"));
    fs::create_symlink("victim.bin", dir_ / names[1]);
    fs::create_symlink("made-through-a-link.bin", dir_ / names[2]);
    fs::create_directory(dir_ / names[3]);
    auto expected = listing(dir_.path());
    expected["out.bin"] = "NEW";

    lexcrib::fix_temp_random_part(kFirst);
    ASSERT_TRUE(write_whole(dir_ / "out.bin", fixtures::hex("4E 45 57"))) << std::strerror(errno);
    EXPECT_EQ(listing(dir_.path()), expected);

    const std::string stem = names[0].substr(0, names[0].size() - 16);
    for (std::uint64_t k = 4; k < 100; ++k)
        fixtures::write_file(dir_ / (stem + hex16(kFirst + k)), fixtures::hex("54"));
    const auto before = listing(dir_.path());
    lexcrib::fix_temp_random_part(kFirst);
    errno = 0;
    EXPECT_FALSE(write_whole(dir_ / "out.bin", fixtures::hex("4E 45 57")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(listing(dir_.path()), before);
}

// ---------------------------------------------------------------------------
// The temporary files of killed runs.
// ---------------------------------------------------------------------------

// A commit that replaces its target removes the temporary files of that
// target which runs of this user on this machine left when they were killed:
// their process no longer exists. A failed output removes none. Files of a
// live process, of another machine, of another target, of another user,
// links, folders and names of another form stay.
TEST_F(OutputSecurityTest, CommitRemovesTheTemporaryFilesOfKilledRuns) {
    const std::string host_part = host();
    const std::string dead = std::to_string(dead_process());
    const std::string ours = std::to_string(::getpid());
    const std::string other_host = host_part == "elsewhere" ? "somewhere" : "elsewhere";
    const auto stale = [&](const std::string& target, const std::string& process,
                           const std::string& random) {
        return target + ".tmp-" + host_part + "-" + process + "-" + random;
    };
    const std::string random = "0123456789abcdef";
    const std::vector<std::string> removed{stale("out.bin", dead, random),
                                           stale("out.bin", dead, hex16(1))};
    const std::vector<std::string> kept_files{
        stale("out.bin", ours, random),
        stale("out.bin", "1", random),
        "out.bin.tmp-" + other_host + "-" + dead + "-" + random,
        stale("other.bin", dead, random),
        stale("xout.bin", dead, random),
        stale("out.bin", dead, "0123456789ABCDEF"),
        stale("out.bin", dead, "0123456789abcde"),
        stale("out.bin", dead, random) + ".bak",
        stale("out.bin", "0", random),
        stale("out.bin", "99999999999", random),
        stale("out.bin", "", random),
    };
    fixtures::write_file(dir_ / "out.bin", fixtures::hex("4F 4C 44"));
    for (const std::string& name : removed) fixtures::write_file(dir_ / name, fixtures::hex("53"));
    for (const std::string& name : kept_files)
        fixtures::write_file(dir_ / name, fixtures::hex("4B"));
    fs::create_symlink("out.bin", dir_ / stale("out.bin", dead, hex16(2)));
    fs::create_directory(dir_ / stale("out.bin", dead, hex16(3)));
    if (running_as_root()) {
        const fs::path others = dir_ / stale("out.bin", dead, hex16(4));
        fixtures::write_file(others, fixtures::hex("4B"));
        ASSERT_EQ(
            ::chown(others.c_str(), fixtures::kUnprivilegedUser, fixtures::kUnprivilegedGroup), 0);
    }

    // The steps of one whole output, and the last of them, the rename, failing.
    const std::uint64_t first = lexcrib::output_step_count();
    ASSERT_TRUE(write_whole(dir_ / "count.bin", fixtures::hex("4E 45 57")));
    const std::uint64_t steps = lexcrib::output_step_count() - first;
    fs::remove(dir_ / "count.bin");
    auto expected = listing(dir_.path());
    lexcrib::fail_nth_output_step(steps, EIO);
    EXPECT_FALSE(write_whole(dir_ / "out.bin", fixtures::hex("4E 45 57")));
    EXPECT_EQ(listing(dir_.path()), expected);

    ASSERT_TRUE(write_whole(dir_ / "out.bin", fixtures::hex("4E 45 57")));
    for (const std::string& name : removed) expected.erase(name);
    expected["out.bin"] = "NEW";
    EXPECT_EQ(listing(dir_.path()), expected);
}

// A target whose name is cut short in its temporary names: a stale file cut
// as this target's would be goes, one cut at another length stays.
TEST_F(OutputSecurityTest, StaleFilesOfTheLongestNamesAreKnown) {
    const std::string host_part = host();
    const std::string target(255, 'a');
    const std::string suffix =
        ".tmp-" + host_part + "-" + std::to_string(dead_process()) + "-0123456789abcdef";
    const std::string stale = std::string(255 - suffix.size(), 'a') + suffix;
    const std::string other = std::string(254 - suffix.size(), 'a') + suffix;
    fixtures::write_file(dir_ / target, fixtures::hex("4F 4C 44"));
    fixtures::write_file(dir_ / stale, fixtures::hex("53"));
    fixtures::write_file(dir_ / other, fixtures::hex("4B"));
    ASSERT_TRUE(write_whole(dir_ / target, fixtures::hex("4E 45 57")));
    EXPECT_EQ(listing(dir_.path()),
              (std::map<std::string, std::string>{{target, "NEW"}, {other, "K"}}));
}

}  // namespace

#endif  // !_WIN32
