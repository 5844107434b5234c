#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora in corpus/<target>/: a handful of small valid and
invalid inputs for each fuzz target. Run it from anywhere; it replaces the
files it writes and leaves others alone."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text_chunk(payload):
    return le32(1 | (len(payload) << 8)) + payload


def param_chunk(number):
    return le32(2 | ((number - 1) << 8))


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


END = b"\0\0\0\0"


def str_raw(file_id, stored, block):
    return b"BFST" + le32(file_id) + le32(len(stored)) + b"".join(le32(o) for o in stored) + block


def str_file(file_id, entries):
    block, stored = b"", []
    for e in entries:
        stored.append(len(block) + 4 * len(entries))
        block += pad4(e)
    return str_raw(file_id, stored, block)


def u16(s):
    return s.encode("utf-16-le")


def text_file(header, lines, bom=True, eol="\r\n"):
    body = header + eol + "".join(line + eol for line in lines)
    return (b"\xff\xfe" if bom else b"") + u16(body)


# Entries in the encoder's shape.
WORKED = bytes.fromhex("01040000 4109FF2E 02020000 00000000")  # A, \t, index 300, %3
HELLO = pad4(text_chunk(b"Hi ")) + param_chunk(1) + text_chunk(b"!") + END
EMPTY = text_chunk(b"") + END
ESCAPES = text_chunk(b"%\\\n\r\t" + b"\xfe\xff\x00\xff\x01\xff\xfe\xff\xff\x01") + END

PO_HEADER = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'

CORPUS = {
    "str_read": {
        "valid_two_entries": str_file(12, [HELLO, WORKED]),
        "valid_absent_and_empty": str_raw(7, [12, 11, 12 + 8], EMPTY + pad4(ESCAPES)),
        "valid_negative_id_odd_block": str_raw(-5, [4], HELLO + b"\x01\x02"),
        "smaller_next_offset": str_raw(1, [16, 8], EMPTY + HELLO),
        "offset_beyond_block": str_raw(1, [8, 4000], EMPTY + EMPTY),
        "entry_past_block": str_raw(1, [4000, 4004], EMPTY),
        "bad_chunk_type": str_file(3, [bytes.fromhex("03000000")]),
        "no_end_chunk": str_file(3, [bytes.fromhex("0101000041")]),
        "empty_data_block": str_raw(1, [4], b""),
        "bad_magic": b"BFSU" + le32(0) + le32(0) + b"\0",
        "short_header": b"BFST\x01\x02",
        "negative_count": b"BFST" + le32(0) + le32(-1) + b"\0" * 8,
        "count_too_large": b"BFST" + le32(0) + le32(1000) + b"\0" * 16,
    },
    "decode": {
        "worked_example": WORKED,
        "hello_param": HELLO,
        "empty_text": EMPTY,
        "end_only": END,
        "escapes_and_indices": pad4(ESCAPES),
        "params_in_a_row": text_chunk(b"") + param_chunk(1) + text_chunk(b"")
        + param_chunk(100) + text_chunk(b"7") + b"\0\0\0" + END,
        "largest_param": le32(2 | (0xFFFFFF << 8)) + text_chunk(b"9") + b"\0\0\0" + END,
        "index_past_table": text_chunk(b"\xff\xff\xff\x01") + END,
        "trailing_escape": text_chunk(b"A\xff") + b"\0\0" + END,
        "nonzero_padding": text_chunk(b"A") + b"\x55\x55\x55" + END + b"junk",
        "three_bytes": b"\x01\x00\x00",
        "no_end_chunk": bytes.fromhex("0101000041"),
        "payload_too_long": bytes.fromhex("01060000 41424300"),
        "end_nonzero_size": bytes.fromhex("00010000"),
        "bad_type": bytes.fromhex("ab000000"),
    },
    "roundtrip": {
        "text_param_text": u16("A%1B"),
        "worked_example": u16("A\\t\u0104%3"),
        "escapes": u16("\\\\ \\n \\t %% \r"),
        "literal_percent_digit": u16("%%1 100%%"),
        "param_no_digits": u16("%a %"),
        "param_zero_and_huge": u16("%0 %16777217 %99999999999"),
        "bad_backslash": u16("\\r\\%1\\"),
        "missing_chars": u16("\u4e00\u0300_\u00ff"),
        "params_in_a_row": u16("%1%2%3"),
        "stops_at_zero": u16("ab") + b"\0\0" + u16("cd"),
    },
    "text_import": {
        "export_example": text_file("12", ["A\\\\tB", ""]),
        "empty": b"",
        "bom_only": b"\xff\xfe",
        "header_only": u16("42"),
        "header_separators": text_file("4 2,1.0\t", ["x"]),
        "negative_id": text_file("-5", ["a"]),
        "smallest_id": text_file("-2147483648", ["a"]),
        "two_minus_signs": text_file("--5", ["a"]),
        "plus_sign": text_file("+1", ["a"]),
        "id_too_large": text_file("2147483648", ["a"]),
        "no_bom_lf": text_file("1", ["a", "b\\\\n"], bom=False, eol="\n"),
        "cr_only": text_file("1", ["a", "b"], eol="\r"),
        "lf_cr": text_file("1", ["a", "b"], eol="\n\r"),
        "backslash_before_break": text_file("1", ["end\\", "x\\y\\r\\t"]),
        "trailing_backslash": u16("\ufeff1\r\nlast\\"),
        "zero_unit_in_line": text_file("1", ["a\0b", "\ufeffc"]),
        "swapped_bom_odd": b"\xfe\xff\x00\x31\x00\x0d\x00\x0a\x00",
    },
    "po_read": {
        "sample_template": PO_HEADER + '#: sample.str:0\n#, qt-format\nmsgctxt "0"\nmsgid "Welcome, %1!"\nmsgstr ""\n',
        "escapes": PO_HEADER + 'msgctxt "1"\nmsgid "a\\tb\\n\\"q\\" \\\\ \\101\\x42\\a\\v"\nmsgstr "x"\n',
        "continued": PO_HEADER + 'msgid ""\n"first line\\n"\n"second"\nmsgstr ""\n"erste\\n"\n"zweite"\n',
        "previous_and_obsolete": PO_HEADER + '#, fuzzy\n#| msgctxt "1"\n#| msgid "old"\nmsgctxt "2"\nmsgid "new"\nmsgstr "neu"\n\n#~ msgctxt "3"\n#~ msgid "gone"\n#~ msgstr "weg"\n',
        "comments_crlf_bom": "\ufeff# translator\r\n#. extracted\r\n#: a.str:1\r\nmsgid \"x\"\r\nmsgstr \"y\"\r\n",
        "plural": PO_HEADER + 'msgid "one"\nmsgid_plural "many"\nmsgstr[0] "eins"\nmsgstr[1] "viele"\n',
        "long_wrapped": PO_HEADER + 'msgid "' + "word " * 40 + '\u4e2d\u6587\u3002 \u00e9\u0301"\nmsgstr ""\n',
        "duplicate": 'msgid "a"\nmsgstr "b"\nmsgid "a"\nmsgstr "c"\n',
        "unterminated": 'msgid "a\nmsgstr "b"\n',
        "bad_utf8": b'msgid "a"\nmsgstr "\xc3("\n',
        # Found by fuzzing: a second msgstr, CRs piled before a line feed, flags out of order.
        "second_msgstr": 'msgid "a"\nmsgstr "b"\nmsgstr "c"\n',
        "many_crs": 'msgid "a"\r\r\nmsgstr "b"\r\r\r\n',
        "flags_order": 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n#, qt-format, fuzzy\nmsgctxt "1"\nmsgid "a %1"\nmsgstr "b %1"\n',
    },
    "utf8": {
        "mixed": "A\u00e9\u4e2d\U0001F600".encode("utf-8"),
        "overlong": b"a\xc0\xaf\xe0\x80\xaf",
        "surrogate_bytes": b"\xed\xa0\x80x",
        "cut_short": b"ok\xe4\xb8",
        "unpaired_units": b"a\x00\x00\xd8b\x00\x00\xdc",
        "pair_units": b"\x3d\xd8\x00\xde",
    },
}


def main():
    for target, files in CORPUS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            if isinstance(data, str):
                data = data.encode("utf-8")
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    shutil.copyfile(os.path.join(HERE, "..", "examples", "sample.str"),
                    os.path.join(HERE, "corpus", "str_read", "sample"))


if __name__ == "__main__":
    main()
