// SPDX-License-Identifier: MIT
// Both programs, built, run in a fresh directory per test, for what every
// output of theirs promises however a run ends: a signal while the temporary
// file exists removes it and ends the run by that signal; a write past the
// file size limit is reported as any failed write; a run killed outright
// leaves a temporary file that the next run replacing the same file removes;
// a link that another user planted in a sticky folder everyone may write is
// refused. The signal is sent the moment the temporary file is created
// (inotify), while a table of some megabytes is still being written.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixtures.h"

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

const std::string kOpenStr = "Opening STR file...\n";
const std::string kWriteText = "Wriring Unicode Text file...\n";
const std::string kOpenText = "Opening Unicode Text file...\n";
const std::string kWriteStr = "Writing STR file...\n";

// A file's bytes read straight into place: these tests read tables of
// megabytes many times, also under ThreadSanitizer, which makes a copy of
// one byte at a time slow.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(static_cast<std::size_t>(fs::file_size(path)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in) << "cannot read " << path;
    return bytes;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table of 120,000 entries in the sample's code page, each the same line:
// an STR file of about 8 MB and its text file of about 13 MB, so that writing
// either takes a while after its temporary file is created. Built from one
// entry, so that it takes little time in a sanitizer's build too.
struct LargeTable {
    Bytes str;
    Bytes text;
};

const LargeTable& large_table() {
    static const LargeTable table = [] {
        constexpr std::size_t kEntries = 120000;
        const std::u16string line = u"Entry 4207: the gate of the northern keep is sealed";
        Bytes chunks = fixtures::entry_chunks({fixtures::text(line)}, fixtures::sample_code_page());
        chunks.resize((chunks.size() + 3) / 4 * 4, 0);  // each entry at a multiple of 4
        std::vector<std::int32_t> offsets;
        Bytes block;
        for (std::size_t i = 0; i < kEntries; ++i) {
            offsets.push_back(static_cast<std::int32_t>(4 * kEntries + block.size()));
            block.insert(block.end(), chunks.begin(), chunks.end());
        }
        LargeTable made;
        made.str = fixtures::str_file_raw(fixtures::kSampleFileId, offsets, block);
        const Bytes header = fixtures::text_file(fixtures::kSampleFileId, {});
        const Bytes text_line = fixtures::utf16le(line + u"\r\n");
        made.text = header;
        for (std::size_t i = 0; i < kEntries; ++i)
            made.text.insert(made.text.end(), text_line.begin(), text_line.end());
        return made;
    }();
    return table;
}

struct Ending {
    int wait_status = -1;
    std::string out;
    std::string err;
};

// One of the programs, with its arguments and the file its run replaces.
struct Command {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string output;
};

const Command kExport{"lexcrib x", LEXCRIB_BINARY, {"big", "x"}, "big.txt"};
const Command kCreate{"lexcrib c", LEXCRIB_BINARY, {"big", "c"}, "big.str"};
const Command kPoExport{"lexcrib-po export", LEXCRIB_PO_BINARY, {"export", "big"}, "big.pot"};

class Outputs : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fixtures::write_sample(work_);
    }

    // The large table's files, big.str and big.txt, and `c`'s output in
    // place with three bytes of its own.
    void prepare(const Command& c) const {
        fixtures::write_file(work_ / "big.str", large_table().str);
        fixtures::write_file(work_ / "big.txt", large_table().text);
        fixtures::write_file(work_ / c.output, fixtures::hex("4F 4C 44"));
    }

    // Starts `c` in the work directory with every signal at its default, no
    // core dumps, and files of at most `file_size_limit` bytes.
    pid_t start(const Command& c, rlim_t file_size_limit = RLIM_INFINITY) const {
        std::vector<std::string> words{c.program};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const std::string out = (root_ / "stdout").string();
        const std::string err = (root_ / "stderr").string();
        const std::string work = work_.string();
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (int s = 1; s < NSIG; ++s) std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit no_core{0, 0};
        const rlimit size{file_size_limit, file_size_limit};
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(work.c_str()) != 0 || in_fd < 0 || out_fd < 0 || err_fd < 0 ||
            ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
            ::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    Ending wait_for(pid_t pid) const {
        Ending ending;
        if (::waitpid(pid, &ending.wait_status, 0) != pid) ending.wait_status = -1;
        ending.out = read_text(root_ / "stdout");
        ending.err = read_text(root_ / "stderr");
        return ending;
    }

    Ending run(const Command& c, rlim_t file_size_limit = RLIM_INFINITY) const {
        return wait_for(start(c, file_size_limit));
    }

    // Runs `c` and sends it `signal_number` as soon as a temporary file
    // appears in the work directory. False when the run ended first.
    bool run_signalled(const Command& c, int signal_number, Ending& ending) const {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(watch, 0);
        EXPECT_GE(::inotify_add_watch(watch, work_.c_str(), IN_CREATE), 0);
        const pid_t pid = start(c);
        bool sent = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!sent && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 5) > 0)
                sent = temp_created(watch) && ::kill(pid, signal_number) == 0;
            if (!sent && ::waitpid(pid, &ending.wait_status, WNOHANG) == pid) break;
        }
        ::close(watch);
        if (!sent) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return false;
        }
        ending = wait_for(pid);
        return true;
    }

    // Prepares `c` and runs it with `signal_number` sent while its temporary
    // file exists, up to three times: a run may end before the signal is
    // sent, or have renamed its file over the output by the time it comes
    // (a test process that waited long for the processor). False when no try
    // had the signal in time.
    bool signal_during_output(const Command& c, int signal_number, Ending& ending) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            prepare(c);
            if (!run_signalled(c, signal_number, ending)) continue;
            const bool replaced = read_bytes(work_ / c.output) != fixtures::hex("4F 4C 44");
            if (!replaced || !temp_files().empty()) return true;
        }
        return false;
    }

    // Reads the events waiting on `watch`: whether one named a temporary file.
    static bool temp_created(int watch) {
        alignas(inotify_event) char events[4096];
        bool seen = false;
        ssize_t got = 0;
        while ((got = ::read(watch, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::strstr(event->name, ".tmp-") != nullptr) seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

    // Every name in the work directory with its bytes ("link:" and its text
    // for a link).
    std::map<std::string, Bytes> contents() const {
        std::map<std::string, Bytes> out;
        for (const auto& item : fs::directory_iterator(work_)) {
            const std::string name = item.path().filename();
            if (fs::is_symlink(item.symlink_status())) {
                const std::string text = "link:" + fs::read_symlink(item.path()).string();
                out[name] = Bytes(text.begin(), text.end());
            } else {
                out[name] = read_bytes(item.path());
            }
        }
        return out;
    }

    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(work_)) {
            const std::string name = item.path().filename();
            if (name.find(".tmp-") != std::string::npos) names.push_back(name);
        }
        return names;
    }

    fixtures::TempDir root_;
    const fs::path work_ = root_ / "work";
};

// ---------------------------------------------------------------------------
// Signals while the output is written.
// ---------------------------------------------------------------------------

struct SignalCase {
    Command command;
    int signal_number;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.command.name << ", " << strsignal(c.signal_number);
}

class SignalledRun : public Outputs, public testing::WithParamInterface<SignalCase> {};

// Every signal whose default ends a process: the run ends by it, the file it
// was replacing holds its old bytes, and no temporary file is left.
TEST_P(SignalledRun, EndsByTheSignalAndLeavesTheOldFile) {
    const SignalCase& c = GetParam();
    prepare(c.command);
    const auto before = contents();
    Ending ending;
    ASSERT_TRUE(signal_during_output(c.command, c.signal_number, ending))
        << "the run was done before the signal came";
    ASSERT_TRUE(WIFSIGNALED(ending.wait_status)) << "status " << WEXITSTATUS(ending.wait_status);
    EXPECT_EQ(WTERMSIG(ending.wait_status), c.signal_number);
    EXPECT_TRUE(contents() == before) << testing::PrintToString(temp_files());
}

struct NamedSignal {
    int number;
    const char* name;
};

const NamedSignal kEndingSignals[] = {{SIGINT, "INT"},       {SIGTERM, "TERM"}, {SIGHUP, "HUP"},
                                      {SIGQUIT, "QUIT"},     {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"},
                                      {SIGUSR1, "USR1"},     {SIGUSR2, "USR2"}, {SIGXCPU, "XCPU"},
                                      {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"}};

// Every signal for lexcrib x and lexcrib-po export; a few for lexcrib c,
// whose output is written by the same code.
std::vector<SignalCase> signal_cases() {
    std::vector<SignalCase> cases;
    for (const NamedSignal& s : kEndingSignals)
        for (const Command& command : {kExport, kPoExport}) cases.push_back({command, s.number});
    for (const int s : {SIGTERM, SIGQUIT, SIGUSR1}) cases.push_back({kCreate, s});
    return cases;
}

std::string signal_case_name(const testing::TestParamInfo<SignalCase>& info) {
    std::string name = info.param.command.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    for (const NamedSignal& s : kEndingSignals)
        if (s.number == info.param.signal_number) name += std::string("_SIG") + s.name;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledRun, testing::ValuesIn(signal_cases()),
                         signal_case_name);

// ---------------------------------------------------------------------------
// The file size limit.
// ---------------------------------------------------------------------------

// A write past the limit fails with "File too large" instead of ending the
// run by SIGXFSZ: the usual message and status, and the old file as it was.
TEST_F(Outputs, FileSizeLimitIsReportedAsAFailedWrite) {
    struct Case {
        Command command;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {kExport,
         fixtures::kBanner + kOpenStr + kWriteText +
             "STR Support: File too large when writing text file\n",
         "", 5},
        {kCreate,
         fixtures::kBanner + kOpenText + kWriteStr +
             "STR Support: File too large when writing STR file\n",
         "", 5},
        {kPoExport, "", "big.pot: error: cannot write: File too large\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.name);
        prepare(c.command);
        const auto before = contents();
        const Ending ending = run(c.command, 1 << 20);
        ASSERT_TRUE(WIFEXITED(ending.wait_status)) << "ended by " << WTERMSIG(ending.wait_status);
        EXPECT_EQ(WEXITSTATUS(ending.wait_status), c.status);
        EXPECT_EQ(ending.out, c.out);
        EXPECT_EQ(ending.err, c.err);
        EXPECT_TRUE(contents() == before) << testing::PrintToString(temp_files());
    }
}

// ---------------------------------------------------------------------------
// Runs killed outright.
// ---------------------------------------------------------------------------

// A run killed by SIGKILL leaves its temporary file, named for this host and
// its process; the next run that replaces the same file removes it, and
// leaves the files of another host, of a live process, of another user and
// of another target.
TEST_F(Outputs, TheNextRunRemovesWhatAKilledRunLeft) {
    struct Case {
        Command command;
        std::string other_target;
        std::string out;
    };
    const Case cases[] = {
        {kExport, "big.str", fixtures::kBanner + kOpenStr + kWriteText + "Extraction finished.\n"},
        {kCreate, "big.txt", fixtures::kBanner + kOpenText + kWriteStr + "Creation finished.\n"},
        {kPoExport, "big.str", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.name);
        Ending killed;
        ASSERT_TRUE(signal_during_output(c.command, SIGKILL, killed))
            << "the run was done before the signal came";
        const Bytes input = read_bytes(work_ / c.other_target);
        ASSERT_TRUE(WIFSIGNALED(killed.wait_status));
        const std::vector<std::string> left = temp_files();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(read_bytes(work_ / c.command.output), fixtures::hex("4F 4C 44"));

        // <output>.tmp-<host>-<pid>-<16 hex digits>
        const std::string& name = left.front();
        const std::string head = c.command.output + ".tmp-";
        ASSERT_TRUE(name.starts_with(head)) << name;
        const std::size_t pid_end = name.size() - 17;
        const std::size_t pid_start = name.rfind('-', pid_end - 1) + 1;
        const std::string host = name.substr(head.size(), pid_start - 1 - head.size());
        const std::string dead = name.substr(pid_start, pid_end - pid_start);
        const std::string random = name.substr(pid_end + 1);
        const auto temp_name = [](const std::string& target, const std::string& host_part,
                                  const std::string& process, const std::string& random_part) {
            std::string made = target;
            made.append(".tmp-").append(host_part).append("-").append(process);
            return made.append("-").append(random_part);
        };
        const std::vector<std::string> kept{
            temp_name(c.command.output, host == "elsewhere" ? "elsewhere2" : "elsewhere", dead,
                      random),
            temp_name(c.command.output, host, "1", random),
            temp_name(c.other_target, host, dead, random),
        };
        for (const std::string& k : kept) fixtures::write_file(work_ / k, fixtures::hex("4B"));
        const std::string others = temp_name(c.command.output, host, dead, "0000000000000001");
        if (::geteuid() == 0) {
            fixtures::write_file(work_ / others, fixtures::hex("4B"));
            ASSERT_EQ(::chown((work_ / others).c_str(), fixtures::kUnprivilegedUser,
                              fixtures::kUnprivilegedGroup),
                      0);
        }
        auto expected = contents();
        expected.erase(name);
        expected.erase(c.command.output);

        const Ending again = run(c.command);
        ASSERT_TRUE(WIFEXITED(again.wait_status));
        EXPECT_EQ(WEXITSTATUS(again.wait_status), 0) << again.err;
        EXPECT_EQ(again.out, c.out);
        auto after = contents();
        EXPECT_GT(after[c.command.output].size(), std::size_t{1} << 20);
        after.erase(c.command.output);
        EXPECT_TRUE(after == expected) << testing::PrintToString(temp_files());
        EXPECT_EQ(read_bytes(work_ / c.other_target), input);
        for (const std::string& k : kept) fs::remove(work_ / k);
        fs::remove(work_ / others);
    }
}

// ---------------------------------------------------------------------------
// Links in a sticky folder that everyone may write.
// ---------------------------------------------------------------------------

// In a 1777 folder, an output that is a link of another user's is refused
// with "Permission denied" (status 5, lexcrib; 2, lexcrib-po) and nothing is
// written, here or where it points; a link of the user's own is followed.
TEST_F(Outputs, AnotherUsersLinkInAStickyFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link as another user";
    struct Case {
        Command command;
        std::string output;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"lexcrib x", LEXCRIB_BINARY, {"sample", "x"}, "sample.txt"},
         "sample.txt",
         fixtures::kBanner + kOpenStr + kWriteText +
             "STR Support: Permission denied when opening sample.txt\n",
         "",
         5},
        {{"lexcrib c", LEXCRIB_BINARY, {"sample", "c"}, "sample.str"},
         "sample.str",
         fixtures::kBanner + kOpenText + kWriteStr +
             "STR Support: Permission denied when opening sample.str\n",
         "",
         5},
        {{"lexcrib-po export", LEXCRIB_PO_BINARY, {"export", "sample"}, "sample.pot"},
         "sample.pot",
         "",
         "sample.pot: error: cannot write: Permission denied\n",
         2},
    };
    const fs::path precious = root_ / "elsewhere" / "precious";
    const Bytes old_bytes = fixtures::hex("50 52 45 43 49 4F 55 53");
    fs::create_directories(precious.parent_path());
    ASSERT_EQ(::chmod(work_.c_str(), 01777), 0);
    for (const Case& c : cases) {
        for (const uid_t owner : {fixtures::kUnprivilegedUser, uid_t{0}}) {
            SCOPED_TRACE(std::string(c.command.name) + ", link of user " + std::to_string(owner));
            fixtures::write_file(precious, old_bytes);
            fs::remove(work_ / c.output);
            fs::create_symlink(precious, work_ / c.output);
            ASSERT_EQ(::lchown((work_ / c.output).c_str(), owner, owner), 0);
            const auto before = contents();
            const Ending ending = run(c.command);
            ASSERT_TRUE(WIFEXITED(ending.wait_status));
            if (owner != 0) {
                EXPECT_EQ(WEXITSTATUS(ending.wait_status), c.status);
                EXPECT_EQ(ending.out, c.out);
                EXPECT_EQ(ending.err, c.err);
                EXPECT_EQ(read_bytes(precious), old_bytes);
            } else {
                EXPECT_EQ(WEXITSTATUS(ending.wait_status), 0) << ending.err;
                EXPECT_GT(read_bytes(precious).size(), 100u);
            }
            EXPECT_TRUE(contents() == before);
            fs::remove(work_ / c.output);
            fixtures::write_sample(work_);
        }
    }
}

}  // namespace

#endif  // __linux__
