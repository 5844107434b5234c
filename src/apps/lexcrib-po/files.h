// SPDX-License-Identifier: MIT
// files: how lexcrib-po reads and writes whole files.
//
// Reading hands a file over a block at a time; writing replaces the target
// whole or not at all (lexcrib::AtomicOutput), so that a failed run leaves
// it as it was. A file that cannot be opened, read or written is reported
// with the system's reason through file_trouble (report.h), which ends the
// run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "apps/lexcrib-po/report.h"
#include "platform/atomic_output.h"

namespace lexcrib::po_app {

// Hands the whole file to `take` a block at a time, so that a large file is
// never held whole.
void read_in_blocks(Report& report, const std::string& path,
                    const std::function<void(std::string_view)>& take);

// `utf8`, a path as the tool takes it, as the system's file functions take
// it (not through the ANSI code page on Windows).
std::filesystem::path system_path(const std::string& utf8);
// The time the file `path` was last written, in seconds since 1970 (UTC);
// a failure is reported through file_trouble.
std::int64_t modification_time(Report& report, const std::string& path);

// Writes a file whose contents are made whole first: `fill` writes all of
// them into a temporary file beside the target, which replaces the target
// only when `fill` returned true and all of it was written.
void write_output(Report& report, const std::string& path,
                  const std::function<bool(std::FILE*)>& fill);

// An output written a block at a time as it is made, for a file too large to
// hold whole first. The file opens when the first block comes; a failure to
// open or write is kept, and the rest is dropped, until `commit` reports it,
// so that errors in the input found after that still come first (and a run
// with errors in its input never writes its output). Destroyed without a
// commit, it leaves the target as it was. Standard output (the path "-")
// is not a file that can be replaced: what goes there is held until the
// commit, so that it, too, gets all of the output or none.
class StreamedOutput {
public:
    explicit StreamedOutput(std::string path) : path_(std::move(path)) {}

    void write(std::string_view bytes);
    // Writes `rest` and replaces the target; a failure of any step is
    // reported as write_output reports it.
    void commit(Report& report, std::string_view rest);

private:
    void fail();

    bool to_stdout() const;

    std::string path_;
    AtomicOutput output_;
    bool failed_ = false;
    std::string error_;
    std::string held_;  // for standard output
};

// Whether `path` can be opened for reading.
bool exists(const std::string& path);

}  // namespace lexcrib::po_app
