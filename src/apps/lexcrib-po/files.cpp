// SPDX-License-Identifier: MIT
// Reading and writing the files of lexcrib-po.
#include "apps/lexcrib-po/files.h"

#include <vector>

#include "platform/files.h"

namespace lexcrib::po_app {

namespace {

[[noreturn]] void write_trouble(Report& report, const std::string& path, const std::string& reason) {
    file_trouble(report, path, "cannot write: " + reason);
}

}  // namespace

void read_in_blocks(Report& report, const std::string& path,
                    const std::function<void(std::string_view)>& take) {
    FileHolder file = open_file(path.c_str(), "rb");
    if (!file) file_trouble(report, path, std::string("cannot open: ") + errno_text());
    std::vector<char> buffer(std::size_t{1} << 16);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0;)
        take(std::string_view(buffer.data(), got));
    if (std::ferror(file.get()) != 0)
        file_trouble(report, path, std::string("cannot read: ") + errno_text());
}

void write_output(Report& report, const std::string& path,
                  const std::function<bool(std::FILE*)>& fill) {
    AtomicOutput output;
    if (!output.open(path.c_str())) write_trouble(report, path, errno_text());
    const bool filled = fill(output.stream());
    if (!filled || !output.commit()) write_trouble(report, path, errno_text());
}

void StreamedOutput::write(std::string_view bytes) {
    if (failed_ || bytes.empty()) return;
    if (output_.stream() == nullptr && !output_.open(path_.c_str())) {
        fail();
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), output_.stream()) != bytes.size()) fail();
}

void StreamedOutput::commit(Report& report, std::string_view rest) {
    write(rest);
    if (!failed_ && output_.stream() == nullptr && !output_.open(path_.c_str())) fail();
    if (!failed_ && !output_.commit()) fail();
    if (failed_) write_trouble(report, path_, error_);
}

void StreamedOutput::fail() {
    failed_ = true;
    error_ = errno_text();
    output_ = AtomicOutput{};  // removes the temporary file
}

bool exists(const std::string& path) { return static_cast<bool>(open_file(path.c_str(), "rb")); }

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace lexcrib::po_app
