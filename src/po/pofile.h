// SPDX-License-Identifier: MIT
// pofile: gettext PO files in memory, read from their bytes and written out
// in the layout gettext's own tools write, so that msgcat leaves a written
// file unchanged.
//
// It owns
//   - `PoMessage`, one message with its comments, flags, context, source and
//     translation, and whether it is obsolete ("#~");
//   - the reader `read_po` (and `read_po_messages` and `PoReader`, which
//     hand the messages over one by one instead of keeping them), which
//     takes what msgcat, msgmerge, msgen and PO editors write (continued
//     strings, every escape, flags, previous msgids, obsolete messages, CRLF
//     line ends, a byte order mark) and reports with a line number what
//     msgfmt would refuse (reader.cpp, with duplicates.h for messages that
//     share a key);
//   - the writer `write_po` (and `append_po`, one message at a time), which
//     escapes and wraps strings at 79 columns at the places gettext breaks
//     them, Unicode line breaking opportunities (writer.cpp, with
//     linebreak.h);
//   - the header's fields (pofile.cpp, with the messages' flag order of
//     flags.h, which the reader and the writer keep alike).
// Strings are held as UTF-8 bytes, unescaped. Only UTF-8 files are read: a
// header that names another charset is an error, and so is invalid UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexcrib {

struct PoMessage {
    std::vector<std::string> comments;    // "# " lines, without the "# "
    std::vector<std::string> extracted;   // "#." lines, without the "#. "
    std::vector<std::string> references;  // the words of the "#:" lines
    std::vector<std::string> flags;       // the words of the "#," lines
    std::optional<std::string> previous_msgctxt;  // "#| msgctxt"
    std::optional<std::string> previous_msgid;    // "#| msgid"
    std::optional<std::string> msgctxt;
    std::string msgid;
    std::optional<std::string> msgid_plural;
    std::vector<std::string> msgstr;  // one string, or one per plural form
    bool obsolete = false;            // written as "#~" lines
    // Where it stands in the file it was read from (1-based lines).
    std::size_t line = 0;         // its first msgctxt or msgid line
    std::size_t msgstr_line = 0;  // its first msgstr line

    bool has_flag(std::string_view flag) const;
    bool fuzzy() const { return has_flag("fuzzy"); }
    // The header: the first message with an empty msgid and no context.
    bool is_header() const { return !obsolete && !msgctxt && msgid.empty(); }
    // The translation, or empty when the message has none.
    const std::string& translation() const;
};

struct PoDiagnostic {
    std::size_t line;    // 1-based
    std::size_t column;  // 1-based, in characters; 0 when none applies
    bool error;          // otherwise a warning
    std::string text;
};

struct PoCatalog {
    std::vector<PoMessage> messages;  // in file order, header and obsolete ones included
    std::vector<PoDiagnostic> diagnostics;
    std::size_t unkept_diagnostics = 0;  // the faults found past those in `diagnostics`
    bool has_errors() const;
    // The header message, or null.
    const PoMessage* header() const;
};

// The reader keeps the diagnostics of the first this many faults of a file,
// in the order they are reported, and only counts the others: a file of a
// million faults takes no more memory than its messages, and no report
// shows more than this many of them.
inline constexpr std::size_t kMostPoDiagnostics = 100;

// Reads a whole PO file. Every message that could be read is returned, with a
// diagnostic for each of the first kMostPoDiagnostics faults found; a file
// with an error diagnostic is one that msgfmt would refuse and must not be
// used.
PoCatalog read_po(std::string_view bytes);

// Called with each message read, in file order, as soon as it is complete;
// it may take the message's contents, which the reader then clears.
using PoMessageSink = std::function<void(PoMessage&)>;
// Reads a whole PO file as read_po does, but hands every message to `take`
// instead of keeping it, so that memory does not grow with the messages
// themselves. Returns the same diagnostics as read_po, in the same order
// (the count of those not kept is left out).
std::vector<PoDiagnostic> read_po_messages(std::string_view bytes, const PoMessageSink& take);

// What a reader keeps of a message's comments: all of them, or only its
// flags ("#,") and references ("#:"), or only its flags, for a caller that
// needs nothing else; the comments it does not keep are read past (their
// lines are checked all the same), which spares their copies in a large file.
enum class PoComments { keep, flags_and_references, flags_only };

// What the sink does with the messages it is handed: it may take their
// contents, or it only looks at them and changes nothing. For the duplicate
// check the reader keeps every message's msgctxt and msgid; from a sink that
// only looks it takes them after the sink has seen the message, and the sink
// may lend it the msgid (PoReader::lend_msgid) instead of a copy.
enum class PoHandOver { may_take, looks_only };

// read_po_messages for a file given in pieces, split anywhere (the blocks of
// a file as they are read), so that the file need not be held whole:
// read() each piece in turn, then finish() for the diagnostics.
class PoReader {
public:
    explicit PoReader(PoMessageSink take, PoComments comments = PoComments::keep,
                      PoHandOver hand_over = PoHandOver::may_take);
    ~PoReader();
    PoReader(const PoReader&) = delete;
    PoReader& operator=(const PoReader&) = delete;

    void read(std::string_view bytes);
    // Ends the file; call once. The first kMostPoDiagnostics diagnostics.
    std::vector<PoDiagnostic> finish();
    // After finish(): how many faults it found past those it returned.
    std::size_t unkept_diagnostics() const;

    // For a sink that only looks, while it looks at a message: `msgid` is a
    // string equal to the message's msgid that stays as it is, where it is,
    // until finish() has returned. The reader keeps this view of it instead
    // of a copy (a large file's msgids would double the memory its reader
    // needs). A string that is not equal, or one lent at any other time, is
    // ignored.
    void lend_msgid(std::string_view msgid);

private:
    void append_partial(std::string_view piece);
    void end_partial();

    struct Lines;  // the reader of whole lines
    std::unique_ptr<Lines> lines_;
    std::string partial_;  // the start of a line whose end has not come yet
    std::size_t lines_read_ = 0;
    std::size_t unkept_ = 0;
};

// `text`, a piece of a PO file or of a string read from one, as diagnostics
// quote it: in double quotes, escaped as a PO string would escape it (a
// control character, a byte that is not UTF-8 and a 0 byte as an octal
// escape, so that nothing of it acts on a terminal or cuts the line), and
// cut after its first 80 characters, which a "…" after the quotes then says.
std::string quoted_excerpt(std::string_view text);

// The PO text of `messages`, in order, separated by blank lines. Every string
// must be valid UTF-8; the header goes first if there is one.
std::string write_po(const std::vector<PoMessage>& messages);
// Appends the PO text of `message` to `out`, after a blank line unless `out`
// is empty: write_po is append_po for each message in turn.
void append_po(std::string& out, const PoMessage& message);

// The value of the header field `name` ("Name: value" lines of the header's
// translation), without surrounding spaces; nothing when the field is absent.
std::optional<std::string> po_header_field(std::string_view header, std::string_view name);
// The charset named in a header's Content-Type field, or nothing.
std::optional<std::string> po_header_charset(std::string_view header);
// The charset named there when it is not UTF-8 (in any case, with or
// without the hyphen) nor "CHARSET", the placeholder of a template that
// names none: a file whose strings are in a charset the reader does not read.
std::optional<std::string> po_header_foreign_charset(std::string_view header);

}  // namespace lexcrib
