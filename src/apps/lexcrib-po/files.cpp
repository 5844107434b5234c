// SPDX-License-Identifier: MIT
// Reading and writing the files of lexcrib-po.
#include "apps/lexcrib-po/files.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "apps/lexcrib-po/names.h"
#include "platform/files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace lexcrib::po_app {

namespace {

// May be marked noreturn only because file_trouble ends the run, so callers here need no return
// after it.
[[noreturn]] void write_trouble(Report& report, const std::string& path, const std::string& reason) {
    file_trouble(report, path, "cannot write: " + reason);
}

}  // namespace

// Copied into char8_t units, which std::filesystem::path always decodes as UTF-8; plain char would
// be read in the system's own narrow encoding.
std::filesystem::path system_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::int64_t modification_time(Report& report, const std::string& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(system_path(path), error);
    if (error) file_trouble(report, path, "cannot read the time it was written: " + error.message());
    // The file clock's epoch is up to the library, so the time goes to the system clock before it
    // is counted. Flooring rounds to the earlier second even before 1970: -0.5 s gives -1, not 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    return seconds.time_since_epoch().count();
}

void read_in_blocks(Report& report, const std::string& path,
                    const std::function<void(std::string_view)>& take) {
    FileHolder file = open_file(path.c_str(), "rb");
    if (!file) file_trouble(report, path, std::string("cannot open: ") + errno_text());
    std::vector<char> buffer(std::size_t{1} << 16);
    // A file of 150000 bytes comes as blocks of 65536, 65536 and 18928; an empty file never calls
    // `take`. Each view holds only during its call, since the next read overwrites the buffer.
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0;)
        take(std::string_view(buffer.data(), got));
    // fread returns 0 at the end and on an error alike; only ferror tells them apart. By then
    // `take` may already have had earlier blocks.
    if (std::ferror(file.get()) != 0)
        file_trouble(report, path, std::string("cannot read: ") + errno_text());
}

void write_output(Report& report, const std::string& path,
                  const std::function<bool(std::FILE*)>& fill) {
    AtomicOutput output;
    if (!output.open(path.c_str())) write_trouble(report, path, errno_text());
    const bool filled = fill(output.stream());
    // When `fill` returns false, commit is not called, so the target is not replaced.
    if (!filled || !output.commit()) write_trouble(report, path, errno_text());
}

bool StreamedOutput::to_stdout() const { return path_ == kStdoutName; }

void StreamedOutput::write(std::string_view bytes) {
    if (failed_ || bytes.empty()) return;
    if (to_stdout()) {
        held_.append(bytes);
        return;
    }
    // A null stream means that no block has come yet.
    if (output_.stream() == nullptr && !output_.open(path_.c_str())) {
        fail();
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), output_.stream()) != bytes.size()) fail();
}

void StreamedOutput::commit(Report& report, std::string_view rest) {
    write(rest);
    if (to_stdout()) {
#if defined(_WIN32)
        (void)_setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, LF not made CR LF
#endif
        if (std::fwrite(held_.data(), 1, held_.size(), stdout) != held_.size() || std::fflush(stdout) != 0)
            write_trouble(report, "standard output", errno_text());
        return;
    }
    // Still unopened when every block was empty: opening it here lets an empty output replace the
    // target too.
    if (!failed_ && output_.stream() == nullptr && !output_.open(path_.c_str())) fail();
    if (!failed_ && !output_.commit()) fail();
    if (failed_) write_trouble(report, path_, error_);
}

void StreamedOutput::fail() {
    failed_ = true;
    // Taken before output_ is reset, because the cleanup may change errno.
    error_ = errno_text();
    output_ = AtomicOutput{};  // removes the temporary file
}

bool exists(const std::string& path) { return static_cast<bool>(open_file(path.c_str(), "rb")); }

}  // namespace lexcrib::po_app
