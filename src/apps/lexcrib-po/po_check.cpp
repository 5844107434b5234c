// SPDX-License-Identifier: MIT
// Checking a PO file against its template.
#include "apps/lexcrib-po/po_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "apps/lexcrib-po/files.h"
#include "apps/lexcrib-po/names.h"
#include "apps/lexcrib-po/output_table.h"
#include "core/strmaker.h"
#include "po/pofile.h"
#include "text/entrytext.h"
#include "text/utf8.h"

namespace lexcrib::po_app {

namespace {

// The index a msgctxt names: decimal digits without a leading zero.
std::optional<std::size_t> entry_index(std::string_view context) {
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
    // Without a "%" neither text has parameters; most texts have none. A
    // translation that is its source (a name, a number, a file made with
    // msgen) has the same parameters.
    if (source.find(u'%') == source.npos && translation.find(u'%') == translation.npos) return;
    if (source == translation) return;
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

// How a message names an entry: by its msgctxt, or by a reference.
struct Naming {
    std::size_t index;
    std::size_t how;  // kByContext, or the reference's place among the message's references
};
constexpr std::size_t kByContext = static_cast<std::size_t>(-1);

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The entry index in `word`, a reference "NAME:INDEX" (a "#:" word, or a
// msgctxt in that form, which Translate Toolkit gives messages of one text),
// when the file name NAME ends in is `file`, in any case. Every message of
// a large file is asked this: it looks at the word's end only.
std::optional<std::size_t> referenced_index(std::string_view word, std::string_view file) {
    const std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos || colon < file.size()) return std::nullopt;
    const std::size_t start = colon - file.size();
    if (start > 0 && word[start - 1] != '/' && word[start - 1] != '\\') return std::nullopt;
    if (word.compare(start, file.size(), file) != 0) {  // mostly the same spelling
        for (std::size_t i = 0; i < file.size(); ++i)
            if (lower_ascii(word[start + i]) != lower_ascii(file[i])) return std::nullopt;
    }
    return entry_index(word.substr(colon + 1));
}

// Checks the messages of a PO file one by one, as the reader hands them over,
// against the template, marks their translations and hands them to the output
// (import only).
class MessageCheck {
public:
    MessageCheck(Report& report, const std::string& po_path, const Table& source, const CodePage& page,
                 bool use_fuzzy, OutputTable* output)
        : report_(report), po_path_(po_path), source_(source), page_(page), use_fuzzy_(use_fuzzy),
          output_(output), file_name_(filename_from_path(source.path.c_str())), seen_at_(source.size(), 0),
          translated_(source.size(), false), fuzzy_(source.size(), false) {}

    // Returns the template's text when it is the message's msgid and stays
    // where it is as long as the template does, for the reader to keep
    // instead of a copy.
    std::optional<std::string_view> check(const PoMessage& message) {
        if (message.obsolete) return std::nullopt;
        if (message.is_header()) {
            foreign_charset_ = po_header_foreign_charset(message.translation()).has_value();
            return std::nullopt;
        }
        // The reader reports the charset; the strings are not UTF-8, and
        // no msgid can match.
        if (foreign_charset_ || !find_entries(message)) return std::nullopt;
        std::optional<std::string_view> same;
        for (const Naming& naming : entries_) {
            const std::size_t i = naming.index;
            const std::optional<std::string_view> msgid = shown_utf8(report_, source_, i, msgid_);
            if (!msgid) continue;
            ++compared_;
            if (message.msgid != *msgid) {
                ++outdated_;
                report_.warning(po_path_, message.line,
                                "msgid no longer matches entry " + std::to_string(i) + " of " + source_.path +
                                    " (its source changed since the translation); the template's text is used");
                continue;
            }
            take_translation(i, message);
            if (source_.shown.has(i)) same = msgid;
        }
        return same;
    }

    // What the messages gave: the entries with messages, counted by what
    // the PO file gave them, and how many msgids were out of date.
    PoCheck result() const {
        PoCheck found;
        for (std::size_t i = 0; i < source_.size(); ++i) {
            if (!source_.has_message(i)) continue;
            if (translated_[i]) {
                ++found.counts.translated;
            } else if (fuzzy_[i]) {
                ++found.counts.fuzzy;
            } else {
                ++found.counts.untranslated;
            }
        }
        found.compared = compared_;
        found.outdated = outdated_;
        found.use_fuzzy = use_fuzzy_;
        found.po_path = po_path_;
        found.template_path = source_.path;
        return found;
    }

private:
    void error(const PoMessage& message, const std::string& text) {
        report_.error(po_path_, message.line, text);
    }

    // How `naming` of `message` is told in a diagnostic.
    static std::string told(const PoMessage& message, const Naming& naming) {
        if (naming.how == kByContext) return "msgctxt " + quoted_excerpt(*message.msgctxt);
        return "the reference " + message.references[naming.how];
    }

    std::string not_an_index(const std::string& what) const {
        return what + " is not an entry index of " + source_.path + " (0 to " + std::to_string(source_.size()) +
               " - 1)";
    }

    // Sets `entries_` to the entries that `message` stands for: its
    // msgctxt's, or without one those its references name. False after an
    // error that says why it stands for none.
    bool find_entries(const PoMessage& message) {
        entries_.clear();
        for (std::size_t r = 0; r < message.references.size(); ++r) {
            const std::optional<std::size_t> index = referenced_index(message.references[r], file_name_);
            if (!index) continue;
            const bool again = std::any_of(entries_.begin(), entries_.end(),
                                           [&](const Naming& named) { return named.index == *index; });
            if (!again) entries_.push_back({*index, r});
        }
        if (message.msgctxt) {
            if (!take_context(message)) return false;
        } else if (entries_.empty()) {
            error(message, "message without msgctxt; each message names its entry's index there");
            return false;
        }
        if (message.msgid_plural) {
            for (const Naming& naming : entries_) (void)usable(message, naming);
            error(message, "plural forms (msgid_plural) cannot be stored: a string table entry has one form");
            return false;
        }
        std::erase_if(entries_, [&](const Naming& naming) { return !usable(message, naming); });
        return !entries_.empty();
    }

    // Makes the entry that the msgctxt of `message` names its only one;
    // false after an error: a msgctxt that names no entry, or another entry
    // than its references name.
    bool take_context(const PoMessage& message) {
        const std::string& context = *message.msgctxt;
        std::optional<std::size_t> index = entry_index(context);
        if (!index) index = referenced_index(context, file_name_);
        if (!index || *index >= source_.size()) {
            error(message, not_an_index("msgctxt " + quoted_excerpt(context)));
            return false;
        }
        const bool referenced = std::any_of(entries_.begin(), entries_.end(),
                                            [&](const Naming& named) { return named.index == *index; });
        if (!entries_.empty() && !referenced) {
            error(message, "msgctxt " + quoted_excerpt(context) + " names entry " + std::to_string(*index) + ", but " +
                               told(message, entries_.front()) + " names entry " +
                               std::to_string(entries_.front().index) + "; correct the one that is wrong");
            return false;
        }
        entries_.assign(1, Naming{*index, kByContext});
        return true;
    }

    // Whether the entry that `message` names by `naming` can take it: an
    // entry of the template with a message that no earlier message named.
    // Reports why not.
    bool usable(const PoMessage& message, const Naming& naming) {
        const std::size_t i = naming.index;
        if (i >= source_.size()) {
            error(message, not_an_index(told(message, naming)));
            return false;
        }
        if (!source_.has_message(i)) {
            error(message, told(message, naming) + " names entry " + std::to_string(i) + ", which is empty in " +
                               source_.path);
            return false;
        }
        if (seen_at_[i] != 0) {
            const std::string first = std::to_string(seen_at_[i]);
            error(message, naming.how == kByContext
                               ? told(message, naming) + " appears twice (first on line " + first + ")"
                               : told(message, naming) + " names entry " + std::to_string(i) +
                                     ", which the message on line " + first + " names too");
            return false;
        }
        seen_at_[i] = message.line;
        return true;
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
    std::string file_name_;             // the template's, as references name it
    std::vector<std::size_t> seen_at_;  // the line of each entry's message; 0: none yet
    std::vector<bool> translated_;      // entries whose message gives a translation
    std::vector<bool> fuzzy_;           // entries whose message is a fuzzy translation
    bool foreign_charset_ = false;      // the header names another charset than UTF-8
    std::size_t compared_ = 0;
    std::size_t outdated_ = 0;
    // Buffers kept from message to message.
    std::vector<Naming> entries_;
    std::string msgid_;
    std::u16string translation_;
};

// The line msgfmt --statistics prints, to standard error.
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

}  // namespace

PoCheck check_po(Report& report, const std::string& po_path, const Table& source, const CodePage& page,
                 bool use_fuzzy, OutputTable* output) {
    // The reader's own diagnostics come first, and it has some only at the
    // end of the file: what the messages show is held until then.
    Report held = report.holding();
    MessageCheck check(held, po_path, source, page, use_fuzzy, output);
    // The check needs the strings, the flags and the references only, and
    // lends the reader the template's texts for the msgids that match them.
    PoReader reader(
        [&](const PoMessage& message) {
            if (const std::optional<std::string_view> same = check.check(message)) reader.lend_msgid(*same);
        },
        PoComments::flags_and_references, PoHandOver::looks_only);
    refuse_if_too_large(report, po_path);
    read_in_blocks(report, po_path, [&](std::string_view block) { reader.read(block); });
    const std::vector<PoDiagnostic> diagnostics = reader.finish();
    for (const PoDiagnostic& d : diagnostics) report.print(po_path, d.line, d.column, d.error, d.text);
    report.count_unshown_errors(reader.unkept_diagnostics());
    report.append_held(held);
    report.print_unshown();  // before the statistics that follow
    return check.result();
}

int end_po_run(Report& report, const PoCheck& check) {
    const bool done = report.errors() == 0;
    const int status = done ? kDone : report.end_with_errors();
    if (done) print_statistics(check.counts);
    const std::size_t fuzzy = check.counts.fuzzy;
    if (done && fuzzy > 0 && !check.use_fuzzy) {
        (void)std::fprintf(stderr,
                           "%s: %zu fuzzy translation%s left out, the template's text used instead; review "
                           "them, or take them as they are with --use-fuzzy\n",
                           kProgram, fuzzy, fuzzy == 1 ? " was" : "s were");
    }
    if (check.outdated * 2 > check.compared) {
        const std::string& table = check.template_path;
        const std::string base = has_extension(table, ".str") ? table.substr(0, table.size() - 4) : table;
        (void)std::fprintf(stderr,
                           "%s: most msgids (%zu of %zu) no longer match %s: %s was made for an older table; "
                           "bring it up to date first: lexcrib-po export %s && msgmerge --previous -U %s %s.pot\n",
                           kProgram, check.outdated, check.compared, table.c_str(), check.po_path.c_str(),
                           base.c_str(), check.po_path.c_str(), base.c_str());
    }
    return status;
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
