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
//                      shown_cjk  the same with the letters beyond ASCII
//                                 moved into the CJK block (three bytes
//                                 each), against a code page of Latin-1
//                                 and those letters
//   DecodeEntry      one long entry's bytes -> escaped entry text
//   Utf8Check/...    the UTF-8 check of a PO file's bytes (first_invalid_utf8)
//                    on one long text:
//                      european   the game texts: ASCII and two-byte letters
//                      cjk        the same with every letter beyond ASCII
//                                 moved into the CJK block: three bytes each
//
// The tables are those of bench/dataset.h, the ones the timing scripts run
// the programs on: game texts of 0 to 400 characters in five languages, and
// for "missing" texts of the same shape whose letters no code page holds. A
// long entry is such texts one after another. The files live in one
// temporary directory made on first use and removed at exit. Building the
// inputs is not timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "core/strfile.h"
#include "core/strmaker.h"
#include "dataset.h"
#include "text/entrytext.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

constexpr std::uint64_t kSeed = 1;
// The CJK letters of long_cjk_text, from U+4E00 on.
constexpr std::size_t kCjkLetters = 512;

enum class Kind { plain, missing, big_page, cjk };

// The letters of the texts of `kind`: big_page times the missing texts
// against the largest code page. (cjk is only a code page: Latin-1 and the
// 512 CJK units that long_cjk_text's letters are.)
dataset::Letters letters_of(Kind kind) {
    return kind == Kind::plain ? dataset::Letters::game : dataset::Letters::missing;
}

// One temporary directory per code page, inside one of this process's own
// (so that runs side by side keep apart), removed at exit.
class Workspace {
public:
    // The directory whose MBToUni.dat holds the code page of `kind`.
    fs::path dir(Kind kind) {
        const char* name = kind == Kind::big_page ? "big_page" : kind == Kind::cjk ? "cjk" : "latin";
        fs::path path = root_ / name;
        if (!fs::exists(path)) {
            fs::create_directories(path);
            fixtures::write_file(path / "MBToUni.dat", fixtures::code_page_file(code_page(kind)));
        }
        return path;
    }

    static std::u16string code_page(Kind kind) {
        if (kind == Kind::plain || kind == Kind::missing) return fixtures::game_code_page();
        // Latin-1 first, then CJK units: up to the largest table a code page
        // file can hold, or the 512 of long_cjk_text.
        const std::size_t size = kind == Kind::big_page ? 32766 : 256 + kCjkLetters;
        std::u16string table = fixtures::latin1_table();
        for (char16_t u = 0x4E00; table.size() < size; ++u) table.push_back(u);
        return table;
    }

private:
    fixtures::TempDir root_;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

struct TableDeleter {
    void operator()(STR_File* table) const { str_close(table, 0); }
};
using Table = std::unique_ptr<STR_File, TableDeleter>;

// A copy of `text` with its terminating 0, from the tool's allocator.
char16_t* owned_copy(const std::u16string& text) {
    char16_t* units = nullptr;
    lexcrib::resize_array(units, text.size() + 1);
    std::memcpy(units, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return units;
}

// The table of `count` entries of `kind` in escaped entry text, built
// directly, an absent entry as the empty text loading gives it.
Table make_table(Kind kind, std::int64_t count) {
    Table table(lexcrib::mem_new<STR_File>());
    str_clear(table.get());
    table->file_id = dataset::kFileId;
    str_set_alloc(table.get(), static_cast<std::uint32_t>(count));
    const auto add = [&](std::uint64_t, const fixtures::GameEntry& entry) {
        table->entries[table->entries_count++] = owned_copy(dataset::escaped(entry));
    };
    dataset::for_each_entry(static_cast<std::uint64_t>(count), kSeed, letters_of(kind), add);
    return table;
}

// Inputs are built once per kind and size and kept for the whole run.
const STR_File* table_of(Kind kind, std::int64_t count) {
    static std::map<std::pair<Kind, std::int64_t>, Table> tables;
    Table& table = tables[{kind, count}];
    if (!table) table = make_table(kind, count);
    return table.get();
}

// The STR file of `count` plain entries, as make_dataset writes it.
fs::path str_file_of(std::int64_t count) {
    fs::path path = workspace().dir(Kind::plain) / ("in" + std::to_string(count) + ".str");
    if (!fs::exists(path)) {
        fixtures::write_file(
            path, dataset::str_file(static_cast<std::uint32_t>(count), kSeed,
                                    dataset::Letters::game, Workspace::code_page(Kind::plain)));
    }
    return path;
}

// The text file of the same table, as the tool exports it.
fs::path text_file_of(std::int64_t count) {
    fs::path path = workspace().dir(Kind::plain) / ("in" + std::to_string(count) + ".txt");
    if (!fs::exists(path))
        str_write_unicode(table_of(Kind::plain, count), path.string().c_str(), 0);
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

// An escaped entry text of exactly `units` units: the texts of the plain
// table one after another, cut to length (a cut escape or parameter is still
// valid input).
std::u16string long_text(std::int64_t units) {
    std::u16string out;
    fixtures::GameTexts texts(kSeed);
    while (static_cast<std::int64_t>(out.size()) < units)
        out += fixtures::escaped_entry_text(texts.text());
    out.resize(static_cast<std::size_t>(units));
    return out;
}

// The same with every letter beyond ASCII moved into the CJK block, each
// three bytes of UTF-8, every one of them in the cjk code page.
std::u16string long_cjk_text(std::int64_t units) {
    std::u16string out = long_text(units);
    for (char16_t& unit : out)
        if (unit >= 0x80) unit = static_cast<char16_t>(0x4E00 + unit % kCjkLetters);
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
enum class Form { escaped, shown, shown_cjk };
void AppendEntry(benchmark::State& state, Kind kind, Form form) {
    const std::int64_t units = state.range(0);
    const std::u16string entry = form == Form::shown_cjk ? long_cjk_text(units) : long_text(units);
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

enum class Script { european, cjk };
void Utf8Check(benchmark::State& state, Script script) {
    const std::int64_t units = state.range(0);
    const std::u16string text = script == Script::cjk ? long_cjk_text(units) : long_text(units);
    std::string bytes;
    (void)lexcrib::append_utf8(bytes, text);
    for (auto _ : state) benchmark::DoNotOptimize(lexcrib::first_invalid_utf8(bytes));
    finish(state, units, bytes.size());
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
BENCHMARK_CAPTURE(AppendEntry, shown_cjk, Kind::cjk, Form::shown_cjk)->Apply(entry_sizes);
BENCHMARK(DecodeEntry)->Apply(entry_sizes);
BENCHMARK_CAPTURE(Utf8Check, european, Script::european)->Apply(entry_sizes);
BENCHMARK_CAPTURE(Utf8Check, cjk, Script::cjk)->Apply(entry_sizes);
