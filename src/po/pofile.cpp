// SPDX-License-Identifier: MIT
// pofile: the messages and catalogs of PO files, their flags and the
// header's fields. The reader is in reader.cpp, the writer in writer.cpp.
#include "po/pofile.h"

#include <algorithm>
#include <unordered_set>

#include "po/flags.h"

namespace lexcrib {

bool PoMessage::has_flag(std::string_view flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// A plural message gives its first form here. The result refers into msgstr, or to a static empty
// string that outlives the call.
const std::string& PoMessage::translation() const {
    static const std::string none;
    return msgstr.empty() ? none : msgstr.front();
}

bool PoCatalog::has_errors() const {
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [](const PoDiagnostic& d) { return d.error; });
}

// The pointer leads into messages, so it is good only until that vector changes.
const PoMessage* PoCatalog::header() const {
    for (const PoMessage& message : messages)
        if (message.is_header()) return &message;
    return nullptr;
}

// Puts "fuzzy" first and keeps the other flags in the order of their first appearance, without
// repeats: {"c-format", "fuzzy", "c-format"} becomes {"fuzzy", "c-format"}.
std::vector<std::string> ordered_flags(const std::vector<std::string>& given) {
    std::vector<std::string> flags;
    // The views point into the strings of the input, not of the result, whose strings move when it
    // grows.
    std::unordered_set<std::string_view> seen;
    if (std::find(given.begin(), given.end(), "fuzzy") != given.end()) {
        flags.emplace_back("fuzzy");
        seen.insert("fuzzy");
    }
    for (const std::string& flag : given)
        if (seen.insert(flag).second) flags.push_back(flag);
    return flags;
}

// Nearly all messages' flags are in order, and need no reordered copy. A
// message has one or two flags, but a file may give one thousands: no search
// of those before.
bool flags_in_order(const std::vector<std::string>& flags) {
    if (flags.size() < 2) return true;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // This also catches a second "fuzzy" after a leading one.
        if (i > 0 && flags[i] == "fuzzy") return false;
        if (!seen.insert(flags[i]).second) return false;
    }
    return true;
}

// The first matching line wins and the name's case counts. A field with nothing after its colon
// gives an empty string, not nullopt.
std::optional<std::string> po_header_field(std::string_view header, std::string_view name) {
    for (std::size_t pos = 0; pos < header.size();) {
        std::size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view line = header.substr(pos, end - pos);
        // The line must be longer than the name, so that the index of the colon is in range.
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == ':') {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
                value.remove_suffix(1);
            return std::string(value);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> po_header_charset(std::string_view header) {
    const auto type = po_header_field(header, "Content-Type");
    if (!type) return std::nullopt;
    const std::size_t at = type->find("charset=");
    if (at == std::string::npos) return std::nullopt;
    // Skips the 8 bytes of "charset=". In "text/plain; charset=UTF-8" the match is at 12, so the
    // name runs from 20 to 25.
    std::size_t end = at + 8;
    while (end < type->size() && (*type)[end] != ';' && (*type)[end] != ' ') ++end;
    return type->substr(at + 8, end - at - 8);
}

std::optional<std::string> po_header_foreign_charset(std::string_view header) {
    std::optional<std::string> charset = po_header_charset(header);
    // Compared before the case is folded, so a lower-case "charset" counts as a foreign name.
    if (!charset || *charset == "CHARSET") return std::nullopt;
    std::string name = *charset;
    // Only ASCII letters change, whatever the locale. The copy is folded so that the caller gets
    // the header's own spelling.
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (name == "UTF-8" || name == "UTF8") return std::nullopt;
    return charset;
}

}  // namespace lexcrib
