// SPDX-License-Identifier: MIT
// Benchmarks of lexcrib's conversions and its entry codec. Every benchmark
// takes its size as its argument (entries of a table, or units of one entry)
// and reports the fitted growth (BigO) over the sizes, so that a step from
// linear to quadratic shows at a glance.
//
//   StrOpen          load an STR file (str_open, with its MBToUni.dat)
//   StrWrite/...     save a table as an STR file (str_write):
//                      plain      ordinary game texts with parameters
//                      missing    texts of characters the code page lacks
//                      big_page   the same texts, code page of 32,766 units
//   TextWrite        export a table as the text file (str_write_unicode)
//   TextOpen         import the text file (str_open_unicode)
//   EncodeEntry/...  one long escaped entry text -> entry bytes
//                    (str_data_encode_r, with a map of the text's own units)
//   AppendEntry/...  the same text appended to a container, as str_write
//                    encodes each entry (strmaker_add_unicode_entry);
//                      shown      its shown form in UTF-8, as lexcrib-po
//                                 import encodes each entry (add_shown_entry)
//   DecodeEntry      one long entry's bytes -> escaped entry text
//
// The files live in one temporary directory made on first use and removed at
// exit. Building the inputs is not timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "text/entrytext.h"
#include "fixtures.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "core/strfile.h"
#include "core/strmaker.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::param;
using fixtures::Piece;
using fixtures::text;

constexpr std::int32_t kFileId = 4207;

enum class Kind { plain, missing, big_page };

// One temporary directory per code page, removed at exit.
class Workspace {
public:
    Workspace() : root_(fs::temp_directory_path() / "lexcrib-bench") {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // The directory whose MBToUni.dat holds the code page of `kind`.
    fs::path dir(Kind kind) {
        fs::path path = root_ / (kind == Kind::big_page ? "big_page" : "latin");
        if (!fs::exists(path)) {
            fs::create_directories(path);
            fixtures::write_file(path / "MBToUni.dat", fixtures::code_page_file(code_page(kind)));
        }
        return path;
    }

    static std::u16string code_page(Kind kind) {
        if (kind != Kind::big_page) return fixtures::sample_code_page();
        // Latin-1 first, then CJK units up to the largest table a code page
        // file can hold.
        std::u16string table = fixtures::latin1_table();
        for (char16_t u = 0x4E00; table.size() < 32766; ++u) table.push_back(u);
        return table;
    }

private:
    fs::path root_;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// Game text number `i`: about 50 characters with one or two parameters, an
// escaped tab or line feed now and then, and a letter beyond Latin-1.
std::vector<Piece> game_text(std::int64_t i) {
    const std::u16string n = [&] {
        std::u16string s;
        for (char c : std::to_string(i)) s.push_back(static_cast<char16_t>(c));
        return s;
    }();
    switch (i % 4) {
        case 0: return {text(u"Welcome to Gravemoor, "), param(1), text(u"! Entry " + n)};
        case 1: return {text(u"You found "), param(1), text(u" gold coins in the crypt " + n)};
        case 2: return {text(u"The gate is sealed.\nFind the warden's key\t" + n)};
        default:
            return {param(1), text(u" hits "), param(2),
                    text(u" for 100% damage. \u0141ucznik " + n)};
    }
}

// The same length of text made only of characters no code page here holds
// (private-use units), with one parameter.
std::vector<Piece> missing_text(std::int64_t i) {
    std::u16string units;
    for (int k = 0; k < 48; ++k) units.push_back(static_cast<char16_t>(0xE000 + (i + k) % 512));
    return {text(units.substr(0, 24)), param(1), text(units.substr(24))};
}

std::vector<Piece> pieces_for(Kind kind, std::int64_t i) {
    return kind == Kind::plain ? game_text(i) : missing_text(i);
}

// A table of `count` entries in escaped entry text, built directly.
struct TableDeleter {
    void operator()(STR_File* table) const { str_close(table, 0); }
};
using Table = std::unique_ptr<STR_File, TableDeleter>;

Table make_table(Kind kind, std::int64_t count) {
    Table table(lexcrib::mem_new<STR_File>());
    str_clear(table.get());
    table->file_id = kFileId;
    str_set_alloc(table.get(), static_cast<std::uint32_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::u16string escaped = fixtures::escaped_entry_text(pieces_for(kind, i));
        char16_t* units = nullptr;
        lexcrib::resize_array(units, escaped.size() + 1);
        std::memcpy(units, escaped.c_str(), (escaped.size() + 1) * sizeof(char16_t));
        table->entries[table->entries_count++] = units;
    }
    return table;
}

// Inputs are built once per kind and size and kept for the whole run.
const STR_File* table_of(Kind kind, std::int64_t count) {
    static std::map<std::pair<Kind, std::int64_t>, Table> tables;
    Table& table = tables[{kind, count}];
    if (!table) table = make_table(kind, count);
    return table.get();
}

// An STR file of `count` plain entries, laid out as the tool writes it.
fs::path str_file_of(std::int64_t count) {
    fs::path path = workspace().dir(Kind::plain) / ("in" + std::to_string(count) + ".str");
    if (!fs::exists(path)) {
        const std::u16string page = Workspace::code_page(Kind::plain);
        std::vector<Bytes> entries;
        entries.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            entries.push_back(fixtures::entry_chunks(game_text(i), page));
        fixtures::write_file(path, fixtures::str_file(kFileId, entries));
    }
    return path;
}

// A text file of `count` plain entries, as the tool writes it.
fs::path text_file_of(std::int64_t count) {
    fs::path path = workspace().dir(Kind::plain) / ("in" + std::to_string(count) + ".txt");
    if (!fs::exists(path)) {
        std::vector<std::u16string> lines;
        lines.reserve(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            lines.push_back(fixtures::escaped_entry_text(game_text(i)));
        fixtures::write_file(path, fixtures::text_file(kFileId, lines));
    }
    return path;
}

void finish(benchmark::State& state, std::int64_t items, std::uintmax_t bytes_per_op) {
    state.SetItemsProcessed(state.iterations() * items);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_op));
    state.SetComplexityN(items);
}

// ---- Whole files -----------------------------------------------------------

void StrOpen(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const std::string path = str_file_of(count).string();
    for (auto _ : state) {
        STR_File* table = str_open(path.c_str(), 0);
        if (table == nullptr) state.SkipWithError("str_open failed");
        benchmark::DoNotOptimize(table);
        str_close(table, 0);
    }
    finish(state, count, fs::file_size(path));
}

void StrWrite(benchmark::State& state, Kind kind) {
    const std::int64_t count = state.range(0);
    const STR_File* table = table_of(kind, count);
    const std::string path = (workspace().dir(kind) / "out.str").string();
    for (auto _ : state) {
        if (str_write(table, path.c_str(), 0) != 0) state.SkipWithError("str_write failed");
    }
    finish(state, count, fs::file_size(path));
}

void TextWrite(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const STR_File* table = table_of(Kind::plain, count);
    const std::string path = (workspace().dir(Kind::plain) / "out.txt").string();
    for (auto _ : state) {
        if (str_write_unicode(table, path.c_str(), 0) != 0)
            state.SkipWithError("str_write_unicode failed");
    }
    finish(state, count, fs::file_size(path));
}

void TextOpen(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const std::string path = text_file_of(count).string();
    for (auto _ : state) {
        STR_File* table = str_open_unicode(path.c_str(), 0);
        if (table == nullptr) state.SkipWithError("str_open_unicode failed");
        benchmark::DoNotOptimize(table);
        str_close(table, 0);
    }
    finish(state, count, fs::file_size(path));
}

// ---- Single long entries ---------------------------------------------------

// An escaped entry text of exactly `units` units: game texts one after
// another, cut to length (a cut escape or parameter is still valid input).
std::u16string long_text(std::int64_t units) {
    std::u16string out;
    for (std::int64_t i = 0; static_cast<std::int64_t>(out.size()) < units; ++i)
        out += fixtures::escaped_entry_text(game_text(i));
    out.resize(static_cast<std::size_t>(units));
    return out;
}

void EncodeEntry(benchmark::State& state, Kind kind) {
    const std::int64_t units = state.range(0);
    const std::u16string page = Workspace::code_page(kind);
    const std::u16string entry = long_text(units);
    std::int32_t encoded_len = 0;
    for (auto _ : state) {
        std::uint8_t* bytes = nullptr;
        if (str_data_encode_r(&bytes, &encoded_len, page.data(),
                              static_cast<std::int32_t>(page.size()), entry.data(),
                              static_cast<std::int32_t>(entry.size())) != 0)
            state.SkipWithError("str_data_encode_r failed");
        benchmark::DoNotOptimize(bytes);
        lexcrib::mem_free(bytes);
    }
    finish(state, units, static_cast<std::uintmax_t>(encoded_len));
}

// The container is emptied by hand before each append, so that every
// iteration encodes into the same, already touched, data block.
enum class Form { escaped, shown };
void AppendEntry(benchmark::State& state, Kind kind, Form form) {
    const std::int64_t units = state.range(0);
    const std::u16string entry = long_text(units);
    std::string shown;  // the same text as lexcrib-po holds it
    (void)lexcrib::append_shown_utf8(shown, entry);
    auto* maker = lexcrib::mem_new<STR_Maker>();
    const std::string page = (workspace().dir(kind) / "MBToUni.dat").string();
    const lexcrib::FileHolder file = lexcrib::open_file(page.c_str(), "rb");
    if (maker == nullptr || !file || str_mb2uni_fread(maker, file.get(), 0) != 0) {
        state.SkipWithError("cannot load the code page");
        if (maker != nullptr) strmaker_free(maker);
        return;
    }
    for (auto _ : state) {
        maker->offs_count = 0;
        maker->data_len = 0;
        const std::int16_t status = form == Form::escaped
                                        ? strmaker_add_unicode_entry(maker, entry.c_str(), 0)
                                        : lexcrib::add_shown_entry(maker, shown);
        if (status != 0) state.SkipWithError("appending the entry failed");
    }
    finish(state, units, maker->data_len);
    strmaker_free(maker);
}

void DecodeEntry(benchmark::State& state) {
    const std::int64_t units = state.range(0);
    const std::u16string page = Workspace::code_page(Kind::plain);
    const std::u16string entry = long_text(units);
    std::uint8_t* encoded = nullptr;
    std::int32_t encoded_len = 0;
    str_data_encode_r(&encoded, &encoded_len, page.data(), static_cast<std::int32_t>(page.size()),
                      entry.data(), static_cast<std::int32_t>(entry.size()));
    // Zero fill to a multiple of 4, as the container stores it.
    Bytes stored(encoded, encoded + encoded_len);
    lexcrib::mem_free(encoded);
    stored.resize((stored.size() + 3) / 4 * 4, 0);
    for (auto _ : state) {
        char16_t* text = nullptr;
        std::int32_t text_len = 0;
        if (str_data_decode(&text, &text_len, page.data(), static_cast<std::int32_t>(page.size()),
                            stored.data(), static_cast<std::int32_t>(stored.size())) != 0)
            state.SkipWithError("str_data_decode failed");
        benchmark::DoNotOptimize(text);
        lexcrib::mem_free(text);
    }
    finish(state, units, stored.size());
}

void table_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
    b->Unit(benchmark::kMillisecond)->MinTime(0.2)->Complexity(benchmark::oN);
}

void entry_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1'000)->Arg(10'000)->Arg(100'000);
    b->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
}

}  // namespace

BENCHMARK(StrOpen)->Apply(table_sizes);
BENCHMARK_CAPTURE(StrWrite, plain, Kind::plain)->Apply(table_sizes);
BENCHMARK_CAPTURE(StrWrite, missing, Kind::missing)->Apply(table_sizes);
BENCHMARK_CAPTURE(StrWrite, big_page, Kind::big_page)->Apply(table_sizes);
BENCHMARK(TextWrite)->Apply(table_sizes);
BENCHMARK(TextOpen)->Apply(table_sizes);
BENCHMARK_CAPTURE(EncodeEntry, plain, Kind::plain)->Apply(entry_sizes);
BENCHMARK_CAPTURE(EncodeEntry, big_page, Kind::big_page)->Apply(entry_sizes);
BENCHMARK_CAPTURE(AppendEntry, plain, Kind::plain, Form::escaped)->Apply(entry_sizes);
BENCHMARK_CAPTURE(AppendEntry, big_page, Kind::big_page, Form::escaped)->Apply(entry_sizes);
BENCHMARK_CAPTURE(AppendEntry, shown, Kind::plain, Form::shown)->Apply(entry_sizes);
BENCHMARK(DecodeEntry)->Apply(entry_sizes);
