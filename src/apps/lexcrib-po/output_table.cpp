// SPDX-License-Identifier: MIT
// The table that import makes.
#include "apps/lexcrib-po/output_table.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/strmaker.h"

namespace lexcrib::po_app {

namespace {

// Adds entry `i` of the template to `maker` as the template has it: an
// absent one with the offset it was read with, the others encoded from their
// text. False when it could not be encoded.
bool add_template_entry(STR_Maker* maker, const Table& source, std::size_t i) {
    if (source.absent[i]) {
        maker->offsets[maker->offs_count++] = source.offsets[i];
        return true;
    }
    // Template texts are mostly shown forms in UTF-8, which the encoder takes
    // as they are.
    const std::int16_t status = source.shown.has(i) ? add_shown_entry(maker, source.shown[i])
                                                    : strmaker_add_unicode_entry(maker, source.escaped[i].data(), 0);
    return status == 0;
}

// An entry as it was placed in a container.
struct Placed {
    std::int32_t offset;  // as placed: negative for an absent entry
    std::size_t start;    // a present one's bytes in the data block
    std::size_t size;
};

// Where the first `count` entries of `maker`, placed in order, lie: each
// ends where the next one present starts, the last at the end of the block.
std::vector<Placed> placed_entries(const STR_Maker& maker, std::size_t count) {
    std::vector<Placed> placed(count);
    std::size_t next_start = maker.data_len;
    for (std::size_t i = count; i-- > 0;) {
        const std::int32_t offset = maker.offsets[i];
        placed[i] = {offset, 0, 0};
        if (offset < 0) continue;
        placed[i].start = static_cast<std::size_t>(offset);
        placed[i].size = next_start - placed[i].start;
        next_start = placed[i].start;
    }
    return placed;
}

}  // namespace

bool OutputTable::translate(std::size_t i, std::string_view translation) {
    bool in_code_page = false;
    if (!kept_ && i >= placed_ && prepare() && place_template_entries(i) &&
        add_shown_entry(maker_.get(), translation, &in_code_page) == 0) {
        placed_ = i + 1;
        return in_code_page;
    }
    if (!kept_) kept_.emplace(source_.size());
    kept_->set(i, translation);
    return false;
}

MakerHolder OutputTable::finish(Report& report) {
    if (!prepare()) throw std::bad_alloc();
    std::optional<std::size_t> failed;
    errno = 0;
    if (kept_) {
        failed = build_again();
    } else if (!place_template_entries(source_.size())) {
        failed = placed_;
    }
    if (failed) {
        unless_memory_ran_out();
        file_trouble(report, source_.path, "entry " + std::to_string(*failed) + " cannot be encoded");
    }
    return std::move(maker_);
}

// Gives the table its identifier and room for every offset, once: not
// before the first entry is placed, so that a PO file whose messages are
// all refused costs no table.
bool OutputTable::prepare() {
    if (prepared_) return true;
    maker_->file_id = source_.file_id;
    const std::uint64_t slots = std::uint64_t{source_.size()} + 1;
    prepared_ = slots <= UINT32_MAX && strmaker_set_offsalloc(maker_.get(), static_cast<std::uint32_t>(slots)) == 0;
    return prepared_;
}

// The template's text for the entries from the last one placed to `end`;
// false, with `placed_` at the entry, when one could not be encoded.
bool OutputTable::place_template_entries(std::size_t end) {
    for (; placed_ < end; ++placed_) {
        if (!add_template_entry(maker_.get(), source_, placed_)) return false;
    }
    return true;
}

// Builds the table again in the same container: the entries placed before
// translations were kept are taken as they were encoded, the translations
// kept encoded, the rest placed as usual. Returns the first entry that could
// not be encoded, if one could not.
std::optional<std::size_t> OutputTable::build_again() {
    const std::vector<Placed> placed = placed_entries(*maker_, placed_);
    const std::vector<std::uint8_t> bytes(maker_->data, maker_->data + maker_->data_len);
    strmaker_empty(maker_.get());
    maker_->file_id = source_.file_id;
    for (std::size_t i = 0; i < source_.size(); ++i) {
        bool added = true;
        if (kept_->has(i)) {
            added = add_shown_entry(maker_.get(), (*kept_)[i]) == 0;
        } else if (i >= placed.size()) {
            added = add_template_entry(maker_.get(), source_, i);
        } else if (source_.absent[i]) {
            maker_->offsets[maker_->offs_count++] = placed[i].offset;
        } else {
            added = strmaker_add_entry(maker_.get(), bytes.data() + placed[i].start,
                                       static_cast<std::int32_t>(placed[i].size)) == 0;
        }
        if (!added) return i;
    }
    return std::nullopt;
}

}  // namespace lexcrib::po_app
