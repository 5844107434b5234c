// SPDX-License-Identifier: MIT
// Replays saved inputs through a fuzz target without libFuzzer: every file
// named on the command line, and every file inside a directory named there
// (in name order), goes once through LLVMFuzzerTestOneInput. A crash or a
// broken property aborts the run; no input at all is a failure too, so that a
// missing corpus does not pass unnoticed. Progress goes to standard error,
// since the targets silence standard output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs(int argc, char** argv) {
    std::vector<std::filesystem::path> found;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (!std::filesystem::is_directory(arg)) {
            found.push_back(arg);
            continue;
        }
        std::vector<std::filesystem::path> in_dir;
        for (const auto& item : std::filesystem::directory_iterator(arg))
            if (item.is_regular_file()) in_dir.push_back(item.path());
        std::sort(in_dir.begin(), in_dir.end());
        found.insert(found.end(), in_dir.begin(), in_dir.end());
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::filesystem::path> files = inputs(argc, argv);
    if (files.empty()) {
        (void)std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            (void)std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
            return 1;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        (void)std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.string().c_str(),
                           bytes.size());
        // A copy of exactly the input's size, so reads past its end show up
        // under AddressSanitizer as they would under libFuzzer (the vector
        // read from the file may hold spare capacity past its end).
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const std::vector<std::uint8_t> exact(bytes);
        LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    }
    (void)std::fprintf(stderr, "%zu inputs replayed\n", files.size());
    return 0;
}
