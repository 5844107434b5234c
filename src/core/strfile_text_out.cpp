// SPDX-License-Identifier: MIT
// strfile: writing the table as the text file (its layout and escapes are
// described beside its reader, in strfile.cpp).
//
// The lines are put together by one function, put_lines, into either of two
// sinks: a buffer that goes to the file each time it fills, or a chunk of
// memory that grows. A large table's lines are put into chunks on worker
// threads while this thread writes the chunks before them
// (take_chunks_made_ahead); whatever that did not write is written the
// plain way, through the buffer, from the first line it left.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/lbfileio.h"
#include "core/strfile.h"
#include "core/strmaker.h"
#include "fast/jobs.h"
#include "platform/atomic_output.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "text/escapes.h"
#include "text/unitscan.h"

using lexcrib::reports;

namespace {

// Puts `text`, a terminated entry, under the file escapes. The units to
// escape are rare, so the entry is taken as runs between them, each found a
// block of units at a time and copied whole.
template <class Sink>
void put_escaped_text(Sink& out, const char16_t* text) {
    std::u16string_view rest(text, lexcrib::terminated_length(text));
    for (;;) {
        const std::size_t run =
            lexcrib::escapes::find_unit_in<lexcrib::escapes::FileEscaped>(rest.data(), rest.size());
        out.put_run(rest.substr(0, run));
        if (run == rest.size()) return;
        out.put(lexcrib::escapes::kBackslash);
        out.put(lexcrib::escapes::file_escape_letter(rest[run]));
        rest.remove_prefix(run + 1);
    }
}

// Puts the lines of entries [first, end): each entry under the file
// escapes, then CR LF.
template <class Sink>
void put_lines(const STR_File& table, std::uint32_t first, std::uint32_t end, Sink& out) {
    for (std::uint32_t i = first; i < end; ++i) {
        if (table.entries[i] != nullptr) put_escaped_text(out, table.entries[i]);
        out.put(u'\r');
        out.put(u'\n');
    }
}

// Writes UTF-16LE units to a file through a buffer, and remembers whether
// every write went through.
class UnitWriter {
public:
    explicit UnitWriter(std::FILE* stream) : stream_(stream) {}

    void put(char16_t unit) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = unit;
    }

    void put_run(std::u16string_view units) {
        while (!units.empty()) {
            if (used_ == buffer_.size()) flush();
            const std::size_t count = std::min(units.size(), buffer_.size() - used_);
            std::copy_n(units.data(), count, buffer_.data() + used_);
            used_ += count;
            units.remove_prefix(count);
        }
    }

    void put_ascii(const char* text) {
        for (; *text != '\0'; ++text) put(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    }

    // Writes what is buffered, then `units` (turned into file bytes in
    // place) straight from where they are.
    bool write_units(char16_t* units, std::size_t count) {
        flush();
        return write(units, count);
    }

    // False once any write failed; errno then tells why.
    bool flush() {
        (void)write(buffer_.data(), used_);
        used_ = 0;
        return ok_;
    }

private:
    bool write(char16_t* units, std::size_t count) {
        if (ok_ && count > 0) {
            lexcrib::units_to_le_bytes(units, count);
            ok_ = std::fwrite(units, sizeof(char16_t), count, stream_) == count;
        }
        return ok_;
    }

    std::FILE* stream_;
    // Units in the machine's order until flush() turns them into file bytes;
    // large enough that the writes cost little beside the conversion. Only
    // the first `used_` units are ever read, so it is not cleared first.
    std::array<char16_t, 1 << 15> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// Units in memory that grows as they are put; once memory for them could not
// be had, it puts nothing more and says so.
class UnitChunk {
public:
    UnitChunk() = default;
    ~UnitChunk() { lexcrib::mem_free(units_); }
    UnitChunk(const UnitChunk&) = delete;
    UnitChunk& operator=(const UnitChunk&) = delete;

    void put(char16_t unit) {
        if (used_ == alloc_ && !grow(1)) return;
        units_[used_++] = unit;
    }
    void put_run(std::u16string_view units) {
        if (alloc_ - used_ < units.size() && !grow(units.size())) return;
        std::copy(units.begin(), units.end(), units_ + used_);
        used_ += units.size();
    }
    void clear() {
        used_ = 0;
        whole_ = true;
    }
    bool whole() const { return whole_; }
    char16_t* units() { return units_; }
    std::size_t size() const { return used_; }

private:
    bool grow(std::size_t more) {
        const std::uint64_t capacity = lexcrib::grown_capacity(alloc_, used_ + more, SIZE_MAX / 2);
        if (whole_ && capacity != 0 && lexcrib::resize_array(units_, capacity)) {
            alloc_ = static_cast<std::size_t>(capacity);
            return true;
        }
        whole_ = false;
        return false;
    }

    char16_t* units_ = nullptr;
    std::size_t used_ = 0;
    std::size_t alloc_ = 0;
    bool whole_ = true;
};

// Lines a chunk holds: about 0.5 MB of game text, which a thread puts
// together in about the time the file takes it.
constexpr std::uint32_t kLinesPerChunk = 2048;
// Threads that put chunks together beside the writer: at 1,000,000 entries
// one left the writer waiting now and then, and a third gained nothing but
// processor time.
constexpr unsigned kLineMakers = 2;

// Writes the lines of the table through `out` as chunks put together on
// worker threads, where that pays; returns the first line not written.
std::uint32_t write_lines_in_chunks(const STR_File& table, UnitWriter& out) {
    const std::uint32_t lines = table.entries_count;
    const std::uint64_t chunks = lexcrib::chunks_of(lines, kLinesPerChunk);
    std::array<UnitChunk, lexcrib::kChunkSlots> slots;
    auto first_line = [&](std::uint64_t chunk) {
        return static_cast<std::uint32_t>(lexcrib::chunk_start(chunk, kLinesPerChunk, lines));
    };
    auto make = [&](unsigned slot, std::uint64_t chunk) {
        UnitChunk& into = slots[slot];
        into.clear();
        put_lines(table, first_line(chunk), first_line(chunk + 1), into);
        return into.whole();
    };
    auto take = [&](unsigned slot, std::uint64_t) {
        return out.write_units(slots[slot].units(), slots[slot].size());
    };
    const std::uint64_t taken =
        lexcrib::take_chunks_made_ahead(chunks, lines, kLineMakers,
                                        lexcrib::ChunkMaker(make), lexcrib::ChunkTaker(take));
    return first_line(taken);
}

}  // namespace

std::int16_t str_write_unicode(const STR_File* table, const char* path, std::int16_t flags) {
    if (table == nullptr) return -1;
    lexcrib::AtomicOutput file;
    if (!file.open(path)) {
        lexcrib::report_open_failure(path, flags);
        return -1;
    }
    if (str_fwrite_unicode(table, file.stream(), flags) != 0) return -1;
    if (!file.commit()) {
        if (reports(flags)) str_ferror("%s when writing text file", lexcrib::errno_text());
        return -1;
    }
    return 0;
}

std::int16_t str_fwrite_unicode(const STR_File* table, std::FILE* stream, std::int16_t flags) {
    if (table == nullptr) return -1;
    UnitWriter out(stream);
    out.put(u'\uFEFF');
    char header[16];
    (void)std::snprintf(header, sizeof header, "%d\r\n", table->file_id);  // 14 bytes at most
    out.put_ascii(header);
    const std::uint32_t first = write_lines_in_chunks(*table, out);
    put_lines(*table, first, table->entries_count, out);
    if (!out.flush()) {
        if (reports(flags)) str_ferror("%s when writing text file", lexcrib::errno_text());
        return -1;
    }
    return 0;
}
