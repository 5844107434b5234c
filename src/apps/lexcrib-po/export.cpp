// SPDX-License-Identifier: MIT
// export: a string table as a PO template, or with a translation table of
// the same shape as a PO file.
//
// A PO message stands for one entry that is present and not empty: msgctxt
// is the entry's index in decimal, msgid the entry as the game shows it (see
// entrytext.h), and a "#: NAME:INDEX" reference keeps index order under
// `msgcat -F`.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lexcrib-po/commands.h"
#include "apps/lexcrib-po/files.h"
#include "apps/lexcrib-po/line_up.h"
#include "apps/lexcrib-po/names.h"
#include "apps/lexcrib-po/table.h"
#include "apps/lexcrib-po/text_check.h"
#include "core/strmaker.h"
#include "fast/jobs.h"
#include "fast/threads.h"
#include "po/pofile.h"
#include "text/entrytext.h"

namespace lexcrib::po_app {

namespace {

// The most seconds SOURCE_DATE_EPOCH may give: the end of the year 9999,
// the last a PO date can hold.
constexpr std::int64_t kLastSecond = 253402300799;

// The seconds that SOURCE_DATE_EPOCH gives, `text`: decimal digits up to
// kLastSecond; nothing for anything else.
std::optional<std::int64_t> epoch_seconds(std::string_view text) {
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > kLastSecond) return std::nullopt;
    }
    return value;
}

// The time the template was made, as gettext dates a template ("2024-05-01
// 12:30+0000"): SOURCE_DATE_EPOCH when it is set, so that a build makes the
// same bytes every time, else the time the STR file was last written. UTC,
// so that the place the export runs in does not show either.
std::string creation_date(Report& report, const std::string& str_file) {
    std::int64_t since_1970 = 0;
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch != nullptr && *epoch != '\0') {
        const std::optional<std::int64_t> given = epoch_seconds(epoch);
        if (!given)
            file_trouble(report, "SOURCE_DATE_EPOCH",
                         std::string("not a number of seconds since 1970 up to the year 9999: '") + epoch + "'");
        since_1970 = *given;
    } else {
        since_1970 = std::clamp<std::int64_t>(modification_time(report, str_file), 0, kLastSecond);
    }
    using namespace std::chrono;
    const sys_seconds time{seconds{since_1970}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[32];
    (void)std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d+0000", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
    return text;
}

// What the header says beyond the table itself.
struct HeaderFacts {
    bool with_translation;
    std::string creation_date;
    std::string language;  // empty for none
};

// The header's fields from the value of PO-Revision-Date on: a template's
// placeholders, which msginit fills in; and for a translation that export
// makes of a table, what msginit --no-translator writes there, the
// template's date as the revision's, which gettext's checks take as
// filled in.
constexpr char kTemplateFields[] =
    "YEAR-MO-DA HO:MI+ZONE\n"
    "Last-Translator: FULL NAME <EMAIL@ADDRESS>\n"
    "Language-Team: LANGUAGE <LL@li.org>\n";
constexpr char kMadeTranslationFields[] =
    "Last-Translator: Automatically generated\n"
    "Language-Team: none\n";

PoMessage header_message(const Table& source, const HeaderFacts& facts) {
    const char* name = filename_from_path(source.path.c_str());
    std::string project(name);
    if (has_extension(project, ".str")) project.resize(project.size() - 4);
    PoMessage header;
    header.comments.push_back(std::string(facts.with_translation ? "Translation" : "Translation template") +
                              " of the string table " + name + ".");
    header.flags.emplace_back("fuzzy");
    header.msgstr.push_back("Project-Id-Version: " + project +
                            "\n"
                            "POT-Creation-Date: " +
                            facts.creation_date +
                            "\n"
                            "PO-Revision-Date: " +
                            (facts.with_translation ? facts.creation_date + "\n" + kMadeTranslationFields : kTemplateFields) +
                            "Language: " +
                            facts.language +
                            "\n"
                            "MIME-Version: 1.0\n"
                            "Content-Type: text/plain; charset=UTF-8\n"
                            "Content-Transfer-Encoding: 8bit\n"
                            "X-Lexcrib-File-Id: " +
                            std::to_string(source.file_id) +
                            "\n"
                            "X-Lexcrib-Entry-Count: " +
                            std::to_string(source.size()) + "\n");
    return header;
}

// What export makes of the entries of a table: each entry's message, in
// order, from the table and its translation. One writer's buffers, refilled
// for every entry, so that a large table is formatted without allocations
// per entry.
class MessageWriter {
public:
    MessageWriter(const Table& source, const std::optional<Table>& translated, bool keep_identical)
        : source_(source), translated_(translated), keep_identical_(keep_identical),
          name_(filename_from_path(source.path.c_str())) {
        message_.references.emplace_back();
        message_.msgctxt.emplace();
        message_.msgstr.emplace_back();
    }

    // Appends entry i's message to `po` (after a blank line unless `po` is
    // empty); says in `report` what keeps it out.
    void append(Report& report, std::size_t i, std::string& po) {
        if (!source_.has_message(i)) return;
        const std::optional<std::string_view> msgid = shown_utf8(report, source_, i, shown_buffer_);
        if (msgid) message_.msgid.assign(*msgid);
        const bool has_msgstr = take_msgstr(report, i);
        if (!msgid || !has_msgstr) return;
        const std::string& msgstr = message_.msgstr.front();
        const std::string index = std::to_string(i);
        message_.references.front().assign(name_).append(":").append(index);
        message_.flags.clear();
        if (has_shown_parameter(message_.msgid) && !misleads_qt_format(message_.msgid) &&
            !misleads_qt_format(msgstr))
            message_.flags.emplace_back("qt-format");
        *message_.msgctxt = index;
        append_po(po, message_);
    }

private:
    // Sets the message's msgstr to entry i's translation, empty where there
    // is none or where it equals the msgid and is not kept; false after
    // reporting a translation that UTF-8 cannot carry.
    bool take_msgstr(Report& report, std::size_t i) {
        std::string& msgstr = message_.msgstr.front();
        msgstr.clear();
        if (translated_ && translated_->has_message(i)) {
            const std::optional<std::string_view> shown = shown_utf8(report, *translated_, i, shown_buffer_);
            if (!shown) return false;
            msgstr.assign(*shown);
        }
        if (msgstr == message_.msgid && !keep_identical_) msgstr.clear();
        return true;
    }

    const Table& source_;
    const std::optional<Table>& translated_;
    bool keep_identical_;
    std::string name_;
    PoMessage message_;
    std::string shown_buffer_;
};

// The messages go out a block of about this many bytes at a time.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
// Formatting the messages, their line wrapping above all, is most of an
// export: blocks of this many entries are formatted on worker threads ahead
// of the one written, and taken in order with their diagnostics.
constexpr std::size_t kBlockEntries = std::size_t{1} << 11;

// One block of entries formatted apart: its messages, the diagnostics held
// for them, and what it threw.
struct FormattedBlock {
    std::string po;
    Report report;
    std::exception_ptr failure;
};

// Formats the messages of entries [from, to) into `block`, whose diagnostics
// are held for `report`.
void format_block(FormattedBlock& block, MessageWriter& writer, const Report& report, std::size_t from,
                  std::size_t to) {
    block.po.clear();
    block.report = report.holding();
    block.failure = nullptr;
    try {
        for (std::size_t i = from; i < to; ++i) writer.append(block.report, i, block.po);
    } catch (...) {
        block.failure = std::current_exception();
    }
}

// Adds a formatted block to what `po` holds after its diagnostics, and
// writes both out once they are large; a large block goes out from where it
// was formatted, not copied. Nothing is written once the run has found
// errors: the output would be dropped.
void take_block(Report& report, FormattedBlock& block, StreamedOutput& output, std::string& po) {
    report.append_held(block.report);
    if (block.failure) std::rethrow_exception(block.failure);
    if (report.errors() > 0 || block.po.empty()) return;
    po.push_back('\n');
    if (po.size() + block.po.size() < kWriteBytes) {
        po.append(block.po);
        return;
    }
    output.write(po);
    output.write(block.po);
    po.clear();
}

// Appends the messages of `count` entries to `po` in order, writing it out
// as it grows: the blocks are formatted on worker threads while this one
// takes those before them, as far as that goes, and the rest here. A block
// that ran out of memory on a worker thread is made again on this one
// before the run says so.
void append_messages(Report& report, const MessageWriter& writer, std::size_t count,
                     StreamedOutput& output, std::string& po) {
    const std::uint64_t blocks_count = lexcrib::chunks_of(count, kBlockEntries);
    std::vector<FormattedBlock> blocks(lexcrib::kChunkSlots);
    std::vector<MessageWriter> writers(lexcrib::kChunkSlots, writer);
    auto first_entry = [&](std::uint64_t block) {
        return static_cast<std::size_t>(lexcrib::chunk_start(block, kBlockEntries, count));
    };
    auto make = [&](unsigned slot, std::uint64_t block) {
        format_block(blocks[slot], writers[slot], report, first_entry(block),
                     first_entry(block + 1));
        return !blocks[slot].failure;
    };
    // What take_block throws (memory that ran out on this thread) ends the
    // job, and is thrown once its threads are done.
    std::exception_ptr thrown;
    auto take = [&](unsigned slot, std::uint64_t) {
        try {
            take_block(report, blocks[slot], output, po);
            return true;
        } catch (...) {
            thrown = std::current_exception();
            return false;
        }
    };
    const std::uint64_t taken =
        lexcrib::take_chunks_made_ahead(blocks_count, count, lexcrib::kMostThreads,
                                        lexcrib::ChunkMaker(make), lexcrib::ChunkTaker(take));
    if (thrown) std::rethrow_exception(thrown);
    // What the makers left in the other slots is not taken: its memory goes
    // back before the rest is formatted here.
    for (std::size_t slot = 1; slot < blocks.size(); ++slot) blocks[slot] = FormattedBlock{};
    for (std::uint64_t block = taken; block < blocks_count; ++block) {
        format_block(blocks[0], writers[0], report, first_entry(block), first_entry(block + 1));
        take_block(report, blocks[0], output, po);
    }
}

// The files export reads: the template and its code page, and the
// translation with its own code page when it is an STR file.
std::vector<RunInput> export_inputs(const TableName& source, const std::string& translation) {
    std::vector<RunInput> inputs = {{"the template", source.file}, {"the code page", code_page_beside(source.file)}};
    if (!translation.empty()) {
        inputs.push_back({"the translation", translation});
        if (has_extension(translation, ".str")) inputs.push_back({"the code page", code_page_beside(translation)});
    }
    return inputs;
}

}  // namespace

int run_export(Report& report, const Options& options) {
    const TableName base = str_name(options.operands[0]);
    const std::string translation = options.translation.empty() ? "" : translation_file(report, options.translation);
    const std::string out_path =
        !options.output.empty() ? options.output : base.base + (translation.empty() ? ".pot" : ".po");
    refuse_output_over_inputs(report, out_path, export_inputs(base, translation));
    const Table source = load_str(report, base.file);
    std::optional<Table> translated;
    if (!translation.empty()) {
        if (has_extension(translation, ".str")) {
            translated = load_str(report, translation);
        } else {
            if (!check_text_encoding(report, translation)) return report.end_with_errors();
            translated = load_text(report, translation);
        }
        if (translated->size() != source.size()) {
            report_count_mismatch(report, *translated, source);
            return report.end_with_errors();
        }
    }
    const HeaderFacts facts{translated.has_value(), creation_date(report, base.file), options.language};
    StreamedOutput output(out_path);
    std::string po;
    append_po(po, header_message(source, facts));
    append_messages(report, MessageWriter(source, translated, options.keep_identical), source.size(), output, po);
    if (report.errors() > 0) return report.end_with_errors();
    output.commit(report, po);
    return kDone;
}

}  // namespace lexcrib::po_app
