// SPDX-License-Identifier: MIT
// strmaker: the STR file in memory and everything that touches its bytes.
//
// It owns, each in a file of its own under src/core/:
//   - `STR_Maker`, the container: header, entry offsets and data block, read
//     whole from an STR file or built entry by entry and written out again
//     (strmaker.cpp, which describes the file's layout);
//   - the code page tables ("MBToUni.dat" and its reverse twin) that map one
//     code index to one UTF-16 unit (strmaker_codepage.cpp);
//   - the entry codec: entry chunk bytes -> escaped entry text, and -> the
//     shown form in UTF-8 that PO files carry (strmaker_decode.cpp); escaped
//     entry text or the shown form -> entry chunk bytes, one entry
//     (strmaker_encode.cpp) or a batch (strmaker_batch.cpp), both through the
//     encoder of entry_encoder.h. The chunk format is described in
//     entry_codec.h, which those files share, and the escapes in
//     text/escapes.h;
//   - the one channel for failure messages, `str_error` / `str_ferror`
//     (strmaker_messages.cpp), and the `flags` word that decides whether a
//     failure is reported.
// It stands on lbfileio, on unitext's string length, on the text layer
// (escapes, unit scanners, UTF-8) and on the fast layer (the encoder's maps
// back to code indices, the batch encoding's job on threads). The formats are
// described for modders in docs/formats.md.
//
// Statuses are 0 for success and -1 for failure. Every buffer handed to the
// caller was obtained through lexcrib::mem_resize and is released with
// lexcrib::mem_free. The entry decoder and encoder take no flags and always
// report, but for lexcrib::decode_entry_quietly, which never does.
//
// A container's life: value-initialise it (or `strmaker_clear`), fill it with
// `strmaker_fread` or `strmaker_add_unicode_entry`, load a code page with
// `str_mb2uni_fread`, and release it and all it owns with `strmaker_free`.
// After any failed call the container is only fit to be released.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- The flags word that the string-table operations take and pass on.
namespace lexcrib {
// Bit 0: report failures through str_error / str_ferror.
inline constexpr std::int16_t kReportFailures = 1;
// Bit 1: print progress and structure lines on standard output.
inline constexpr std::int16_t kShowProgress = 2;

constexpr bool reports(std::int16_t flags) { return (flags & kReportFailures) != 0; }
constexpr bool shows_progress(std::int16_t flags) { return (flags & kShowProgress) != 0; }
}  // namespace lexcrib

// What one payload byte yields at one escape level; defined with the entry
// decoder in strmaker_decode.cpp.
struct STR_DecodedByte;
// The entry encoder's map from a unit back to its code index and bytes;
// defined in codeindex.h.
struct STR_EncoderMap;

struct STR_Maker {
    std::uint8_t magic[4];     // signature as read; the writer always writes "BFST"
    std::int32_t file_id;      // the table's identifier
    std::uint32_t offs_alloc;  // slots allocated in `offsets`
    std::uint32_t offs_count;  // entries in use
    std::int32_t* offsets;     // entry start within `data`; negative: entry absent
    std::uint32_t data_alloc;  // bytes allocated in `data`
    std::uint32_t data_len;    // bytes of the data block
    std::uint8_t* data;        // the data block
    std::int32_t mb2uni_len;   // units in `mb2uni`
    char16_t* mb2uni;          // code index -> unit
    std::int32_t uni2mb_len;   // units in `uni2mb`
    char16_t* uni2mb;          // the reverse table, loaded only on request
    std::int32_t file_size;    // length of the STR file last read; -1 unmeasurable
    // Not in the file: unit -> lowest code index of `mb2uni` and the bytes it
    // takes (the full map of codeindex.h), built by the encoder on first use
    // so each character is looked up in constant time.
    STR_EncoderMap* uni_index;
    // Not in the file: what every payload byte yields at every escape level
    // through `mb2uni`, built by str_mb2uni_fread along with the table so that
    // the decoder handles each byte with one lookup; null when no table was
    // read. Its size grows with `mb2uni_len` (256 elements per 254 units,
    // and 15 rows of 256 more, which repeat the last).
    STR_DecodedByte* mb2uni_decoded;
};

// ===========================================================================
// Container
// ===========================================================================

// Sets every field to its empty value without freeing anything. Returns 0.
std::int16_t strmaker_clear(STR_Maker* maker);
// Frees every array the container owns and the container itself (which must
// have come from lexcrib::mem_resize). Returns 0.
std::int16_t strmaker_free(STR_Maker* maker);
namespace lexcrib {
// Empties the container of its header values and entries, as strmaker_clear
// leaves them, for a new table to be built in it, but keeps its arrays: the
// offsets and the data block keep their room (every offset -1 and every byte
// 0 again, as fresh room is) and the code page tables stay. A table built
// from another's texts can so reuse the memory that table was read into.
void strmaker_empty(STR_Maker* maker);
}  // namespace lexcrib

// Resize `offsets` / `data` to exactly `slots` / `bytes` elements, keeping
// those that stay; new offsets are -1, new bytes 0. Return 0, or -1 with the
// array and its size unchanged.
std::int16_t strmaker_set_offsalloc(STR_Maker* maker, std::uint32_t slots);
std::int16_t strmaker_set_dataalloc(STR_Maker* maker, std::uint32_t bytes);
// Appends a copy of `len` bytes as the next entry, at the next multiple of 4
// of the data block, with zero bytes before and after it up to multiples of 4.
// Returns 0, or -1 (nothing appended) for a negative length, for null bytes
// with a positive length, when the file would grow past 2,147,483,647 bytes,
// or when memory runs out. Reports nothing. The block grows by itself, its
// new bytes zero as strmaker_set_dataalloc leaves them.
std::int16_t strmaker_add_entry(STR_Maker* maker, const std::uint8_t* bytes, std::int32_t len);
// Points `*entry` at entry `index` inside `data` (no copy: valid while the
// container lives) and returns its size in bytes. Returns 0 with `*entry` null
// for an absent entry or an index past the end, and a negative size with
// `*entry` null for an entry that starts beyond the data block. `flags` is
// not used.
std::int32_t strmaker_get_entry(const STR_Maker* maker, const std::uint8_t** entry,
                                std::uint32_t index, std::int16_t flags);
// Reads a whole STR file from `stream` (opened "rb", at its start) into a
// cleared container: header, offsets and data block. Returns 0, or -1 after a
// report under flags bit 0; what was read so far stays in the container, to
// be freed with it.
std::int16_t strmaker_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags);
namespace lexcrib {
// strmaker_fread's two steps, for a reader that may take the data block in
// windows instead (str_open). The first reads the header and the offset
// table, with strmaker_fread's checks and reports, sets `block_len` to the
// length of the data block that follows and leaves the stream there, with
// no data block in the container yet. The second reads that block whole.
// Both return 0, or -1 after a report under flags bit 0.
std::int16_t strmaker_fread_offsets(STR_Maker* maker, std::FILE* stream, std::int16_t flags,
                                    std::uint32_t& block_len);
std::int16_t strmaker_fread_block(STR_Maker* maker, std::FILE* stream, std::uint32_t block_len,
                                  std::int16_t flags);
// Where the bytes of entry `index` end in a data block of `block_len` bytes,
// for an entry that starts inside it: at the next entry's offset when that is
// not smaller and lies inside the block, else at the block's end (the rule of
// strmaker_get_entry).
std::int64_t entry_end(const STR_Maker& maker, std::uint32_t index, std::int64_t block_len);
// The size strmaker_get_entry gives for entry `index` of a data block of
// `block_len` bytes, whether or not the block has been read: 0 for an index
// past the table or an absent entry, negative for an entry that starts past
// the block.
std::int32_t entry_size(const STR_Maker& maker, std::uint32_t index, std::int64_t block_len);
}  // namespace lexcrib
// Writes the container as an STR file to `stream` (opened "wb"). Returns 0
// when every byte reached the stream without error, else -1 after a report
// under flags bit 0 ("%s when writing STR file"). The stream is not flushed
// or closed: that, and its failure, is the caller's.
std::int16_t strmaker_fwrite(const STR_Maker* maker, std::FILE* stream, std::int16_t flags);

// ===========================================================================
// Code page tables
// ===========================================================================

// Reads "MBToUni.dat" (signature "BFMU") from `stream` into `mb2uni` and
// `mb2uni_len`, replacing any table there, and builds `mb2uni_decoded` from
// it; `uni_index` is dropped, for the encoder to build from the new table.
// Returns 0, or -1 after a report under flags bit 0 ("Can't malloc codepage
// conversion array" also when memory runs out for `mb2uni_decoded`); the
// array may then hold a partial table, freed with the container, and
// `mb2uni_decoded` is null.
std::int16_t str_mb2uni_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags);
// Where the file name begins in `path`: after the later of the last "/" and the
// last "\", else the start; null for a null path. Points into `path`.
const char* filename_from_path(const char* path);

// ===========================================================================
// Entry decoding
// ===========================================================================

// Decodes entry `index` through `mb2uni` (by way of `mb2uni_decoded` when
// that was built) into a new escaped entry text, terminated by a 0 unit,
// owned by the caller. Returns
//   - the text's length in units, with `*text` set (0 and an empty text for an
//     absent or empty entry);
//   - 0 with `*text` null when memory ran out for an empty text;
//   - -1 when the entry is faulty: an entry that starts beyond the data block
//     (reported as "Error in STR structure" under flags bit 0) or one the
//     decoder refuses (reported by the decoder). `*text` is then an empty text
//     or the text decoded before the fault, or null when memory ran out.
// Whatever `*text` holds is the caller's in every case.
std::int32_t strmaker_get_unicode_entry(const STR_Maker* maker, char16_t** text,
                                        std::uint32_t index, std::int16_t flags);

namespace lexcrib {
// strmaker_get_unicode_entry with flags 0 that reports nothing at all, not
// even a fault or a failed allocation: the same text, result and ownership.
// Several threads may decode entries of one container at once this way, once
// it is loaded and no longer changes, each with a lexcrib::AllocationTally
// alive on it (the program's count of allocations is not for threads).
std::int32_t decode_entry_quietly(const STR_Maker* maker, char16_t** text, std::uint32_t index);
// The same for an entry whose bytes are `bytes` (empty: an absent or empty
// entry), wherever they are held: the container gives only its code page.
std::int32_t decode_bytes_quietly(const STR_Maker* maker, char16_t** text,
                                  std::span<const std::uint8_t> bytes);

}  // namespace lexcrib

// Decodes `entry_size` bytes of entry chunks through `table` (a null table
// decodes every text chunk to nothing; an index at or past `table_len` gives
// U+005F). On success returns 0,
// `*text` a new terminated escaped entry text owned by the caller and
// `*text_len` its length. On a structural fault returns -1 after its report,
// with `*text` the text of the chunks before the fault (still the caller's)
// and `*text_len` unchanged. When memory runs out returns -1 with `*text`
// null.
std::int16_t str_data_decode(char16_t** text, std::int32_t* text_len, const char16_t* table,
                             std::int32_t table_len, const std::uint8_t* entry,
                             std::int32_t entry_size);

namespace lexcrib {

// What one payload byte yields in the shown form (see ShownEntryDecoder): its
// UTF-8 bytes, `advance` of them (0 for an escape byte and for a surrogate),
// and whether it is a surrogate, which has no UTF-8 form of its own. Eight
// bytes, so that a cell's address is one scaled index.
struct ShownByte {
    char bytes[4];
    std::uint8_t advance;
    std::uint8_t not_plain;
    std::uint8_t unused[2];
};

// Decodes entries straight to the form the PO side carries: the shown form of
// entrytext.h (escaped entry text with its backslash escapes undone; "%%" and
// "%N" kept) in UTF-8, one table lookup per payload byte, where going by way
// of the escaped entry text would take a second pass and a conversion.
class ShownEntryDecoder {
public:
    // A decoder for the code page `maker.mb2uni` (it copies what it needs).
    // Throws std::bad_alloc when memory for its table (256 cells of 8 bytes
    // per escape level of the code page, as STR_Maker::mb2uni_decoded has)
    // cannot be had.
    explicit ShownEntryDecoder(const STR_Maker& maker);

    // Sets `out` to the shown form of entry `index` of `maker` (empty for an
    // absent or empty entry) and returns true. Returns false, with `out`
    // unspecified, for an entry to be taken through strmaker_get_unicode_entry
    // instead: a faulty one (which that then reports), one holding a
    // surrogate unit (a pair or not: the UTF-8 conversion there judges it),
    // one with digits right after a parameter (the shown form reads them
    // into its number as the encoder does, keeping 24 bits), and when memory
    // runs out. Reports nothing.
    bool decode(std::string& out, const STR_Maker& maker, std::uint32_t index) const;

private:
    std::vector<ShownByte> rows_;  // 256 per escape level, as STR_Maker::mb2uni_decoded
    bool has_marks_ = false;       // some cell is a surrogate's
    bool ascii_as_is_ = false;     // indices 0 to 127 hold U+0000 to U+007F
};

}  // namespace lexcrib

// ===========================================================================
// Entry encoding
// ===========================================================================

// Encodes `text_len` units of escaped entry text into new entry bytes, with
// each character as the lowest index of `table` that holds it (95 when none
// does). On success returns 0 with `*bytes` owned by the caller and
// `*bytes_len` their number; on failure (memory, after a report) returns -1
// with `*bytes` null.
std::int16_t str_data_encode_r(std::uint8_t** bytes, std::int32_t* bytes_len, const char16_t* table,
                               std::int32_t table_len, const char16_t* text, std::int32_t text_len);
// Encodes a terminated escaped entry text (null: an empty one) through the
// container's `mb2uni` straight into the data block, as the next entry.
// Returns 0, or -1 with no entry appended:
//   - when the map of codeindex.h cannot be built: "Can't allocate memory to
//     start encoding STR entry from Unicode" always, then "Error on unicode
//     string encoding" under flags bit 0;
//   - when the data block or the offsets cannot grow for the entry, for want
//     of memory or because the file would pass 2,147,483,647 bytes: "Error on
//     adding STR_Maker entry" under flags bit 0.
std::int16_t strmaker_add_unicode_entry(STR_Maker* maker, const char16_t* text, std::int16_t flags);

namespace lexcrib {

// Appends the terminated escaped entry texts `texts` (null: an empty one) to
// `maker` as entries, with the same bytes, offsets, result and messages as
// strmaker_add_unicode_entry called for each in order. An empty container
// given 65,536 texts or more without flags bit 1 has them encoded on worker
// threads, in two passes (lay_out_entries_in_parts of fast/jobs.h: one that
// measures the entries, one that writes each where it belongs in a data
// block allocated once); when that cannot be done whole, the container is
// emptied again and takes them one after another, which says what went
// wrong. Where a job over the table takes one thread (table_threads of
// fast/threads.h, LEXCRIB_THREADS=1) it goes one after another from the
// start. On threads the calls of mem_resize are others (a scratch block for
// each thread, one data block) and so is their count.
std::int16_t add_unicode_entries(STR_Maker* maker, std::span<const char16_t* const> texts,
                                 std::int16_t flags);

// Writes the STR file that strmaker_fwrite would write of the empty container
// `maker` (its file_id set, its code page loaded) given the texts `texts` as
// add_unicode_entries takes them, to `stream`, a new file at its start that
// seek_output (platform/files.h) can move back, without ever holding the
// data block whole: the entries are encoded one after another into a window
// of about a megabyte, which goes to the stream each time it fills, after
// room for the header and offsets; those are written last, over that room.
// A table's data block is then never fresh memory, which on this tool's
// tables cost more than encoding it on threads in two passes saved. Where a
// job over the table takes threads, chunks of 2,048 entries are encoded on
// worker threads while this thread writes the chunks before them
// (take_chunks_made_ahead of fast/jobs.h), and the windows take over from
// the first chunk that could not be made; the workers' mem_resize calls are
// not counted. Returns 0; -1 after the messages strmaker_add_unicode_entry
// gives for the first entry that cannot be added (flags as there, but for
// bit 1, which is not looked at: progress is shown by adding the entries one
// by one), or, once every entry was encoded, after the message
// strmaker_fwrite gives for a failed write. The container then holds the
// offsets, but no data block; it is only fit to be released.
std::int16_t write_unicode_entries(STR_Maker* maker, std::span<const char16_t* const> texts,
                                   std::FILE* stream, std::int16_t flags);

// Encodes the shown form `shown` (entrytext.h) of an entry, in well-formed
// UTF-8, through the container's `mb2uni` straight into the data block, as
// the next entry: the same bytes as strmaker_add_unicode_entry gives for the
// escaped entry text that escaped_from_shown makes of it, without making it.
// Like that terminated text, the entry ends at the first byte 0 (U+0000).
// A byte that does not start a well-formed character stands for U+FFFD.
// Returns and reports as strmaker_add_unicode_entry does with flags 0.
// `in_code_page`, unless null, is set to whether the code page holds every
// character of `shown` outside its parameters (U+FFFD for each byte that
// does not start a well-formed character): false also when the entry could
// not be added, or when `shown` has a U+0000 (the characters after it were
// not looked at).
std::int16_t add_shown_entry(STR_Maker* maker, std::string_view shown,
                             bool* in_code_page = nullptr);

}  // namespace lexcrib

// ===========================================================================
// Failure messages: one line "STR Support: <text>" on standard output.
// ===========================================================================

// Prints "STR Support: `text`" and a line feed. Returns 1.
int str_error(const char* text);
// Formats like printf and prints the result through str_error; a text of any
// length is printed whole. Returns 1.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::int16_t
str_ferror(const char* format, ...);

// ===========================================================================
// Kept for other callers: part of the module's interface, not used by the
// tool itself.
// ===========================================================================

// Reads the reverse table (signature "BFUM") into `uni2mb` and `uni2mb_len`,
// with the contract of str_mb2uni_fread.
std::int16_t str_uni2mb_fread(STR_Maker* maker, std::FILE* stream, std::int16_t flags);
// Writes the escaped characters of one text payload and a terminator to `out`,
// which has room for two units per payload byte plus one. Returns the units
// written, or -1 (only the terminator written) when there is no table.
std::int32_t str_data_strchunk_decode(char16_t* out, const char16_t* table, std::int32_t table_len,
                                      const std::uint8_t* payload, std::int32_t payload_len);
