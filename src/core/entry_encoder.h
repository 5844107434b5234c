// SPDX-License-Identifier: MIT
// entry_encoder: the encoder of entry chunks (entry_codec.h) that
// strmaker_encode.cpp (one entry, into a buffer of its own or the container's
// data block) and strmaker_batch.cpp (a batch of entries, on threads or a
// window at a time into a file) share. Chunks are always in the shape
//   text chunk, { padding, parameter chunk, text chunk }*, end chunk
// with padding only before parameter chunks (the container's zero fill aligns
// the end chunk). Each character becomes the lowest code index that holds it,
// or 95, in the shortest index form. Only those two files include it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/entry_codec.h"
#include "core/lbfileio.h"
#include "core/strmaker.h"
#include "core/unitext.h"
#include "fast/codeindex.h"
#include "platform/memory.h"
#include "text/escapes.h"
#include "text/unitscan.h"
#include "text/utf8.h"
#include "text/wordscan.h"

namespace lexcrib::codec {

// The index a character that the table lacks is written as.
inline constexpr std::uint32_t kMissingCharacterIndex = 95;

// Closing a text chunk before another chunk: up to 3 zero bytes of padding,
// the next chunk's header and the header of the text chunk opened after it.
inline constexpr std::size_t kChunkBreakRoom = 3 + 4 + 4;
// A text chunk whose payload would pass the 24-bit size goes on in a new
// one: up to 3 zero bytes of padding and the new chunk's header.
inline constexpr std::size_t kChunkSplitRoom = 3 + 4;
// The end chunk. Every request for room includes it, so that ending the
// entry never grows the block.
inline constexpr std::size_t kEndChunkRoom = 4;
// The characters of a run are encoded a piece at a time, with room made once
// for each piece: as many characters as take at most this many bytes even
// when each takes the most a character of the code page can (at least one).
// That is far below a chunk's 16 MB, so a piece splits its chunk at most once.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

// The bytes the index takes: one escape byte for each full 254 it holds
// beyond the completing byte.
constexpr std::size_t index_bytes(std::uint32_t index) {
    return index > kIndexEscapeStep ? 1 + (index - 1) / kIndexEscapeStep : 1;
}

// The lowest index of the unit, or lexcrib::kNoCodeIndex for a unit the
// table lacks (the encoder writes index 95 for it). That mark is above every
// index a single byte holds, so the encoder's common case tests for it only
// on its way to escape bytes.
inline std::uint32_t code_index(const STR_EncoderMap* map, char16_t unit) { return map->index[unit]; }
inline std::uint32_t code_index(const lexcrib::TextIndex& index, char16_t unit) {
    return index.lookup(unit);
}

// The bytes of each index of up to four bytes, as the full map keeps them
// (codeindex.h): escape bytes, then the completing byte. Text in a script
// above index 254 needs escape bytes at nearly every character, and a test
// per character of how many is a branch that mixed text keeps mispredicting;
// through these forms every character is one store of four bytes.
inline constexpr std::size_t kFormMostBytes = 4;
// Indices 0 to 1016: three escape bytes and a completing byte of at most 254.
inline constexpr std::size_t kFormIndices = kFormMostBytes * kIndexEscapeStep + 1;
static_assert(index_bytes(kFormIndices - 1) == kFormMostBytes &&
              index_bytes(kFormIndices) > kFormMostBytes);

inline std::uint64_t payload_form(std::uint32_t index) {
    const std::size_t escapes = index_bytes(index) - 1;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < escapes; ++k) bytes |= std::uint64_t{kIndexEscape} << (8 * k);
    bytes |= std::uint64_t{index - static_cast<std::uint32_t>(escapes) * kIndexEscapeStep}
             << (8 * escapes);
    return bytes | std::uint64_t{escapes + 1} << 32;
}

// Stores the four low bytes of `form`, first byte lowest, as one store.
inline void store_form(std::span<std::uint8_t, kFormMostBytes> out, std::uint64_t form) {
    auto bytes = static_cast<std::uint32_t>(form);
    if constexpr (std::endian::native == std::endian::big)
        bytes =
            (bytes >> 24) | ((bytes >> 8) & 0xFF00u) | ((bytes << 8) & 0xFF0000u) | (bytes << 24);
    std::memcpy(out.data(), &bytes, sizeof bytes);
}

// Builds the container's full map of `page`, with the forms of its indices.
inline bool build_container_map(STR_Maker* maker, std::span<const char16_t> page) {
    std::array<std::uint64_t, kFormIndices> forms{};
    const std::size_t indices = std::min(page.size(), forms.size());
    for (std::size_t i = 0; i < indices; ++i)
        forms[i] = payload_form(static_cast<std::uint32_t>(i));
    return lexcrib::build_encoder_map(maker->uni_index, page, std::span(forms).first(indices));
}

// The largest index a character of `table` can be given: its last one, or 95.
inline std::uint32_t largest_code_index(std::span<const char16_t> table) {
    return std::max<std::uint32_t>(
        kMissingCharacterIndex, table.empty() ? 0 : static_cast<std::uint32_t>(table.size() - 1));
}

// The units of a terminated text (null: an empty one).
inline std::span<const char16_t> text_units(const char16_t* text) {
    return units_span(text, unicode_strlen(text));
}

// The most room an encoding asks for beyond the bytes its entry may take,
// when a character takes up to `most_index_bytes`: one piece of characters
// and a split of its chunk, or a parameter, and the end chunk.
inline std::uint64_t encoding_overshoot(std::size_t most_index_bytes) {
    // A piece of UTF-8 is at least 4 bytes, one character of up to 2 units.
    return std::max(kPieceBytes, 4 * most_index_bytes) + kChunkBreakRoom + kEndChunkRoom;
}

// The UTF-16 units of UTF-8 bytes, as a range for the encoder's loop: a
// character beyond U+FFFF gives its surrogate pair, and a byte that does not
// start a well-formed character reads as U+FFFD.
class Utf8Units {
public:
    explicit Utf8Units(std::string_view bytes) : bytes_(bytes) {}

    struct End {};
    class Iterator {
    public:
        Iterator(const char* next, const char* end) : next_(next), end_(end) { read(); }
        char16_t operator*() const { return unit_; }
        Iterator& operator++() {
            if (low_ != 0) {  // the second unit of a pair, from the same bytes
                unit_ = low_;
                low_ = 0;
                return *this;
            }
            next_ += length_;
            read();
            return *this;
        }
        bool operator!=(End /*end*/) const { return next_ != end_; }

    private:
        void read() {
            if (next_ == end_) return;
            const auto lead = static_cast<unsigned char>(*next_);
            length_ = 1;
            unit_ = lead;
            if (lead < 0x80) return;
            const std::string_view rest(next_, static_cast<std::size_t>(end_ - next_));
            if (const char32_t two = lexcrib::two_byte_at(rest, 0); two != 0) {
                unit_ = static_cast<char16_t>(two);
                length_ = 2;
                return;
            }
            const lexcrib::Utf8Char ch = lexcrib::utf8_char_at(rest, 0);
            if (ch.length == 0) {
                unit_ = 0xFFFD;
                return;
            }
            length_ = ch.length;
            char16_t pair[2] = {};
            const char16_t* after = lexcrib::put_code_point(pair, ch.code_point);
            unit_ = pair[0];
            low_ = after - pair == 2 ? pair[1] : char16_t{0};
        }

        const char* next_;
        const char* end_;
        std::size_t length_ = 0;
        char16_t unit_ = 0;
        char16_t low_ = 0;
    };

    Iterator begin() const { return {bytes_.data(), bytes_.data() + bytes_.size()}; }
    static End end() { return {}; }

private:
    std::string_view bytes_;
};

// The block that an entry is encoded into: the container's data block, or a
// buffer of the entry's own. `limit` is the most bytes the entry may take;
// `grow` makes the block hold at least `size` bytes (counted from its start)
// and may move it.
class EntryBlock {
public:
    EntryBlock() = default;
    EntryBlock(const EntryBlock&) = delete;
    EntryBlock& operator=(const EntryBlock&) = delete;
    virtual ~EntryBlock() = default;
    virtual bool grow(std::uint64_t size) = 0;

    std::uint8_t* data = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t limit = 0;
};

// Where an encoding stopped for want of room: at the characters, at a
// parameter chunk or at the end chunk.
enum class EncodeResult { done, no_room_characters, no_room_parameter, no_room_end };

// Encodes one escaped entry text into `block` from byte `start` on, in the
// shape described at the top of this file. The room for each piece of a run
// of plain characters is made once, so the loop over its characters only
// stores bytes.
// `index` is either map of codeindex.h; no character takes more than
// `most_index_bytes`. Without `kStores` it only measures: every length and
// position is worked out as when storing, and nothing is stored.
template <class Index, bool kStores = true>
class EntryEncoder {
public:
    EntryEncoder(EntryBlock& block, std::uint64_t start, const Index& index,
                 std::size_t most_index_bytes)
        : block_(block),
          index_(index),
          most_index_bytes_(most_index_bytes),
          piece_units_(std::max<std::size_t>(1, kPieceBytes / most_index_bytes)),
          start_(start),
          length_(start) {}

    EncodeResult encode(std::span<const char16_t> text) {
        if (!room(4)) return EncodeResult::no_room_characters;
        open_text_chunk();
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t run = escapes::find_unit_in<escapes::EntryEscapeStarts>(
                text.data() + pos, text.size() - pos);
            if (!put_characters(text.subspan(pos, run))) return EncodeResult::no_room_characters;
            pos += run;
            if (pos == text.size()) break;
            const escapes::EntryEscape escape = escapes::entry_escape_at(text, pos);
            if (escape.kind == escapes::EntryEscape::parameter) {
                pos += 1;
                if (!put_parameter(escapes::read_parameter(text, pos))) {
                    return EncodeResult::no_room_parameter;
                }
                continue;
            }
            pos += 2;
            if (!put_characters({&escape.character, 1})) return EncodeResult::no_room_characters;
        }
        return finish() ? EncodeResult::done : EncodeResult::no_room_end;
    }

    // Encodes a shown form in UTF-8 (see lexcrib::add_shown_entry): a
    // percent sign followed by digits is a parameter, "%%" and any other one
    // a percent sign, and every other character itself, which is what the
    // escaped entry text escaped_from_shown makes of it reads as.
    EncodeResult encode_shown(std::string_view shown) {
        if (!room(4)) return EncodeResult::no_room_characters;
        open_text_chunk();
        std::size_t pos = 0;
        while (pos < shown.size()) {
            const std::size_t run =
                lexcrib::wordscan::find_any<escapes::kPercent>(shown, pos) - pos;
            if (!put_utf8_characters(shown.substr(pos, run)))
                return EncodeResult::no_room_characters;
            pos += run;
            if (pos == shown.size()) break;
            const escapes::ShownPercent percent = escapes::shown_percent_at(shown, pos);
            pos += percent.length;
            if (percent.parameter) {
                if (!put_parameter(escapes::read_parameter(shown, pos))) {
                    return EncodeResult::no_room_parameter;
                }
                continue;
            }
            const char16_t character = escapes::kPercent;
            if (!put_characters({&character, 1})) return EncodeResult::no_room_characters;
        }
        return finish() ? EncodeResult::done : EncodeResult::no_room_end;
    }

    // The entry's bytes so far.
    std::uint64_t length() const { return length_ - start_; }
    // Whether a unit the table lacks has been written as index 95.
    bool lacked_character() const { return lacked_character_; }

private:
    bool room(std::uint64_t more) {
        const std::uint64_t size = length_ + more + kEndChunkRoom;
        return size <= block_.capacity || block_.grow(size);
    }

    bool put_characters(std::span<const char16_t> units) {
        while (!units.empty()) {
            const std::span<const char16_t> piece =
                units.first(std::min(units.size(), piece_units_));
            units = units.subspan(piece.size());
            if (!room(piece.size() * most_index_bytes_ + kChunkSplitRoom)) return false;
            put_piece(piece, piece.size());
            if (length() > block_.limit) return false;
        }
        return true;
    }

    // put_characters for a run of UTF-8, a piece of whole characters at a
    // time: a byte gives at most one unit, so room for the piece's bytes is
    // room for its units.
    bool put_utf8_characters(std::string_view bytes) {
        const std::size_t piece_bytes = std::max<std::size_t>(piece_units_, 4);
        while (!bytes.empty()) {
            const std::size_t cut = piece_end(bytes, std::min(bytes.size(), piece_bytes));
            if (!room(cut * most_index_bytes_ + kChunkSplitRoom)) return false;
            if constexpr (std::is_pointer_v<Index> && kStores) {
                put_utf8_piece(bytes.substr(0, cut));
            } else {
                put_piece(Utf8Units(bytes.substr(0, cut)), cut);
            }
            if (length() > block_.limit) return false;
            bytes.remove_prefix(cut);
        }
        return true;
    }

    // Where a piece of `bytes` that should end at `target` (4 or more) ends:
    // there, or before the character that a reading from the start would
    // find running across it, so that the pieces read as the whole does.
    // Only continuation bytes can lie inside a character, at most 3 of them,
    // after a byte that is none; a continuation byte that no well-formed
    // character takes in reads as a character of its own.
    static std::size_t piece_end(std::string_view bytes, std::size_t target) {
        const auto continues = [&](std::size_t at) {
            return (static_cast<unsigned char>(bytes[at]) & 0xC0U) == 0x80U;
        };
        if (target == bytes.size() || !continues(target)) return target;
        std::size_t start = target - 1;
        while (start + 3 > target && continues(start)) --start;
        if (continues(start)) return target;  // four in a row: a stray one
        const std::size_t length = lexcrib::utf8_char_at(bytes, start).length;
        return start + length > target ? start : target;
    }

    // Stores the indices of `piece`, for which room has been made. Most are a
    // single byte in an open chunk with room left; the others take escape
    // bytes, or a new text chunk when the open one's 24-bit size would
    // overflow. The position stays in a local, as a byte store may alias any
    // member.
    //
    // Through the full map, a unit with a form whose four bytes fit the open
    // chunk is stored as those four bytes; the next unit overwrites those
    // past its own, and four bytes are cleared after the last unit. Both
    // stores stay within the room made for the piece: the end chunk's four
    // bytes, which every request for room includes (room()), lie past the
    // piece's bytes and its chunk split. A piece of at most `most_units`
    // units whose forms all fit the open chunk (nearly always: a chunk holds
    // 16 MB) is stored with no test of the chunk's end, up to its first unit
    // without a form.
    template <class Units>  // a range of UTF-16 units
    void put_piece(const Units& piece, std::size_t most_units) {
        constexpr bool kHasForms = std::is_pointer_v<Index>;
        std::span<std::uint8_t> out;
        if constexpr (kStores) out = {block_.data, static_cast<std::size_t>(block_.capacity)};
        const IndexRef index = index_;  // a pointer map is copied into a register
        auto at = static_cast<std::size_t>(length_);
        std::size_t chunk_end = chunk_payload_end();
        auto next = piece.begin();
        const auto end = piece.end();
        if constexpr (kHasForms) {
            if (at + most_units * kFormMostBytes <= chunk_end) {
                for (; next != end; ++next) {
                    const std::uint64_t form = index->forms[*next];
                    const auto bytes = static_cast<std::size_t>(form >> 32);
                    if (bytes == 0) break;
                    if constexpr (kStores)
                        store_form(out.subspan(at).template first<kFormMostBytes>(), form);
                    at += bytes;
                }
            }
        }
        for (; next != end; ++next) {
            const char16_t unit = *next;
            if constexpr (kHasForms) {
                const std::uint64_t form = index->forms[unit];
                const auto bytes = static_cast<std::size_t>(form >> 32);
                if (bytes != 0 && at + kFormMostBytes <= chunk_end) {
                    if constexpr (kStores)
                        store_form(out.subspan(at).template first<kFormMostBytes>(), form);
                    at += bytes;
                    continue;
                }
            }
            std::uint32_t code = code_index(index, unit);
            if (!kHasForms && code <= kIndexEscapeStep && at < chunk_end) {
                if constexpr (kStores) out[at] = static_cast<std::uint8_t>(code);
                ++at;
                continue;
            }
            if (code == lexcrib::kNoCodeIndex) {
                code = kMissingCharacterIndex;
                lacked_character_ = true;
            }
            if (at + index_bytes(code) > chunk_end) {
                length_ = at;
                close_text_chunk_padded();
                open_text_chunk();
                at = static_cast<std::size_t>(length_);
                chunk_end = chunk_payload_end();
            }
            if constexpr (kStores) {
                for (; code > kIndexEscapeStep; code -= kIndexEscapeStep) out[at++] = kIndexEscape;
                out[at++] = static_cast<std::uint8_t>(code);
            } else {
                at += index_bytes(code);
            }
        }
        if constexpr (kHasForms && kStores)
            store_form(out.subspan(at).template first<kFormMostBytes>(), 0);
        length_ = at;
    }

    // The range of the byte after a three-byte lead byte, as
    // second_byte_range gives it, in two tests: A0 after E0, 9F after ED.
    static constexpr unsigned second_low(unsigned lead) { return lead == 0xE0 ? 0xA0 : 0x80; }
    static constexpr unsigned second_high(unsigned lead) { return lead == 0xED ? 0x9F : 0xBF; }
    static_assert([] {
        for (unsigned lead = 0xE0; lead <= 0xEF; ++lead) {
            const lexcrib::ByteRange range = lexcrib::second_byte_range(static_cast<unsigned char>(lead));
            if (range.low != second_low(lead) || range.high != second_high(lead)) return false;
        }
        return true;
    }());

    // The unit of a well-formed three-byte form at `next`, before `end`: a
    // lead byte E0 to EF and two continuation bytes, the first of them in
    // the lead's range. 0 when none stands there: such a unit is U+0800 or
    // more.
    static std::uint32_t three_byte_unit(const char* next, const char* end) {
        const auto lead = static_cast<unsigned char>(next[0]);
        if (end - next < 3 || lead < 0xE0) return 0;
        const auto second = static_cast<unsigned char>(next[1]);
        const auto third = static_cast<unsigned char>(next[2]);
        if (lead > 0xEF || second < second_low(lead) || second > second_high(lead) || (third ^ 0x80u) > 0x3Fu)
            return 0;
        return (std::uint32_t{lead & 0x0Fu} << 12) | (std::uint32_t{second & 0x3Fu} << 6) | (third & 0x3Fu);
    }

    // put_piece of a piece of UTF-8 through the full map, for which room has
    // been made: the shown form is read far more often than escaped text is
    // written, and most of it is ASCII, taken eight bytes a step, letters of
    // two bytes and characters of three (CJK, typographic quotes; one unit
    // each), read here without the general reader's tests. Where one of
    // those has no form, and at any other character (four bytes, a byte that
    // starts none), put_piece takes the rest of the piece from there: every
    // step here ends at the start of a character, so it reads the rest as it
    // would have read the whole. So does a piece whose forms might not fit
    // the open chunk.
    void put_utf8_piece(std::string_view piece) {
        namespace wordscan = lexcrib::wordscan;
        auto at = static_cast<std::size_t>(length_);
        if (at + piece.size() * kFormMostBytes > chunk_payload_end()) {
            put_piece(Utf8Units(piece), piece.size());
            return;
        }
        const std::span<std::uint8_t> out(block_.data, static_cast<std::size_t>(block_.capacity));
        const std::uint64_t* const forms = index_->forms.data();
        const bool ascii_as_is = index_->ascii_as_is;
        // Stores the form of `unit`; false when it has none.
        const auto put_form = [&](std::uint32_t unit) {
            const std::uint64_t form = forms[unit];
            const auto bytes = static_cast<std::size_t>(form >> 32);
            if (bytes == 0) return false;
            store_form(out.subspan(at).first<kFormMostBytes>(), form);
            at += bytes;
            return true;
        };
        const char* next = piece.data();
        const char* const end = next + piece.size();
        while (next != end) {
            const auto lead = static_cast<unsigned char>(*next);
            if (lead < 0x80) {
                // Eight bytes at once where they are all ASCII: a copy where
                // ASCII is its own payload byte.
                if (end - next >= 8 && wordscan::all_ascii<char>(wordscan::load(next))) {
                    const char* const word_end = next + 8;
                    if (ascii_as_is) {
                        std::memcpy(out.subspan(at, 8).data(), next, 8);
                        at += 8;
                        next = word_end;
                        continue;
                    }
                    while (next != word_end && put_form(static_cast<unsigned char>(*next))) ++next;
                    if (next != word_end) break;
                    continue;
                }
                if (ascii_as_is) {
                    out[at++] = lead;
                } else if (!put_form(lead)) {
                    break;
                }
                ++next;
                continue;
            }
            // A two-byte form: a lead byte C2 to DF and a continuation byte.
            if (lead - 0xC2u <= 0xDFu - 0xC2u) {
                if (end - next < 2) break;
                const auto trail = static_cast<unsigned char>(next[1]);
                if ((trail ^ 0x80u) > 0x3Fu) break;
                // The lead's marker 110 and the trail's 10 taken off at once.
                if (!put_form((std::uint32_t{lead} << 6) + trail - ((0xC0u << 6) | 0x80u))) break;
                next += 2;
                continue;
            }
            const std::uint32_t unit = three_byte_unit(next, end);
            if (unit == 0 || !put_form(unit)) break;
            next += 3;
        }
        const auto pos = static_cast<std::size_t>(next - piece.data());
        store_form(out.subspan(at).first<kFormMostBytes>(), 0);
        length_ = at;
        if (pos < piece.size()) put_piece(Utf8Units(piece.substr(pos)), piece.size() - pos);
    }

    // Closes the text chunk, pads it and adds a parameter chunk and a new text
    // chunk.
    bool put_parameter(std::uint32_t stored) {
        if (length() + kChunkBreakRoom > block_.limit || !room(kChunkBreakRoom)) {
            return false;
        }
        close_text_chunk_padded();
        put_header(length_, kChunkParameter, stored);
        length_ += 4;
        open_text_chunk();
        return true;
    }

    // Closes the last text chunk and adds the end chunk.
    bool finish() {
        put_header(open_header_, kChunkText, payload_length());
        if (length() + 4 > block_.limit || !room(4)) return false;
        put_header(length_, kChunkEnd, 0);
        length_ += 4;
        return true;
    }

    std::uint32_t payload_length() const {
        return static_cast<std::uint32_t>(length_ - open_header_ - 4);
    }
    std::size_t chunk_payload_end() const {
        return static_cast<std::size_t>(open_header_ + 4 + kMaxChunkSize);
    }

    void open_text_chunk() {
        open_header_ = length_;
        length_ += 4;
    }

    void close_text_chunk_padded() {
        put_header(open_header_, kChunkText, payload_length());
        while (length() % 4 != 0) {
            if constexpr (kStores) block_.data[length_] = 0;
            ++length_;
        }
    }

    void put_header(std::uint64_t at, std::uint32_t type, std::uint32_t size) {
        if constexpr (kStores)
            store_le(std::span<std::uint8_t>(block_.data + at, 4), type | (size << 8));
    }

    using IndexRef = std::conditional_t<std::is_pointer_v<Index>, const Index, const Index&>;

    EntryBlock& block_;
    IndexRef index_;
    const std::size_t most_index_bytes_;
    const std::size_t piece_units_;
    const std::uint64_t start_;      // the entry's first byte in the block
    std::uint64_t length_;           // the end of the bytes written, in the block
    std::uint64_t open_header_ = 0;  // the open text chunk's header, in the block
    bool lacked_character_ = false;  // a unit the table lacks was written as index 95
};

// A buffer of the entry's own, growing geometrically.
class OwnEntryBlock : public EntryBlock {
public:
    explicit OwnEntryBlock(std::size_t most_index_bytes)
        : cap_(kMaxLength + encoding_overshoot(most_index_bytes)) {
        limit = kMaxLength;
    }
    bool grow(std::uint64_t size) override {
        const std::uint64_t want = lexcrib::grown_capacity(capacity, size, cap_);
        return want != 0 && grow_exactly(want);
    }
    bool grow_exactly(std::uint64_t size) {
        if (!lexcrib::resize_held(bytes_, size)) return false;
        data = bytes_.get();
        capacity = size;
        return true;
    }
    std::uint8_t* release() { return bytes_.release(); }

private:
    MemHolder<std::uint8_t> bytes_;
    std::uint64_t cap_;
};

// The container's data block: the entry is written where the next entry
// starts, and becomes one only when append_entry_in_place takes it.
class DataBlock : public EntryBlock {
public:
    DataBlock(STR_Maker* maker, std::size_t most_index_bytes) : maker_(maker) {
        const std::uint64_t room = data_block_room(std::uint64_t{maker->offs_count} + 1);
        const std::uint64_t start = next_entry_start(maker);
        limit = room > start ? room - start : 0;
        cap_ = start + limit + encoding_overshoot(most_index_bytes);
        update();
    }
    bool grow(std::uint64_t size) override {
        const bool grown = reserve_data(maker_, size, cap_);
        update();
        return grown;
    }

private:
    void update() {
        data = maker_->data;
        capacity = maker_->data_alloc;
    }
    STR_Maker* maker_;
    std::uint64_t cap_;
};


// Gives the container its map of its code page unless it has one; false
// after saying it could not.
inline bool has_container_map(STR_Maker* maker, std::int16_t flags) {
    if (maker->uni_index != nullptr ||
        build_container_map(maker, units_span(maker->mb2uni, maker->mb2uni_len))) {
        return true;
    }
    str_error("Can't allocate memory to start encoding STR entry from Unicode");
    if (reports(flags)) str_error("Error on unicode string encoding");
    return false;
}

inline void report_add_failure(std::int16_t flags) {
    if (reports(flags)) str_error("Error on adding STR_Maker entry");
}

// The bytes an index of the container's code page takes at most.
inline std::size_t most_index_bytes_of(const STR_Maker& maker) {
    return index_bytes(largest_code_index(units_span(maker.mb2uni, maker.mb2uni_len)));
}

}  // namespace lexcrib::codec
