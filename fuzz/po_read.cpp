// SPDX-License-Identifier: MIT
// The input as a PO file: read it; when it has no errors, write its messages
// and read the written file. The second reading must find no fault and give
// back every message's context, source, translations, flags and obsolete
// mark, and writing again must give the same bytes.
#include <string>
#include <string_view>

#include "fuzz_helpers.h"
#include "po/pofile.h"

namespace {

bool same_message(const lexcrib::PoMessage& a, const lexcrib::PoMessage& b) {
    return a.msgctxt == b.msgctxt && a.msgid == b.msgid && a.msgid_plural == b.msgid_plural &&
           a.msgstr == b.msgstr && a.flags == b.flags && a.obsolete == b.obsolete &&
           a.previous_msgid == b.previous_msgid && a.previous_msgctxt == b.previous_msgctxt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_stdout();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const lexcrib::PoCatalog first = lexcrib::read_po(bytes);
    if (first.has_errors()) return 0;
    const std::string written = lexcrib::write_po(first.messages);
    const lexcrib::PoCatalog second = lexcrib::read_po(written);
    if (!second.diagnostics.empty()) fuzz::broken("written file has a fault");
    if (second.messages.size() != first.messages.size()) fuzz::broken("message count changed");
    for (std::size_t i = 0; i < first.messages.size(); ++i)
        if (!same_message(first.messages[i], second.messages[i])) fuzz::broken("message changed");
    if (lexcrib::write_po(second.messages) != written) fuzz::broken("second writing differs");
    return 0;
}
