// SPDX-License-Identifier: MIT
// Builders for the files lexcrib reads and writes, made independently of the
// tool's own code so tests can compare the tool's bytes with them: code page
// files, entry chunks, STR files and text files, plus small file helpers,
// scratch streams and temporary directories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// Bytes from a list of byte values: hex("01 04 00 00 41").
Bytes hex(std::string_view text);
// Bytes as "01 04 00 00", for readable failure messages.
std::string to_hex(const Bytes& bytes);

void put_le32(Bytes& out, std::uint32_t value);
void put_le16(Bytes& out, std::uint16_t value);

// A code page file: signature, the 16-bit field, then one unit per index.
Bytes code_page_file(std::u16string_view units, std::uint16_t field = 0,
                     std::string_view magic = "BFMU");
// The units U+0000 to U+00FF at indices 0 to 255, then `more`.
std::u16string latin1_table(std::u16string_view more = {});

// An STR file from its parts, offsets as stored (counted from byte 12).
Bytes str_file_raw(std::int32_t file_id, const std::vector<std::int32_t>& stored_offsets,
                   const Bytes& data_block);
// An STR file laid out as the tool writes it: each entry at a multiple of 4,
// followed by zero bytes up to the next multiple of 4.
Bytes str_file(std::int32_t file_id, const std::vector<Bytes>& entries);

// One piece of a game text: literal characters, or a parameter number.
struct Piece {
    std::u16string text;
    std::uint32_t parameter = 0;  // 0: this piece is text
};
Piece text(std::u16string_view units);
Piece param(std::uint32_t number);

// The entry chunks of a game text in the encoder's shape, with `table`'s
// lowest index for each character (95 for one it lacks).
Bytes entry_chunks(const std::vector<Piece>& pieces, std::u16string_view table);
// The same for many texts over one table, each unit's index looked up once.
class EntryEncoder {
public:
    explicit EntryEncoder(std::u16string_view table);
    Bytes chunks(const std::vector<Piece>& pieces) const;

private:
    std::vector<std::uint32_t> lowest_;  // for every unit value
};
// The same game text in escaped entry text, and as a line of the text file.
std::u16string escaped_entry_text(const std::vector<Piece>& pieces);
std::u16string text_file_line(std::u16string_view escaped_entry);
// A whole text file as the tool writes it: FF FE, the header line, the lines.
Bytes text_file(std::int32_t file_id, const std::vector<std::u16string>& escaped_entries);
// UTF-16LE bytes of `units`, with no byte order mark.
Bytes utf16le(std::u16string_view units);

// A path as lexcrib takes it: UTF-8 on every system.
std::string utf8(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

// A temporary file holding `bytes`, at its start (get() null if none), closed at the end.
class ScratchStream {
public:
    explicit ScratchStream(const Bytes& bytes = {});
    ~ScratchStream();
    ScratchStream(const ScratchStream&) = delete;
    ScratchStream& operator=(const ScratchStream&) = delete;

    std::FILE* get() const { return file_; }
    // Hands the stream over: the caller closes it.
    std::FILE* release();
    // Every byte of the stream; the position stays where it was.
    Bytes contents() const;

private:
    std::FILE* file_;
};

// A fresh temporary directory lexcrib-test-<pid>-<n>, removed whole at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

// The sample data set shipped in examples/: code page, entries, identifier.
std::u16string sample_code_page();
std::vector<std::vector<Piece>> sample_entries();
constexpr std::int32_t kSampleFileId = 4207;

// The banner lexcrib prints first on every run. Built before main; a failure
// to build it ends the test program, which is what a test wants.
// NOLINTNEXTLINE(cert-err58-cpp)
inline const std::string kBanner =
    "\nGravemoor text STR tool 0.8.6.6\n"
    "designed for Corvantis\n"
    "-------------------------------\n";
// Writes the sample data set into `dir`: MBToUni.dat, sample.str, sample.txt.
void write_sample(const std::filesystem::path& dir);

}  // namespace fixtures
