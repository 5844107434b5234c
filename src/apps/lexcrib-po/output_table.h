// SPDX-License-Identifier: MIT
// output_table: the table that import makes, built while the PO file is read.
//
// It holds every entry of the template in order, each its translation or
// else the template's text, in the container the template was read into.
// While translations come in the template's order, as export, msgcat -F and
// msgmerge write them, each is encoded where its entry stands and the
// entries before it take the template's text: no translation is kept. One
// for an entry already placed ends that, and so does one the table in the
// making cannot take (it may hold template texts that later translations
// would have made smaller): from then on translations are kept, a shown form
// in UTF-8 each, and finish() builds the table again from them and the
// entries placed before.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "apps/lexcrib-po/report.h"
#include "apps/lexcrib-po/table.h"
#include "core/holders.h"

namespace lexcrib::po_app {

class OutputTable {
public:
    // The output for the template `source`, which must outlive it, built in
    // `maker`, an empty container with the target's code page loaded.
    OutputTable(const Table& source, MakerHolder maker) : source_(source), maker_(std::move(maker)) {}

    // Entry i's translation, in well-formed UTF-8. True when it has been
    // encoded and the code page held all of its characters; false when it
    // lacks one, or when the translation is only kept for now. Throws
    // std::bad_alloc when memory to keep it runs out.
    bool translate(std::size_t i, std::string_view translation);

    // The whole table, for the caller; a file_trouble of the first entry
    // that could not be encoded, or std::bad_alloc when the table cannot
    // be had.
    MakerHolder finish(Report& report);

private:
    bool prepare();
    bool place_template_entries(std::size_t end);
    std::optional<std::size_t> build_again();

    const Table& source_;
    MakerHolder maker_;
    bool prepared_ = false;
    std::size_t placed_ = 0;                // the entries in the table so far
    std::optional<EntryTexts<char>> kept_;  // translations, once they are kept
};

}  // namespace lexcrib::po_app
