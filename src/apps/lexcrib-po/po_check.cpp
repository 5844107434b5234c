// SPDX-License-Identifier: MIT
// Checking a PO file against its template.
#include "apps/lexcrib-po/po_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "apps/lexcrib-po/files.h"
#include "apps/lexcrib-po/output_table.h"
#include "po/pofile.h"
#include "text/entrytext.h"
#include "text/utf8.h"

namespace lexcrib::po_app {

namespace {

// The index a msgctxt names: decimal digits without a leading zero.
std::optional<std::size_t> entry_index(const std::string& context) {
    if (context.empty() || context.size() > 10 || (context.size() > 1 && context[0] == '0'))
        return std::nullopt;
    std::size_t value = 0;
    for (char c : context) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// Reports parameters that differ between a source and its translation, in
// msgfmt's words for a qt-format string.
void check_parameters(Report& report, const std::string& file, std::size_t line, std::string_view source,
                      std::string_view translation) {
    // Without a "%" neither text has parameters; most texts have none.
    if (source.find(u'%') == source.npos && translation.find(u'%') == translation.npos) return;
    const auto wanted = shown_parameters(source);
    const auto given = shown_parameters(translation);
    for (std::uint32_t n : wanted)
        if (!std::binary_search(given.begin(), given.end(), n))
            report.error(file, line,
                         "a format specification for argument " + std::to_string(n) +
                             " doesn't exist in 'msgstr'");
    for (std::uint32_t n : given)
        if (!std::binary_search(wanted.begin(), wanted.end(), n))
            report.error(file, line,
                         "a format specification for argument " + std::to_string(n) +
                             ", as in 'msgstr', doesn't exist in 'msgid'");
}

// Checks the messages of a PO file one by one, as the reader hands them over,
// against the template, marks their translations and hands them to the output
// (import only).
class MessageCheck {
public:
    MessageCheck(Report& report, const std::string& po_path, const Table& source, const CodePage& page,
                 bool use_fuzzy, OutputTable* output)
        : report_(report), po_path_(po_path), source_(source), page_(page), use_fuzzy_(use_fuzzy),
          output_(output), seen_at_(source.size(), 0), translated_(source.size(), false),
          fuzzy_(source.size(), false) {}

    // Returns the template's text when it is the message's msgid and stays
    // where it is as long as the template does, for the reader to keep
    // instead of a copy.
    std::optional<std::string_view> check(const PoMessage& message) {
        if (message.obsolete || message.is_header()) return std::nullopt;
        const std::optional<std::size_t> entry = entry_of(message);
        if (!entry) return std::nullopt;
        const std::size_t i = *entry;
        const std::optional<std::string_view> msgid = shown_utf8(report_, source_, i, msgid_);
        if (!msgid) return std::nullopt;
        if (message.msgid != *msgid) {
            report_.warning(po_path_, message.line,
                            "msgid no longer matches entry " + std::to_string(i) + " of " + source_.path +
                                " (its source changed since the translation); the template's "
                                "text is used");
            return std::nullopt;
        }
        take_translation(i, message);
        return source_.shown.has(i) ? msgid : std::nullopt;
    }

    // The entries with messages, counted by what the PO file gave them.
    Counts count() const {
        Counts counts;
        for (std::size_t i = 0; i < source_.size(); ++i) {
            if (!source_.has_message(i)) continue;
            if (translated_[i]) {
                ++counts.translated;
            } else if (fuzzy_[i]) {
                ++counts.fuzzy;
            } else {
                ++counts.untranslated;
            }
        }
        return counts;
    }

private:
    void error(const PoMessage& message, const std::string& text) {
        report_.error(po_path_, message.line, text);
    }

    // The entry that `message` stands for, or nothing after an error that
    // says why it stands for none.
    std::optional<std::size_t> entry_of(const PoMessage& message) {
        const std::optional<std::size_t> named = named_entry(message);
        if (!named) return std::nullopt;
        const std::size_t i = *named;
        if (seen_at_[i] != 0) {
            error(message, "msgctxt " + quoted_excerpt(*message.msgctxt) +
                               " appears twice (first on line " + std::to_string(seen_at_[i]) +
                               ")");
            return std::nullopt;
        }
        seen_at_[i] = message.line;
        if (message.msgid_plural) {
            error(message, "plural forms (msgid_plural) cannot be stored: a string table entry has "
                           "one form");
            return std::nullopt;
        }
        return i;
    }

    // The entry with a message that the msgctxt of `message` names, or
    // nothing after an error.
    std::optional<std::size_t> named_entry(const PoMessage& message) {
        if (!message.msgctxt) {
            error(message, "message without msgctxt; each message names its entry's index there");
            return std::nullopt;
        }
        const std::optional<std::size_t> index = entry_index(*message.msgctxt);
        if (!index || *index >= source_.size()) {
            error(message, "msgctxt " + quoted_excerpt(*message.msgctxt) +
                               " is not an entry index of " + source_.path + " (0 to " +
                               std::to_string(source_.size()) + " - 1)");
            return std::nullopt;
        }
        if (!source_.has_message(*index)) {
            error(message, "msgctxt " + quoted_excerpt(*message.msgctxt) + " names entry " +
                               std::to_string(*index) + ", which is empty in " + source_.path);
            return std::nullopt;
        }
        return index;
    }

    // Takes the translation of `message`, the message of entry i, unless it
    // has none or is fuzzy and fuzzy ones are not used.
    void take_translation(std::size_t i, const PoMessage& message) {
        const std::string& msgstr = message.translation();
        if (msgstr.empty()) return;
        if (message.fuzzy() && !use_fuzzy_) {
            fuzzy_[i] = true;
            return;
        }
        check_parameters(report_, po_path_, message.msgstr_line, message.msgid, msgstr);
        if (msgstr.find('\0') != std::string::npos) {
            // An entry's text ends at its first U+0000: what follows would be lost.
            report_.error(
                po_path_, message.msgstr_line,
                "entry " + std::to_string(i) +
                    ": the translation holds a NUL character (U+0000), where the entry would "
                    "end: the rest would be lost");
            return;
        }
        translated_[i] = true;
        // Most translations use only characters of the code page: the
        // encoder tells so as it goes, or else their UTF-8 does; the others
        // are looked at one by one.
        const bool in_code_page = output_ != nullptr && output_->translate(i, msgstr);
        // A string whose escapes make bytes that are not UTF-8 is an error
        // of the file, reported once it is read: what is found in it here
        // is never printed.
        if (!in_code_page && !page_.holds_all_of(msgstr)) {
            translation_.clear();
            append_utf16(translation_, msgstr);
            check_characters(report_, po_path_, message.msgstr_line, i, translation_, page_);
        }
    }

    Report& report_;
    const std::string& po_path_;
    const Table& source_;
    const CodePage& page_;
    bool use_fuzzy_;
    OutputTable* output_;               // null: the translations are only checked
    std::vector<std::size_t> seen_at_;  // the line of each entry's message; 0: none yet
    std::vector<bool> translated_;      // entries whose message gives a translation
    std::vector<bool> fuzzy_;           // entries whose message is a fuzzy translation
    // Buffers kept from message to message.
    std::string msgid_;
    std::u16string translation_;
};

}  // namespace

Counts check_po(Report& report, const std::string& po_path, const Table& source, const CodePage& page,
                bool use_fuzzy, OutputTable* output) {
    // The reader's own diagnostics come first, and it has some only at the
    // end of the file: what the messages show is held until then.
    Report held = report.holding();
    MessageCheck check(held, po_path, source, page, use_fuzzy, output);
    // The check needs the strings and the flags only, and lends the reader
    // the template's texts for the msgids that match them.
    PoReader reader(
        [&](const PoMessage& message) {
            if (const std::optional<std::string_view> same = check.check(message)) reader.lend_msgid(*same);
        },
        PoComments::flags_only, PoHandOver::looks_only);
    refuse_if_too_large(report, po_path);
    read_in_blocks(report, po_path, [&](std::string_view block) { reader.read(block); });
    const std::vector<PoDiagnostic> diagnostics = reader.finish();
    for (const PoDiagnostic& d : diagnostics) report.print(po_path, d.line, d.column, d.error, d.text);
    report.count_unshown_errors(reader.unkept_diagnostics());
    report.append_held(held);
    report.print_unshown();  // before the statistics that follow
    return check.count();
}

void print_statistics(const Counts& counts) {
    std::string line =
        std::to_string(counts.translated) + " translated message" + (counts.translated == 1 ? "" : "s");
    if (counts.fuzzy > 0)
        line += ", " + std::to_string(counts.fuzzy) + " fuzzy translation" + (counts.fuzzy == 1 ? "" : "s");
    if (counts.untranslated > 0)
        line += ", " + std::to_string(counts.untranslated) + " untranslated message" +
                (counts.untranslated == 1 ? "" : "s");
    (void)std::fprintf(stderr, "%s.\n", line.c_str());
}

void check_characters(Report& report, const std::string& file, std::size_t line, std::size_t entry,
                      std::u16string_view shown, const CodePage& page) {
    // A text whose every unit the page holds has no character to report,
    // whatever its parameters: most translations end here.
    if (page.holds(shown)) return;
    std::vector<char32_t> reported;
    for_each_shown_char(shown, [&](const ShownChar& ch) {
        if (page.holds(ch.units)) return;
        if (std::find(reported.begin(), reported.end(), ch.code_point) != reported.end()) return;
        reported.push_back(ch.code_point);
        report.warning(file, line,
                       "entry " + std::to_string(entry) + ": " + describe_char(ch.code_point) +
                           " is not in the code page " + page.path() + "; it would become \"_\"");
    });
}

}  // namespace lexcrib::po_app
