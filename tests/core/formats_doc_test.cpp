// SPDX-License-Identifier: MIT
// The worked examples of docs/formats.md, read from the document and checked
// against the code, so that the page and the program cannot drift apart.
//
// An example is a fenced block whose info string is "example <kind>". Its
// lines are "key: value"; a line without a key continues the value before it
// (hex bytes may run over several lines). Keys:
//   code page   "latin1", optionally followed by ", <index>=U+<hex>" pairs:
//               indices 0 to 255 hold U+0000 to U+00FF, the given indices
//               their units, the indices between them "_"
//   file_id     a decimal number
//   entry       one per entry, in order: escaped entry text (UTF-8 here),
//               or "(absent)"
//   str, bytes, written, file   hex bytes; "FF*128" is 128 bytes FF
//   units       U+<hex> words
//   <number>    (kind code-indices) the bytes of that code index
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "platform/memory.h"
#include "core/strfile.h"
#include "core/strmaker.h"

namespace {

using fixtures::Bytes;
using fixtures::to_hex;

struct Example {
    std::string kind;
    int line = 0;  // where its fence opens, for failure messages
    std::vector<std::pair<std::string, std::string>> fields;

    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : fields) {
            if (k == key) out.push_back(v);
        }
        return out;
    }
    bool has(const std::string& key) const { return !all(key).empty(); }
    std::string one(const std::string& key) const {
        const std::vector<std::string> values = all(key);
        EXPECT_EQ(values.size(), 1u) << "key \"" << key << "\" in the example at line " << line;
        return values.empty() ? std::string() : values.front();
    }
};

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_hex_line(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEFabcdef *") == std::string::npos;
}

std::vector<Example> examples_in(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<Example> out;
    std::string line;
    bool inside = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inside) {
            if (line.starts_with("```example ")) {
                out.push_back(Example{trimmed(line.substr(11)), number, {}});
                inside = true;
            }
            continue;
        }
        if (line.starts_with("```")) {
            inside = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && !is_hex_line(trimmed(line))) {
            std::string value = line.substr(colon + 1);
            if (value.starts_with(" ")) value.erase(0, 1);  // keep other spaces: they may be text
            out.back().fields.emplace_back(trimmed(line.substr(0, colon)), value);
        } else if (!out.back().fields.empty()) {
            std::string& value = out.back().fields.back().second;
            value += ' ';
            value += trimmed(line);
        }
    }
    EXPECT_FALSE(inside) << path << " ends inside an example";
    return out;
}

// "42 46 FF*3" -> 42 46 FF FF FF.
Bytes hex_bytes(const std::string& text) {
    Bytes out;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        std::size_t repeat = 1;
        const std::size_t star = word.find('*');
        if (star != std::string::npos) {
            repeat = std::stoul(word.substr(star + 1));
            word.resize(star);
        }
        const auto byte = static_cast<std::uint8_t>(std::stoul(word, nullptr, 16));
        out.insert(out.end(), repeat, byte);
    }
    return out;
}

// UTF-8 text (the document's) as UTF-16 units; the examples stay in the BMP.
std::u16string units_of(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : 2;
        std::uint32_t code = more == 0 ? lead : more == 1 ? lead & 0x1Fu : lead & 0x0Fu;
        for (std::size_t k = 1; k <= more && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        out.push_back(static_cast<char16_t>(code));
        i += more + 1;
    }
    return out;
}

// "U+0041 U+00E9" -> the units.
std::u16string unit_list(const std::string& text) {
    std::u16string out;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        EXPECT_TRUE(word.starts_with("U+")) << word;
        out.push_back(static_cast<char16_t>(std::stoul(word.substr(2), nullptr, 16)));
    }
    return out;
}

std::u16string code_page(const std::string& text) {
    std::istringstream parts(text);
    std::string part;
    std::getline(parts, part, ',');
    EXPECT_EQ(trimmed(part), "latin1");
    std::u16string table = fixtures::latin1_table();
    while (std::getline(parts, part, ',')) {
        const std::string pair = trimmed(part);
        const std::size_t equals = pair.find('=');
        const std::size_t index = std::stoul(pair.substr(0, equals));
        if (table.size() <= index) table.resize(index + 1, u'_');
        table[index] = unit_list(pair.substr(equals + 1)).at(0);
    }
    return table;
}

// The entries of an example, each with whether it is absent.
struct Entries {
    std::vector<std::u16string> texts;
    std::vector<bool> absent;
};

Entries entries_of(const Example& example) {
    Entries out;
    for (const std::string& value : example.all("entry")) {
        out.absent.push_back(trimmed(value) == "(absent)");
        out.texts.push_back(out.absent.back() ? u"" : units_of(value));
    }
    return out;
}

// A table that borrows `entries`' strings; absent entries are null.
struct TableView {
    explicit TableView(std::int32_t file_id, Entries& entries) {
        for (std::size_t i = 0; i < entries.texts.size(); ++i) {
            slots.push_back(entries.absent[i] ? nullptr : entries.texts[i].data());
        }
        table.file_id = file_id;
        table.entries_alloc = table.entries_count = static_cast<std::uint32_t>(slots.size());
        table.entries = slots.empty() ? nullptr : slots.data();
    }
    std::vector<char16_t*> slots;
    STR_File table{};
};

struct TableClose {
    void operator()(STR_File* table) const { str_close(table, 0); }
};
using Table = std::unique_ptr<STR_File, TableClose>;

std::vector<std::u16string> texts_of(const STR_File& table) {
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < table.entries_count; ++i) {
        out.emplace_back(table.entries[i] == nullptr ? u"" : table.entries[i]);
    }
    return out;
}

std::string hex_of(const std::u16string& units) {
    std::ostringstream out;
    for (char16_t unit : units) out << std::hex << static_cast<unsigned>(unit) << ' ';
    return out.str();
}

std::vector<std::string> hex_of(const std::vector<std::u16string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::u16string& text : texts) out.push_back(hex_of(text));
    return out;
}

// Encoded entry bytes as an STR file holds them: the encoder ends with the end
// chunk right after the last payload, and the container fills with zero bytes
// up to the next multiple of 4.
Bytes as_stored(const std::uint8_t* bytes, std::int32_t length) {
    Bytes out(bytes, bytes + length);
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

// Runs `action` with nothing printed expected.
void silently(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

void check_str(const Example& example) {
    const fixtures::TempDir dir;
    fixtures::write_file(dir / "MBToUni.dat",
                         fixtures::code_page_file(code_page(example.one("code page"))));
    const Bytes str = hex_bytes(example.one("str"));
    const std::int32_t file_id = std::stoi(example.one("file_id"));
    Entries entries = entries_of(example);

    fixtures::write_file(dir / "in.str", str);
    Table read;
    silently([&] { read.reset(str_open(fixtures::utf8(dir / "in.str").c_str(), 1)); });
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->file_id, file_id);
    EXPECT_EQ(hex_of(texts_of(*read)), hex_of(entries.texts));

    if (example.has("written")) {
        TableView view(file_id, entries);
        silently([&] {
            EXPECT_EQ(str_write(&view.table, fixtures::utf8(dir / "out.str").c_str(), 1), 0);
        });
        const std::string written = example.one("written");
        const Bytes expected = trimmed(written) == "the same" ? str : hex_bytes(written);
        EXPECT_EQ(to_hex(fixtures::read_file(dir / "out.str")), to_hex(expected));
    }
}

void check_entry(const Example& example) {
    const std::u16string table = code_page(example.one("code page"));
    const auto table_len = static_cast<std::int32_t>(table.size());
    const Bytes bytes = hex_bytes(example.one("bytes"));
    const std::u16string text = units_of(example.one("text"));

    char16_t* decoded = nullptr;
    std::int32_t decoded_len = 0;
    silently([&] {
        EXPECT_EQ(str_data_decode(&decoded, &decoded_len, table.data(), table_len, bytes.data(),
                                  static_cast<std::int32_t>(bytes.size())),
                  0);
    });
    const lexcrib::MemHolder<char16_t> held_text(decoded);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(hex_of(std::u16string(decoded, static_cast<std::size_t>(decoded_len))),
              hex_of(text));

    std::uint8_t* encoded = nullptr;
    std::int32_t encoded_len = 0;
    silently([&] {
        EXPECT_EQ(str_data_encode_r(&encoded, &encoded_len, table.data(), table_len, text.c_str(),
                                    static_cast<std::int32_t>(text.size())),
                  0);
    });
    const lexcrib::MemHolder<std::uint8_t> held_bytes(encoded);
    ASSERT_NE(encoded, nullptr);
    const std::string written = example.one("written");
    const Bytes expected = trimmed(written) == "the same" ? bytes : hex_bytes(written);
    EXPECT_EQ(to_hex(as_stored(encoded, encoded_len)), to_hex(expected));
}

// Every index as the encoder writes it and the decoder reads it, through a
// code page in which each index holds a unit of its own.
void check_code_indices(const Example& example) {
    std::u16string table(32766, u'\0');
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char16_t>(0x4000 + i);
    const auto table_len = static_cast<std::int32_t>(table.size());
    ASSERT_FALSE(example.fields.empty());
    for (const auto& [key, value] : example.fields) {
        SCOPED_TRACE("index " + key);
        const std::size_t index = std::stoul(key);
        const Bytes payload = hex_bytes(value);
        const std::u16string character(1, table.at(index));

        std::uint8_t* encoded = nullptr;
        std::int32_t encoded_len = 0;
        silently([&] {
            EXPECT_EQ(str_data_encode_r(&encoded, &encoded_len, table.data(), table_len,
                                        character.c_str(), 1),
                      0);
        });
        const lexcrib::MemHolder<std::uint8_t> held(encoded);
        ASSERT_NE(encoded, nullptr);
        // A text chunk holding the payload, its padding, then the end chunk.
        Bytes expected;
        fixtures::put_le32(expected, 0x01u | static_cast<std::uint32_t>(payload.size()) << 8);
        for (std::uint8_t byte : payload) expected.push_back(byte);
        while (expected.size() % 4 != 0) expected.push_back(0);
        fixtures::put_le32(expected, 0);
        EXPECT_EQ(to_hex(as_stored(encoded, encoded_len)), to_hex(expected));

        std::u16string decoded(2 * payload.size() + 1, u'\0');
        EXPECT_EQ(str_data_strchunk_decode(decoded.data(), table.data(), table_len, payload.data(),
                                           static_cast<std::int32_t>(payload.size())),
                  1);
        EXPECT_EQ(decoded[0], character[0]);
    }
}

void check_code_page(const Example& example) {
    const fixtures::ScratchStream stream(hex_bytes(example.one("file")));
    ASSERT_NE(stream.get(), nullptr);
    auto* maker = lexcrib::mem_new<STR_Maker>();
    ASSERT_NE(maker, nullptr);
    strmaker_clear(maker);
    silently([&] { EXPECT_EQ(str_mb2uni_fread(maker, stream.get(), 1), 0); });
    const std::u16string expected = unit_list(example.one("units"));
    ASSERT_GE(maker->mb2uni_len, 0);
    EXPECT_EQ(hex_of(std::u16string(maker->mb2uni, static_cast<std::size_t>(maker->mb2uni_len))),
              hex_of(expected));
    strmaker_free(maker);
}

// The text file a table exports to, and what importing it gives: the same
// identifier and entries (an absent one as an empty one), and one empty
// entry more, from the text after the final line break.
void check_text_file(const Example& example) {
    const fixtures::TempDir dir;
    const Bytes file = hex_bytes(example.one("file"));
    const std::int32_t file_id = std::stoi(example.one("file_id"));
    Entries entries = entries_of(example);
    TableView view(file_id, entries);
    silently([&] {
        EXPECT_EQ(str_write_unicode(&view.table, fixtures::utf8(dir / "out.txt").c_str(), 1), 0);
    });
    EXPECT_EQ(to_hex(fixtures::read_file(dir / "out.txt")), to_hex(file));

    fixtures::write_file(dir / "in.txt", file);
    Table read;
    silently([&] { read.reset(str_open_unicode(fixtures::utf8(dir / "in.txt").c_str(), 1)); });
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->file_id, file_id);
    std::vector<std::u16string> expected = entries.texts;
    expected.emplace_back();
    EXPECT_EQ(hex_of(texts_of(*read)), hex_of(expected));
}

const std::map<std::string, void (*)(const Example&)> kCheckers = {
    {"str", check_str},
    {"entry", check_entry},
    {"code-indices", check_code_indices},
    {"code-page", check_code_page},
    {"text-file", check_text_file},
};

TEST(FormatsDocument, EveryWorkedExampleHoldsForTheCode) {
    const std::vector<Example> examples = examples_in(LEXCRIB_DOCS "/formats.md");
    std::map<std::string, int> seen;
    for (const Example& example : examples) {
        SCOPED_TRACE("example " + example.kind + " at docs/formats.md:" +
                     std::to_string(example.line));
        const auto checker = kCheckers.find(example.kind);
        ASSERT_NE(checker, kCheckers.end()) << "unknown kind of example";
        checker->second(example);
        ++seen[example.kind];
    }
    // Each format the page describes keeps at least one checked example.
    for (const auto& [kind, checker] : kCheckers) EXPECT_GT(seen[kind], 0) << kind;
}

}  // namespace
