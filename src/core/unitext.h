// SPDX-License-Identifier: MIT
// unitext: a UTF-16 text file loaded whole, with the start of every line; the
// same line starts found a window at a time in a file that is not loaded;
// and small functions on UTF-16 strings. It stands on lbfileio, on unitscan,
// on strmaker's message channel and on the parts of fast/jobs.h's scans.
//
// A line break is CR, LF, CR LF or LF CR; LF LF and CR CR are two breaks. A
// line runs from its start up to the next line's start, so its break is part
// of it, and the text after the last break is a line of its own (empty when the
// text ends with a break). A byte order mark is only the very first unit.
// Units are compared as numbers; surrogate pairs are not interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "platform/memory.h"
#include "text/unitscan.h"

struct TXTUNI_File {
    std::uint32_t offs_alloc;   // slots allocated in `line_offs`
    std::uint32_t lines_count;  // lines found; their starts are line_offs[0..]
    std::int32_t* line_offs;    // start of each line as a unit index; -1: no line
    std::uint32_t data_alloc;   // units allocated in `data`
    std::int32_t data_len;      // units of text read from the file
    char16_t* data;             // the text, followed by two zero units
};

// Sets every field to its empty value without freeing anything. Returns 0.
int txtuni_clear(TXTUNI_File* file);
// Releases both arrays and the structure itself (which must come from
// lexcrib::mem_resize). Returns 0.
int txtuni_free(TXTUNI_File* file);
// Resize `line_offs` / `data` to exactly `slots` / `units` elements, keeping
// those that stay; new line starts are -1, new units 0. Return 0, or -1 with
// the array and its size unchanged.
std::int16_t txtuni_set_offsalloc(TXTUNI_File* file, std::uint32_t slots);
std::int16_t txtuni_set_dataalloc(TXTUNI_File* file, std::uint32_t units);
// Loads the whole file behind `stream` (opened "rb", at its start) into a
// cleared buffer as native units (an odd last byte is dropped) and finds its
// lines; the first line starts after a byte order mark. Returns 0, or -1 after
// a report under flags bit 0; what was obtained stays in the buffer, to be
// released with it.
std::int16_t txtuni_read(TXTUNI_File* file, std::FILE* stream, std::int16_t flags);

// Lines in the first `count` units: breaks + 1; 1 for a count of 0 or less.
std::int32_t unicode_buf_lines_count(const char16_t* buf, std::int32_t count);
// The index after the first break that begins in [start, count), or -1. May
// look at buf[count] to see whether a break there has a second unit.
std::int32_t unicode_buf_newln_offs(const char16_t* buf, std::int32_t start, std::int32_t count);
// Units before the first 0 unit; 0 for a null string.
std::int32_t unicode_strlen(const char16_t* text);


namespace lexcrib {

// The starts of the lines of a text file that is not loaded, found from its
// bytes a window at a time (the scan of fast/jobs.h's scan_in_windows) as
// txtuni_read finds them in the loaded text: the first after a byte order
// mark, then one after every break, the last at the end of the text when it
// ends with a break. For a little-endian machine, whose units are the
// file's bytes as they stand.
//
// The file may be scanned in parts at once. Whether a break is one unit or
// two depends on the units before it (CR LF CR is a pair and a single CR),
// so each part takes the breaks of every run of CR and LF units that begins
// in it, following such a run past its end; a part that begins inside a run
// leaves the units of that run to the part before.
class LineStartScan {
public:
    // For a file of `units` whole units (an odd last byte is not one), in
    // `parts` parts as scan_in_windows splits it (1 or more), which scans a
    // block of exactly 2 * units bytes.
    LineStartScan(std::uint32_t units, unsigned parts);

    // Whether the memory for the parts could be had; without it, nothing
    // else may be called.
    bool usable() const { return parts_ != nullptr; }

    // Takes, for part `part`, the line starts after the breaks it takes in
    // `window`, the file's bytes from `at` on (both even), and returns where
    // the part's next window starts: its end, or the start of a break in its
    // last unit, to be seen again with the unit after it; the end of the
    // file once the part is done. 0 when memory for the starts runs out.
    // The windows of a part come in order, the first of a later part
    // starting with the unit before the part, as scan_in_windows gives
    // them; the parts may be scanned at once.
    std::uint64_t operator()(unsigned part, std::span<const std::uint8_t> window, std::uint64_t at);

    // Once every part is done: puts the starts of all parts together, in
    // order. False when memory for that runs out.
    bool join();

    // Where each line starts, in bytes from the start of the file (once
    // joined).
    std::span<const std::int32_t> byte_starts() const {
        return {parts_[0].starts.get(), parts_[0].count};
    }

private:
    struct Part {
        std::uint64_t begin = 0;  // its first unit
        std::uint64_t end = 0;    // the unit after its last
        bool started = false;
        bool in_run_before = false;  // at units of a run that began before it
        // The unit after the last break it took; a break there goes on from it.
        std::uint64_t after_break = UINT64_MAX;
        MemHolder<std::int32_t> starts;
        std::uint32_t count = 0;
        std::uint32_t alloc = 0;
    };

    static bool add(Part& part, std::uint64_t unit);
    std::uint64_t window_end(const Part& part, std::uint64_t end) const;
    std::uint64_t take_breaks(Part& part, const char16_t* units, std::size_t count, std::size_t pos,
                              std::uint64_t first);

    std::uint32_t units_;
    unsigned parts_count_;
    std::unique_ptr<Part[]> parts_;
};

}  // namespace lexcrib

// ---- Kept for other callers: part of the module's interface, not used by the
// ---- tool itself.

// Narrowing copy, terminator included: units above U+00FF become "_". `out`
// must hold one byte per unit. Returns 0.
int str_wtos(char* out, const char16_t* text);
