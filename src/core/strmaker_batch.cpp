// SPDX-License-Identifier: MIT
// strmaker_batch: a batch of escaped entry texts -> entries, through the
// encoder of entry_encoder.h: into the container's data block on worker
// threads, or a window (or a chunk made on a worker thread) at a time into an
// STR file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "core/entry_codec.h"
#include "core/entry_encoder.h"
#include "core/strmaker.h"
#include "fast/jobs.h"
#include "platform/files.h"
#include "platform/memory.h"

using lexcrib::resize_array;
using namespace lexcrib::codec;  // what strmaker's files share

// ---------------------------------------------------------------------------
// Encoding a batch of entries in parts
//
// Entries are encoded independently of where they stand: an entry's bytes
// are the same at any offset of the data block that is a multiple of 4, and
// every entry takes its bytes padded to a multiple of 4. So a batch fits the
// two passes of lay_out_entries_in_parts (fast/jobs.h): each entry is
// measured by encoding it into a scratch block of its part's, then encoded
// again straight into a data block sized once for all of them. The encoder
// writes no byte past an entry's end chunk (the bytes a store takes beyond a
// unit are covered by what follows: the next unit, a chunk header or the end
// chunk), so the parts' writes never meet.
// ---------------------------------------------------------------------------

namespace {

// A block the encoder writes into in place, which never moves: its room is
// what it has.
class FixedBlock : public EntryBlock {
public:
    FixedBlock(std::uint8_t* bytes, std::uint64_t size, std::uint64_t most) {
        data = bytes;
        capacity = size;
        limit = most;
    }
    bool grow(std::uint64_t size) override { return size <= capacity; }
};

// The block of an encoder that only measures: it holds no bytes and has all
// the room an entry may take.
class MeasuredBlock : public EntryBlock {
public:
    MeasuredBlock() {
        capacity = UINT64_MAX;
        limit = kMaxLength;
    }
    bool grow(std::uint64_t /*size*/) override { return true; }
};

// The texts of a batch as entries of the empty container, for
// lay_out_entries_in_parts; its member functions are the job's steps.
class BatchEncoder {
public:
    BatchEncoder(STR_Maker& maker, std::span<const char16_t* const> texts)
        : maker_(maker), texts_(texts), room_(data_block_room(texts.size())) {}

    // The data block room the batch may take.
    std::uint64_t room() const { return room_; }

    // The container's map of its code page, and room for each text's length.
    bool start(unsigned /*parts*/) {
        const std::span<const char16_t> page = units_span(maker_.mb2uni, maker_.mb2uni_len);
        if (maker_.uni_index == nullptr && !build_container_map(&maker_, page)) return false;
        most_index_bytes_ = index_bytes(largest_code_index(page));
        lengths_.reset(new (std::nothrow) std::uint32_t[texts_.size()]);
        return lengths_ != nullptr;
    }

    // Measures entry i with an encoder that stores nothing, and keeps its
    // text's length for the writing.
    std::uint64_t measure(unsigned /*part*/, std::uint64_t i) {
        MeasuredBlock block;
        EntryEncoder<STR_EncoderMap*, false> encoder(block, 0, maker_.uni_index, most_index_bytes_);
        const std::span<const char16_t> text = text_units(texts_[i]);
        lengths_[i] = static_cast<std::uint32_t>(text.size());
        if (encoder.encode(text) != EncodeResult::done) return 0;
        return align4(encoder.length());
    }

    // The offsets and the data block for entries of `total` bytes. Every byte
    // of the block up to `total` is written by the entries; only the room past
    // it is cleared, so that the parts take the page faults of the rest.
    bool reserve(std::uint64_t total) {
        const std::uint64_t block_size = total + encoding_overshoot(most_index_bytes_);
        const auto count = static_cast<std::uint32_t>(texts_.size());
        if (block_size > UINT32_MAX ||
            (count > maker_.offs_alloc && strmaker_set_offsalloc(&maker_, count) != 0) ||
            !resize_array(maker_.data, block_size)) {
            return false;
        }
        maker_.data_alloc = static_cast<std::uint32_t>(block_size);
        std::memset(maker_.data + total, 0, block_size - total);
        total_ = total;
        reserved_ = true;
        return true;
    }

    // Encodes entry i at `at`, padded with 0 to a multiple of 4, and stores
    // its offset.
    std::uint64_t write(unsigned /*part*/, std::uint64_t i, std::uint64_t at) {
        FixedBlock block(maker_.data, maker_.data_alloc, room_ - std::min(at, room_));
        EntryEncoder encoder(block, at, maker_.uni_index, most_index_bytes_);
        if (encoder.encode({texts_[i], lengths_[i]}) != EncodeResult::done) return 0;
        const std::uint64_t entry_end = at + encoder.length();
        const std::uint64_t next = align4(entry_end);
        std::memset(maker_.data + entry_end, 0, next - entry_end);
        maker_.offsets[i] = static_cast<std::int32_t>(at);
        return next - at;
    }

    // Makes the written entries the container's.
    void keep() {
        maker_.offs_count = static_cast<std::uint32_t>(texts_.size());
        maker_.data_len = static_cast<std::uint32_t>(total_);
    }

    // Empties the container again of whatever the writes left.
    void undo() {
        if (!reserved_) return;
        std::fill(maker_.offsets, maker_.offsets + texts_.size(), -1);
        std::memset(maker_.data, 0, maker_.data_alloc);
    }

private:
    STR_Maker& maker_;
    std::span<const char16_t* const> texts_;
    std::uint64_t room_;
    std::size_t most_index_bytes_ = 1;
    std::unique_ptr<std::uint32_t[]> lengths_;  // each text's units, from measure()
    std::uint64_t total_ = 0;
    bool reserved_ = false;
};

// Encodes the batch into the empty container in parts. False when it cannot
// be done so (not worth threads, an entry the encoder refuses, memory, a data
// block past the file's limit, no threads): the container is then empty again.
bool encode_in_parts(STR_Maker& maker, std::span<const char16_t* const> texts) {
    BatchEncoder batch(maker, texts);
    if (lexcrib::lay_out_entries_in_parts(texts.size(), batch.room(),
                                          lexcrib::EntryLayout(batch))) {
        batch.keep();
        return true;
    }
    batch.undo();
    return false;
}

}  // namespace

std::int16_t lexcrib::add_unicode_entries(STR_Maker* maker, std::span<const char16_t* const> texts,
                                          std::int16_t flags) {
    // Progress lines are printed entry by entry, as they are encoded.
    if (!shows_progress(flags) && texts.size() <= UINT32_MAX && maker->offs_count == 0 &&
        maker->data_len == 0 && encode_in_parts(*maker, texts)) {
        return 0;
    }
    for (const char16_t* text : texts) {
        if (strmaker_add_unicode_entry(maker, text, flags) != 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Writing a batch of entries to a file a window at a time
//
// An entry's bytes are the same at any offset of the data block that is a
// multiple of 4 (above), so the block can be made in windows that go to the
// file one after another, each entry given the room that the whole block
// would give it where it stands. Only the offsets are kept, 4 bytes an
// entry, and written with the header once the last entry is known, over
// the room left for them at the start of the file. For the same reason a
// chunk of entries can be encoded on a worker thread as if it started the
// block, and its offsets moved to where it lands once the chunks before it
// are written.
// ---------------------------------------------------------------------------

namespace {

// A window goes to the file once it holds this many bytes or more.
constexpr std::uint64_t kWindowBytes = std::uint64_t{1} << 20;

// Writes to a stream, keeping the errno of the first write that failed.
class StreamWrites {
public:
    explicit StreamWrites(std::FILE* stream) : stream_(stream) {}

    void put(const std::uint8_t* bytes, std::uint64_t size) {
        if (failure_ == 0 && size > 0 && std::fwrite(bytes, 1, size, stream_) != size) note_failure();
    }
    void put_zeros(std::uint64_t size) {
        static constexpr std::array<std::uint8_t, 4096> kZeros{};
        for (; size > 0 && failure_ == 0; size -= std::min<std::uint64_t>(size, kZeros.size()))
            put(kZeros.data(), std::min<std::uint64_t>(size, kZeros.size()));
    }
    void seek(std::uint64_t position) {
        if (failure_ == 0 && !lexcrib::seek_output(stream_, position)) note_failure();
    }
    // 0, or the errno of the first failure.
    int failure() const { return failure_; }

private:
    void note_failure() { failure_ = errno != 0 ? errno : EIO; }

    std::FILE* stream_;
    int failure_ = 0;
};

// Encodes `text`, entry `i` of the table, into `window` from byte `used`
// on, where `before` bytes of the data block come before the window, with
// the room the whole block gives it there, and pads it to a multiple of 4.
// Returns where the padded entry ends in the window; nothing when the entry
// does not fit or its room cannot be had.
std::optional<std::uint64_t> encode_into_window(OwnEntryBlock& window, const STR_Maker& maker,
                                                std::size_t most_index_bytes, const char16_t* text,
                                                std::size_t i, std::uint64_t before,
                                                std::uint64_t used) {
    const std::uint64_t room = data_block_room(std::uint64_t{i} + 1);
    window.limit = room > before + used ? room - before - used : 0;
    EntryEncoder encoder(window, used, maker.uni_index, most_index_bytes);
    const bool encoded = encoder.encode(text_units(text)) == EncodeResult::done;
    const std::uint64_t entry_end = used + encoder.length();
    const std::uint64_t end = align4(entry_end);
    // As append_entry_in_place refuses an entry whose fill would pass the room.
    if (!encoded || before + end > room || (end > window.capacity && !window.grow(end))) return {};
    std::memset(window.data + entry_end, 0, end - entry_end);
    return end;
}

// Entries a chunk encoded on a worker thread holds: about 400 KB of game
// text.
constexpr std::size_t kEntriesPerChunk = 2048;
// Threads that encode chunks beside the writer. Encoding takes longer than
// writing: at 1,000,000 entries a third took a fifth off the wall time for
// a twentieth more processor time; a fourth gained little more.
constexpr unsigned kEntryEncoders = 3;

// Encodes the entries of `texts` in chunks on worker threads, each as if it
// started the data block, while this thread writes the chunks before them
// to `out` and moves their offsets to where the chunk lies. Returns the
// first entry not written and sets `before` to the bytes written. A chunk
// whose last entry would pass the room the whole block gives it (so that an
// entry of it might), or that could not be encoded, is left to the plain
// way, which says where it fails.
std::size_t write_chunks_made_ahead(STR_Maker& maker, std::span<const char16_t* const> texts,
                                    std::size_t most_index_bytes, StreamWrites& out,
                                    std::uint64_t& before) {
    const std::size_t count = texts.size();
    const std::uint64_t chunks = lexcrib::chunks_of(count, kEntriesPerChunk);
    auto first_entry = [&](std::uint64_t chunk) {
        return static_cast<std::size_t>(lexcrib::chunk_start(chunk, kEntriesPerChunk, count));
    };
    struct Chunk {
        std::optional<OwnEntryBlock> window;
        std::uint64_t used = 0;
    };
    std::array<Chunk, lexcrib::kChunkSlots> slots;
    auto make = [&](unsigned slot, std::uint64_t chunk) {
        Chunk& into = slots[slot];
        if (!into.window) into.window.emplace(most_index_bytes);
        into.used = 0;
        for (std::size_t i = first_entry(chunk); i < first_entry(chunk + 1); ++i) {
            const auto end = encode_into_window(*into.window, maker, most_index_bytes, texts[i], i,
                                                0, into.used);
            if (!end) return false;
            maker.offsets[i] = static_cast<std::int32_t>(into.used);
            into.used = *end;
        }
        return true;
    };
    before = 0;
    auto take = [&](unsigned slot, std::uint64_t chunk) {
        const Chunk& from = slots[slot];
        // Ends grow and rooms shrink from entry to entry: the last entry
        // fitting means every entry of the chunk does.
        if (before + from.used > data_block_room(first_entry(chunk + 1))) return false;
        for (std::size_t i = first_entry(chunk); i < first_entry(chunk + 1); ++i)
            maker.offsets[i] =
                static_cast<std::int32_t>(before + static_cast<std::uint64_t>(maker.offsets[i]));
        out.put(from.window->data, from.used);
        before += from.used;
        return true;
    };
    return first_entry(lexcrib::take_chunks_made_ahead(chunks, count, kEntryEncoders,
                                                       lexcrib::ChunkMaker(make),
                                                       lexcrib::ChunkTaker(take)));
}

}  // namespace

std::int16_t lexcrib::write_unicode_entries(STR_Maker* maker, std::span<const char16_t* const> texts,
                                            std::FILE* stream, std::int16_t flags) {
    const std::size_t count = texts.size();
    // As entries added one by one, a table without any needs no map.
    if (count > 0 && !has_container_map(maker, flags)) return -1;
    if (count > maker->offs_alloc &&
        (count > UINT32_MAX || strmaker_set_offsalloc(maker, static_cast<std::uint32_t>(count)) != 0)) {
        report_add_failure(flags);
        return -1;
    }
    const std::size_t most_index_bytes = most_index_bytes_of(*maker);
    StreamWrites out(stream);
    out.put_zeros(header_and_offsets_size(count));
    std::uint64_t before = 0;  // the bytes of the chunks and windows written
    const std::size_t first = write_chunks_made_ahead(*maker, texts, most_index_bytes, out, before);
    OwnEntryBlock window(most_index_bytes);
    std::uint64_t used = 0;  // the bytes of this window's entries
    for (std::size_t i = first; i < count; ++i) {
        const auto end =
            encode_into_window(window, *maker, most_index_bytes, texts[i], i, before, used);
        if (!end) {
            report_add_failure(flags);
            return -1;
        }
        maker->offsets[i] = static_cast<std::int32_t>(before + used);
        used = *end;
        if (used >= kWindowBytes) {
            out.put(window.data, used);
            before += used;
            used = 0;
        }
    }
    out.put(window.data, used);
    maker->offs_count = static_cast<std::uint32_t>(count);
    out.seek(0);
    if (out.failure() != 0) {
        errno = out.failure();
        report_write_failure(flags);
        return -1;
    }
    // The header and offsets; the container holds no data block.
    return strmaker_fwrite(maker, stream, flags);
}
