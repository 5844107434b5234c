// SPDX-License-Identifier: MIT
// unitext: the Unicode text buffer.
#include "core/unitext.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "core/lbfileio.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "core/strmaker.h"
#include "fast/jobs.h"

using lexcrib::reports;
using lexcrib::set_array_size;
using lexcrib::shows_progress;

int txtuni_clear(TXTUNI_File* file) {
    *file = TXTUNI_File{};
    return 0;
}

int txtuni_free(TXTUNI_File* file) {
    lexcrib::mem_free(file->line_offs);
    lexcrib::mem_free(file->data);
    lexcrib::mem_free(file);
    return 0;
}

std::int16_t txtuni_set_offsalloc(TXTUNI_File* file, std::uint32_t slots) {
    return set_array_size(file->line_offs, file->offs_alloc, slots, std::int32_t{-1}) ? 0 : -1;
}

std::int16_t txtuni_set_dataalloc(TXTUNI_File* file, std::uint32_t units) {
    return set_array_size(file->data, file->data_alloc, units, char16_t{0}) ? 0 : -1;
}

namespace {

// Two zero units after the text let the line functions look one unit past a
// break at its very end, and keep the text terminated.
constexpr std::uint32_t kZeroUnitsAfterText = 2;
// Line starts beyond the last line stay -1: room for the start after the
// last break and one more.
constexpr std::uint32_t kSpareLineSlots = 2;

// `buf[pos]` is a break: the index after it, its second unit included.
std::int32_t past_break(const char16_t* buf, std::int32_t pos) {
    const char16_t first = buf[pos];
    const char16_t other = first == u'\n' ? u'\r' : u'\n';
    return buf[pos + 1] == other ? pos + 2 : pos + 1;
}

// The first guess at the number of lines, from the units: a line of a string
// table is rarely shorter than this. A file of shorter ones grows the array.
constexpr std::uint32_t kUnitsPerLineGuess = 64;

// Fills `line_offs` with the start of every line of the loaded text in one
// pass, the first after a byte order mark, growing the array geometrically as
// lines come; at the end it holds exactly the starts and kSpareLineSlots -1
// slots after them. False when memory runs out (the array holds what was
// found so far).
bool find_line_starts(TXTUNI_File* file) {
    const std::uint64_t guess = file->data_len / kUnitsPerLineGuess + kSpareLineSlots + 1;
    if (txtuni_set_offsalloc(file, static_cast<std::uint32_t>(guess)) != 0) return false;
    file->lines_count = 0;
    std::int32_t start = file->data_len > 0 && file->data[0] == u'\uFEFF' ? 1 : 0;
    while (start >= 0) {
        const std::uint64_t needed = std::uint64_t{file->lines_count} + 1 + kSpareLineSlots;
        if (needed > file->offs_alloc) {
            const std::uint64_t want = lexcrib::grown_capacity(file->offs_alloc, needed, UINT32_MAX);
            if (want == 0 || txtuni_set_offsalloc(file, static_cast<std::uint32_t>(want)) != 0) {
                return false;
            }
        }
        file->line_offs[file->lines_count++] = start;
        start = unicode_buf_newln_offs(file->data, start, file->data_len);
    }
    return txtuni_set_offsalloc(file, file->lines_count + kSpareLineSlots) == 0;
}

}  // namespace

std::int32_t unicode_buf_lines_count(const char16_t* buf, std::int32_t count) {
    std::int32_t lines = 1;
    for (std::int32_t pos = 0; pos < count; ++lines) {
        pos = unicode_buf_newln_offs(buf, pos, count);
        if (pos < 0) break;
    }
    return lines;
}

std::int32_t unicode_buf_newln_offs(const char16_t* buf, std::int32_t start, std::int32_t count) {
    if (start >= count) return -1;
    const auto rest = static_cast<std::size_t>(count - start);
    const std::size_t found = lexcrib::find_unit_of<u'\n', u'\r'>(buf + start, rest);
    if (found == rest) return -1;
    return past_break(buf, start + static_cast<std::int32_t>(found));
}

std::int32_t unicode_strlen(const char16_t* text) {
    return text == nullptr ? 0 : static_cast<std::int32_t>(lexcrib::terminated_length(text));
}

int str_wtos(char* out, const char16_t* text) {
    std::size_t i = 0;
    do {
        out[i] = static_cast<char>(text[i] <= 0xFF ? text[i] : u'_');
    } while (text[i++] != u'\0');
    return 0;
}

lexcrib::LineStartScan::LineStartScan(std::uint32_t units, unsigned parts)
    : units_(units), parts_count_(parts), parts_(new (std::nothrow) Part[parts]) {
    if (!parts_) return;
    const std::uint64_t bytes = 2 * std::uint64_t{units};
    for (unsigned k = 0; k < parts; ++k) {
        parts_[k].begin = scan_part_start(bytes, k, parts) / 2;
        parts_[k].end = scan_part_start(bytes, k + 1, parts) / 2;
    }
}

bool lexcrib::LineStartScan::add(Part& part, std::uint64_t unit) {
    if (part.count == part.alloc) {
        const std::uint64_t guess =
            (part.end - part.begin) / kUnitsPerLineGuess + kSpareLineSlots + 1;
        const std::uint64_t want =
            part.alloc == 0
                ? guess
                : lexcrib::grown_capacity(part.alloc, std::uint64_t{part.count} + 1, UINT32_MAX);
        if (want == 0 || !lexcrib::resize_held(part.starts, want)) return false;
        part.alloc = static_cast<std::uint32_t>(want);
    }
    part.starts.get()[part.count++] = static_cast<std::int32_t>(2 * unit);
    return true;
}

namespace {

bool is_break_unit(char16_t unit) { return unit == u'\n' || unit == u'\r'; }

}  // namespace

std::uint64_t lexcrib::LineStartScan::operator()(unsigned part_index,
                                                 std::span<const std::uint8_t> window,
                                                 std::uint64_t at) {
    Part& part = parts_[part_index];
    // The window's storage comes from mem_resize, which makes objects of
    // any type its bytes are read as, and it starts at an even byte of the
    // file: its bytes are the units as they stand.
    const auto* units = reinterpret_cast<const char16_t*>(window.data());
    const std::size_t count = window.size() / 2;
    const std::uint64_t first = at / 2;
    std::size_t pos = 0;
    if (!part.started) {
        part.started = true;
        if (part.begin == 0) {
            pos = count > 0 && units[0] == u'\uFEFF' ? 1 : 0;
            if (!add(part, pos)) return 0;
        } else {
            // The window starts with the unit before the part.
            pos = 1;
            part.in_run_before = is_break_unit(units[0]);
        }
    }
    if (part.in_run_before) {
        while (pos < count && is_break_unit(units[pos])) ++pos;
        if (pos == count) return window_end(part, first + count);
        part.in_run_before = false;
    }
    return take_breaks(part, units, count, pos, first);
}

// Where the next window of `part` starts when this one, which ends before
// unit `end`, holds no more of its breaks: there, or the end of the file
// once the part is done, that is at or past its end, unless a break it
// took ends the window (a run of breaks may go on after it).
std::uint64_t lexcrib::LineStartScan::window_end(const Part& part, std::uint64_t end) const {
    const bool done = end >= units_ || (end >= part.end && end != part.after_break);
    return done ? 2 * std::uint64_t{units_} : 2 * end;
}

// Takes the breaks of `part` in the window of `count` units from unit
// `first` of the file on, from its unit `pos`; returns as operator() does.
std::uint64_t lexcrib::LineStartScan::take_breaks(Part& part, const char16_t* units,
                                                  std::size_t count, std::size_t pos,
                                                  std::uint64_t first) {
    const std::uint64_t done = 2 * std::uint64_t{units_};
    const bool at_end = first + count >= units_;
    for (;;) {
        const std::size_t found = lexcrib::find_unit_of<u'\n', u'\r'>(units + pos, count - pos);
        const std::size_t brk = pos + found;
        if (brk == count) return window_end(part, first + count);
        // A break past the part's end is the next part's, but for one that
        // goes on from the part's last break.
        if (first + brk >= part.end && first + brk != part.after_break) return done;
        if (brk + 1 < count) {
            pos = static_cast<std::size_t>(past_break(units, static_cast<std::int32_t>(brk)));
        } else if (at_end) {
            pos = brk + 1;  // the last unit of the file: nothing follows it
        } else {
            return 2 * (first + brk);  // brk > 0: a window holds 2 units or more
        }
        part.after_break = first + pos;
        if (!add(part, first + pos)) return 0;
    }
}

bool lexcrib::LineStartScan::join() {
    Part& all = parts_[0];
    std::uint64_t total = 0;
    for (unsigned k = 0; k < parts_count_; ++k) total += parts_[k].count;
    if (total > all.alloc) {
        if (!lexcrib::resize_held(all.starts, total)) return false;
        all.alloc = static_cast<std::uint32_t>(total);
    }
    for (unsigned k = 1; k < parts_count_; ++k) {
        Part& part = parts_[k];
        if (part.count == 0) continue;
        std::copy_n(part.starts.get(), part.count, all.starts.get() + all.count);
        all.count += part.count;
        part.starts.reset();
        part.count = part.alloc = 0;
    }
    return true;
}

std::int16_t txtuni_read(TXTUNI_File* file, std::FILE* stream, std::int16_t flags) {
    const bool report = reports(flags);
    if (file == nullptr) {
        if (report) str_ferror("Internal error");
        return -1;
    }
    const std::int32_t length = file_length_opened(stream);
    if (length < 0) {
        if (report) str_ferror("Can't get text file size");
        return -1;
    }
    const auto units = static_cast<std::uint32_t>(length / 2);
    // The units go straight into fresh memory, which is not zeroed first
    // (that would touch every page twice): only the zero units after them.
    const std::uint32_t alloc = units + kZeroUnitsAfterText;
    if (!lexcrib::resize_array(file->data, alloc)) {
        if (report) str_ferror("Cannot allocate memory for text file");
        return -1;
    }
    file->data_alloc = alloc;
    std::fill(file->data + units, file->data + alloc, u'\0');
    file->data_len = static_cast<std::int32_t>(units);
    if (shows_progress(flags)) {
        std::printf("reading %d entries from FILE at %08" PRIxPTR " into %08" PRIxPTR "\n",
                    file->data_len, reinterpret_cast<std::uintptr_t>(stream),
                    reinterpret_cast<std::uintptr_t>(file->data));
    }
    const std::size_t bytes = std::size_t{units} * 2;
    const std::size_t got =
        lexcrib::read_block(stream, {reinterpret_cast<std::uint8_t*>(file->data), bytes});
    if (got != bytes) {
        // What the read did not reach is zero, as in a grown array.
        std::memset(reinterpret_cast<unsigned char*>(file->data) + got, 0, bytes - got);
        if (report) str_ferror("%s when reading text file", lexcrib::errno_text());
        return -1;
    }
    lexcrib::units_from_le_bytes(file->data, units);

    if (!find_line_starts(file)) {
        if (report) str_ferror("Cannot allocate memory for line offsets");
        return -1;
    }
    return 0;
}
