// SPDX-License-Identifier: MIT
#include "fixtures.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fixtures {

// Splits at white space and reads each word in base 16. A word with no hex number at its start
// makes std::stoul throw; a value above FF keeps its low 8 bits, so "1FF" gives FF.
Bytes hex(std::string_view text) {
    Bytes out;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes) {
    std::string out;
    // Room for two digits, a space and the terminating zero.
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        out += cell;
    }
    // Drops the space after the last byte. The test matters because pop_back on an empty string is
    // undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

void put_le32(Bytes& out, std::uint32_t value) {
    // Shifting puts the low byte first whatever the host's byte order: 0x01020304 goes out as 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_le16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

Bytes code_page_file(std::u16string_view units, std::uint16_t field, std::string_view magic) {
    Bytes out(magic.begin(), magic.end());
    put_le16(out, field);
    // After a four-byte signature and the field, the unit of index k lies at byte 6 + 2k.
    for (char16_t u : units) put_le16(out, u);
    return out;
}

std::u16string latin1_table(std::u16string_view more) {
    std::u16string table;
    for (char16_t u = 0; u < 256; ++u) table.push_back(u);
    table.append(more);
    return table;
}

Bytes str_file_raw(std::int32_t file_id, const std::vector<std::int32_t>& stored_offsets,
                   const Bytes& data_block) {
    // Signature, identifier and count fill 12 bytes, so the offset table starts at byte 12.
    // Offsets and data go out as given, with no check that they agree.
    Bytes out{'B', 'F', 'S', 'T'};
    put_le32(out, static_cast<std::uint32_t>(file_id));
    put_le32(out, static_cast<std::uint32_t>(stored_offsets.size()));
    for (std::int32_t offset : stored_offsets) put_le32(out, static_cast<std::uint32_t>(offset));
    out.insert(out.end(), data_block.begin(), data_block.end());
    return out;
}

Bytes str_file(std::int32_t file_id, const std::vector<Bytes>& entries) {
    Bytes block;
    std::vector<std::int32_t> offsets;
    const auto table_size = static_cast<std::int32_t>(4 * entries.size());
    for (const Bytes& entry : entries) {
        // Taken before the entry is added, and raised by the table's size because stored offsets
        // count from the start of the table. Two entries of 5 and 3 bytes have a table of 8 bytes;
        // the first is padded to 8, so the offsets are 8 and 16.
        offsets.push_back(static_cast<std::int32_t>(block.size()) + table_size);
        block.insert(block.end(), entry.begin(), entry.end());
        while (block.size() % 4 != 0) block.push_back(0);
    }
    return str_file_raw(file_id, offsets, block);
}

Piece text(std::u16string_view units) { return Piece{std::u16string(units), 0}; }
Piece param(std::uint32_t number) { return Piece{{}, number}; }

namespace {

// The index that `table` gives a character it lacks.
constexpr std::uint32_t kLackedIndex = 95;

std::uint32_t lowest_index(char16_t unit, std::u16string_view table) {
    // find gives the first match, so a character that stands in the table twice gets its lower
    // index.
    const std::size_t at = table.find(unit);
    return at == std::u16string_view::npos ? kLackedIndex : static_cast<std::uint32_t>(at);
}

// Each FF byte stands for 254 and the last byte for the rest, which is never FF. Index 254 is FE,
// 255 is FF 01, 508 is FF FE and 509 is FF FF 01.
void put_index(Bytes& out, std::uint32_t index) {
    while (index > 254) {
        out.push_back(0xFF);
        index -= 254;
    }
    out.push_back(static_cast<std::uint8_t>(index));
}

void put_text_chunk(Bytes& out, const Bytes& payload) {
    // The low byte 1 marks text and the upper 24 bits hold the payload's size in bytes, not
    // characters: 5 bytes give 01 05 00 00. An index above 254 counts with all its bytes.
    put_le32(out, 1u | (static_cast<std::uint32_t>(payload.size()) << 8));
    out.insert(out.end(), payload.begin(), payload.end());
}

// The chunks of `pieces` with index_of(unit) for each character.
template <class IndexOf>
Bytes chunks_of(const std::vector<Piece>& pieces, IndexOf index_of) {
    Bytes out;
    // Collects indices until a parameter or the end, so text pieces next to each other share one
    // chunk.
    Bytes payload;
    for (const Piece& piece : pieces) {
        if (piece.parameter == 0) {
            for (char16_t u : piece.text) put_index(payload, index_of(u));
            continue;
        }
        // Written even when the payload is empty, so there is a text chunk before every parameter,
        // also one that opens the entry or follows another parameter. The zero bytes after it
        // bring the parameter chunk to a multiple of 4 and are not counted in the text chunk's
        // size.
        put_text_chunk(out, payload);
        payload.clear();
        while (out.size() % 4 != 0) out.push_back(0);
        // The number is stored less one above the low byte 2: parameter 3 gives 02 02 00 00.
        put_le32(out, 2u | ((piece.parameter - 1) << 8));
    }
    // The last text chunk is also written when empty, and the closing zero word follows it without
    // padding. No pieces at all give 01 00 00 00 00 00 00 00.
    put_text_chunk(out, payload);
    put_le32(out, 0);
    return out;
}

}  // namespace

Bytes entry_chunks(const std::vector<Piece>& pieces, std::u16string_view table) {
    return chunks_of(pieces, [table](char16_t unit) { return lowest_index(unit, table); });
}

EntryEncoder::EntryEncoder(std::u16string_view table) : lowest_(65536, kLackedIndex) {
    // Runs from the last index down, so that the lowest index of a repeated character is stored
    // last and stays. An empty table runs no step and leaves 95 everywhere.
    for (std::size_t k = table.size(); k-- > 0;) lowest_[table[k]] = static_cast<std::uint32_t>(k);
}

Bytes EntryEncoder::chunks(const std::vector<Piece>& pieces) const {
    // Needs only lowest_, so the table given to the constructor may be gone by now. Any char16_t
    // is a valid index into its 65536 elements.
    return chunks_of(pieces, [this](char16_t unit) { return lowest_[unit]; });
}

std::u16string escaped_entry_text(const std::vector<Piece>& pieces) {
    std::u16string out;
    for (const Piece& piece : pieces) {
        if (piece.parameter != 0) {
            out += u'%';
            // Nothing marks the end of the number, so a text piece after it must not start with a
            // digit: parameter 1 and then "2" would give %12, the same as parameter 12.
            for (char c : std::to_string(piece.parameter)) out += static_cast<char16_t>(c);
            continue;
        }
        // A carriage return passes unchanged here; text_file_line escapes it.
        for (char16_t u : piece.text) {
            if (u == u'\\')
                out += u"\\\\";
            else if (u == u'\n')
                out += u"\\n";
            else if (u == u'\t')
                out += u"\\t";
            else if (u == u'%')
                out += u"%%";
            else
                out += u;
        }
    }
    return out;
}

std::u16string text_file_line(std::u16string_view escaped_entry) {
    // A second layer of escapes over the first: a line feed in the game text is \n in the entry
    // text and \\n in the line, and one backslash ends up as four. Raw line ends must not remain,
    // because CR LF ends each line of the file.
    std::u16string out;
    for (char16_t u : escaped_entry) {
        if (u == u'\\')
            out += u"\\\\";
        else if (u == u'\n')
            out += u"\\n";
        else if (u == u'\r')
            out += u"\\r";
        else if (u == u'\t')
            out += u"\\t";
        else
            out += u;
    }
    return out;
}

Bytes utf16le(std::u16string_view units) {
    Bytes out;
    for (char16_t u : units) put_le16(out, u);
    return out;
}

Bytes text_file(std::int32_t file_id, const std::vector<std::u16string>& escaped_entries) {
    // In little-endian order this unit becomes the bytes FF FE.
    std::u16string units = u"\uFEFF";
    // std::to_string gives only ASCII digits and a minus sign, so each char widens to the same
    // character.
    for (char c : std::to_string(file_id)) units += static_cast<char16_t>(c);
    units += u"\r\n";
    for (const std::u16string& entry : escaped_entries) {
        units += text_file_line(entry);
        units += u"\r\n";
    }
    return utf16le(units);
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // Replaces an existing file, but does not create missing directories; that ends in the
    // exception below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // A block at a time: tests read outputs of many megabytes, also under the
    // sanitizers, where a character at a time is slow.
    Bytes bytes;
    std::vector<char> block(std::size_t{1} << 16);
    // The last, shorter block makes read() fail although it delivered bytes, hence the look at
    // gcount(). 70000 bytes come as 65536 and then 4464; the next call gets 0 and ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return bytes;
}

namespace {
// Declared ahead because scratch_file needs it on Windows.
std::filesystem::path fresh_temp_path();

// An anonymous read-write binary file, gone when it is closed. msvcrt's
// tmpfile() names its files after a counter of its own in the drive's root,
// so that test processes running side by side take each other's names and
// it fails now and then; there the file gets a name of this process's own
// in the temporary directory ("D": deleted when closed).
std::FILE* scratch_file() {
#if defined(_WIN32)
    return _wfopen(fresh_temp_path().wstring().c_str(), L"w+bD");
#else
    return std::tmpfile();
#endif
}
}  // namespace

ScratchStream::ScratchStream(const Bytes& bytes) : file_(scratch_file()) {
    if (file_ == nullptr) return;
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    // Flushing brings a write error out here. Clearing file_ after closing lets get() report the
    // failure and keeps the destructor from closing twice.
    if (!written || std::fflush(file_) != 0) {
        std::fclose(file_);
        file_ = nullptr;
        return;
    }
    // Goes back to the first byte; a stream must also be repositioned or flushed between writing
    // and reading.
    std::rewind(file_);
}

ScratchStream::~ScratchStream() {
    if (file_ != nullptr) std::fclose(file_);
}

std::FILE* ScratchStream::release() {
    std::FILE* file = file_;
    // From here on the destructor leaves the file alone. contents() must not be called any more,
    // as it needs an open stream.
    file_ = nullptr;
    return file;
}

Bytes ScratchStream::contents() const {
    std::fflush(file_);
    const long here = std::ftell(file_);
    std::rewind(file_);
    Bytes out;
    // c is an int so that a byte FF stays distinct from EOF.
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
        out.push_back(static_cast<std::uint8_t>(c));
    // Restores the position and clears the end-of-file mark that the loop set.
    std::fseek(file_, here, SEEK_SET);
    return out;
}

namespace {

int process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return getpid();
#endif
}

// lexcrib-test-<pid>-<n> in the temporary directory, n counting up.
std::filesystem::path fresh_temp_path() {
    // Atomic, so threads get different numbers, while the process id keeps processes running side
    // by side apart.
    static std::atomic<unsigned> made{0};
    return std::filesystem::temp_directory_path() /
           ("lexcrib-test-" + std::to_string(process_id()) + "-" + std::to_string(++made));
}

}  // namespace

TempDir::TempDir() : path_(fresh_temp_path()) {
    // A past process with the same id may have left a directory of this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, as a destructor must not
    // throw.
    std::filesystem::remove_all(path_, ignored);
}

std::u16string sample_code_page() {
    // ASCII and Latin-1 at their own values, then Latin Extended-A and the
    // basic Cyrillic letters, so that indices above 254 occur.
    std::u16string table = latin1_table();
    // Indices 256 to 383; the Cyrillic letters follow at 384 to 447, then the two below at 448 and
    // 449. U+041F has index 399 and is encoded as FF 91.
    for (char16_t u = 0x0100; u <= 0x017F; ++u) table.push_back(u);
    for (char16_t u = 0x0410; u <= 0x044F; ++u) table.push_back(u);
    table.push_back(u'\u0401');  // Ё
    table.push_back(u'\u0451');  // ё
    return table;
}

std::vector<std::vector<Piece>> sample_entries() {
    return {
        {text(u"Welcome to Gravemoor, "), param(1), text(u"!")},
        {text(u"You found "), param(1), text(u" gold coins.")},
        {text(u"Press\tEnter to continue")},
        {text(u"The gate is sealed.\nFind the warden's key.")},
        {text(u"Armour repaired to 100%")},
        {},
        {text(u"Öffne die Tür zur Gruft")},
        {text(u"Łucznik z Żółtej Wieży")},
        {text(u"Привет, путник! Ёлка у ворот.")},
        {param(1), text(u" hits "), param(2), text(u" for "), param(3), text(u" damage")},
        {text(u"Saved to slots\\autosave")},
        {text(u"Quest complete: \"The Drowned Bell\"")},
    };
}

void write_sample(const std::filesystem::path& dir) {
    const std::u16string table = sample_code_page();
    std::vector<Bytes> entries;
    std::vector<std::u16string> lines;
    // Both files come from the same pieces in the same order, so line n of the text belongs to
    // entry n of the STR file. `dir` must exist already.
    for (const auto& pieces : sample_entries()) {
        entries.push_back(entry_chunks(pieces, table));
        lines.push_back(escaped_entry_text(pieces));
    }
    write_file(dir / "MBToUni.dat", code_page_file(table));
    write_file(dir / "sample.str", str_file(kSampleFileId, entries));
    write_file(dir / "sample.txt", text_file(kSampleFileId, lines));
}

}  // namespace fixtures
