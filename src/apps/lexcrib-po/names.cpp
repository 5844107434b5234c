// SPDX-License-Identifier: MIT
// The names of the files a run of lexcrib-po reads and writes.
#include "apps/lexcrib-po/names.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "apps/lexcrib-po/files.h"
#include "core/strfile.h"

namespace lexcrib::po_app {

namespace fs = std::filesystem;

namespace {

// `path` made absolute, with its links resolved as far as it exists and
// its "." and ".." steps taken.
fs::path normal_form(const fs::path& path) {
    // The error_code overloads report failure in `error` instead of throwing, so a path that
    // cannot be resolved still gets a form to compare: absolute if possible, else as given, tidied
    // by its text alone.
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (!error) return canonical;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

bool same_file(const std::string& a, const std::string& b) {
    const fs::path pa = system_path(a);
    const fs::path pb = system_path(b);
    std::error_code error;
    // Asked before the paths are compared, since two hard links to one file have different normal
    // forms. When the question fails, the paths decide.
    if (fs::exists(pa, error) && fs::exists(pb, error)) {
        const bool same = fs::equivalent(pa, pb, error);
        if (!error) return same;
    }
    return normal_form(pa) == normal_form(pb);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only `name` is lowered, so `extension` must be given in lower case.
bool has_extension(std::string_view name, std::string_view extension) {
    // A name that is nothing but the extension has no base and does not count; this also keeps the
    // subtraction below from wrapping.
    if (name.size() <= extension.size()) return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (lower_ascii(tail[i]) != extension[i]) return false;
    return true;
}

TableName str_name(const std::string& name) {
    // "data/Texts.STR" keeps its spelling as the file and gives the base "data/Texts"; 4 is the
    // length of ".str".
    if (has_extension(name, ".str")) return {name, name.substr(0, name.size() - 4)};
    return {name + ".str", name};
}

std::string translation_file(Report& report, const std::string& name) {
    if (has_extension(name, ".str") || has_extension(name, ".txt")) return name;
    const bool has_str = exists(name + ".str");
    const bool has_txt = exists(name + ".txt");
    if (has_str && has_txt)
        file_trouble(report, name, "both " + name + ".str and " + name + ".txt exist; name one with its extension");
    return has_str ? name + ".str" : name + ".txt";
}

std::string code_page_beside(const std::string& str_path) {
    const MemHolder<char> name = code_page_path(str_path.c_str());
    // Checked first because a std::string cannot be made from a null pointer.
    if (!name) throw std::bad_alloc();
    return name.get();
}

void refuse_output_over_inputs(Report& report, const std::string& output, const std::vector<RunInput>& inputs) {
    // Only the exact name "-" is exempt; "./-" is compared like other paths.
    if (output == kStdoutName) return;
    for (const RunInput& input : inputs) {
        if (!same_file(output, input.path)) continue;
        file_trouble(report, output,
                     std::string("the output would replace ") + input.role + " " + input.path +
                         ", which this run reads; name another output");
    }
}

}  // namespace lexcrib::po_app
