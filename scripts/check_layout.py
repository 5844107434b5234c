#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the layout of the source tree against the rules the code is built on.

  scripts/check_layout.py [SRC_DIR]        (SRC_DIR defaults to the src/ beside scripts/)

The rules:

  - no file stands at the root of src/; every file lies in one of the layer
    folders, lowest first: platform, text, fast, core, po, apps;
  - a quoted include names the folder of the file it reaches ("core/strmaker.h"),
    and reaches only the includer's own folder or a lower layer;
  - the quoted includes form no cycle;
  - only files under src/fast/ include <thread>;
  - no file is longer than 900 lines, the generated tables (GENERATED) aside.

Each breach is printed as `path:line: what`, paths as seen from the folder that
holds src/. Exits 1 when there is any, 0 when there is none, 2 when SRC_DIR is
not a directory.
"""
import os
import re
import sys

LAYERS = ("platform", "text", "fast", "core", "po", "apps")
RANK = {name: rank for rank, name in enumerate(LAYERS)}
THREAD_FOLDERS = ("fast",)
MOST_LINES = 900
# The generated tables, by their paths under src/ (scripts/ makes them).
GENERATED = ("po/linebreak_data.inc",)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')


class Report:
    def __init__(self, shown_root):
        self.shown_root = shown_root
        self.found = []

    def show(self, rel):
        return f"{self.shown_root}/{rel}" if self.shown_root else rel

    def add(self, rel, line, what):
        self.found.append((rel, line, what))

    def print_all(self, out):
        for rel, line, what in sorted(self.found):
            print(f"{self.show(rel)}:{line}: {what}", file=out)


RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')
DIRECTIVE = re.compile(r'[ \t]*#[ \t]*include\b[^\n]*')


def blank_comments_and_literals(text):
    """The text with its comments and the insides of its string and character
    literals blanked, newlines kept, so that an include inside a comment is not
    taken for a real one and a "/*" inside a string does not hide the lines
    after it. The quotes and the name of an include itself are kept: a line
    that starts with #include is passed over whole."""
    out = []
    i = 0
    n = len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start:
            directive = DIRECTIVE.match(text, i)
            if directive:
                out.append(directive.group(0))
                i = directive.end()
                at_line_start = False
                continue
        at_line_start = c == "\n"
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            stop = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:stop]))
            at_line_start = False
            i = stop
            continue
        raw = RAW_STRING.match(text, i)
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            closing = ")" + raw.group(1) + '"'
            end = text.find(closing, raw.end())
            stop = n if end < 0 else end + len(closing)
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:stop]))
            at_line_start = False
            i = stop
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            stop = j + 1 if j < n and text[j] == c else min(j, n)  # an unclosed one ends at its line
            out.append(" " * (stop - i))
            i = stop
            continue
        out.append(c)
        i += 1
    return "".join(out)


def read_lines(path):
    """The file's lines as an editor numbers them: split at LF alone."""
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        lines = f.read().split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def list_files(src):
    """Every file under src, as paths relative to it with '/' separators."""
    files = []
    for folder, dirs, names in os.walk(src):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            files.append(os.path.relpath(full, src).replace(os.sep, "/"))
    return files


def layer_of(rel):
    """The layer folder a path relative to src/ lies in, or None."""
    first, sep, _ = rel.partition("/")
    return first if sep and first in RANK else None


def check_place(rel, report):
    if "/" not in rel:
        report.add(rel, 1, "file at the root of src/; it belongs in one of the folders "
                   + ", ".join(LAYERS))
    elif layer_of(rel) is None:
        report.add(rel, 1, f"file in src/{rel.split('/')[0]}/, which is not a layer folder "
                   f"({', '.join(LAYERS)})")


def check_size(rel, lines, report):
    if rel in GENERATED:
        return
    if len(lines) > MOST_LINES:
        report.add(rel, MOST_LINES + 1,
                   f"file has {len(lines)} lines, more than {MOST_LINES}; split it")


def check_includes(src, rel, lines, report, edges):
    """Checks the includes of one file and records its quoted ones in edges."""
    own = layer_of(rel)
    code = blank_comments_and_literals("\n".join(lines)).split("\n")
    for number, text in enumerate(code, start=1):
        match = INCLUDE.match(text)
        if not match:
            continue
        kind, name = match.groups()
        if kind == "<":
            if name.strip() == "thread" and own not in THREAD_FOLDERS:
                report.add(rel, number, "includes <thread>, which only files under "
                           + " and ".join(f"src/{f}/" for f in THREAD_FOLDERS) + " may")
            # A file of src/ named in angle brackets (src/ is an include
            # folder) is held to the same rules as a quoted include.
            if layer_of(name) is None or not os.path.isfile(os.path.join(src, name)):
                continue
        target = os.path.normpath(name).replace(os.sep, "/")
        if target.startswith("../") or target == "..":
            report.add(rel, number, f'includes "{name}", which lies outside src/')
            continue
        target_layer = layer_of(target)
        if target_layer is None:
            beside = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, "/")
            hint = (f'write "{beside}"' if os.path.isfile(os.path.join(src, beside))
                    else "includes start with one of " + ", ".join(LAYERS))
            report.add(rel, number, f'includes "{name}" without its layer folder ({hint})')
            continue
        if not os.path.isfile(os.path.join(src, target)):
            report.add(rel, number, f'includes "{name}", which is not a file under src/')
            continue
        edges.setdefault(rel, []).append((target, number))
        if own is not None and RANK[target_layer] > RANK[own]:
            report.add(rel, number, f'includes "{name}": {own}/ may include only its own '
                       f'folder and the layers below it, not {target_layer}/')


def find_cycles(edges):
    """One cycle of each strongly connected part of the include graph that has
    one (Tarjan's algorithm), as a list of (file, line of its include of the
    next file), the last including the first."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    parts = []
    counter = [0]

    def connect(node):
        # Iterative, so that a long chain of includes cannot exhaust the stack.
        work = [(node, iter(edges.get(node, ())))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, children = work[-1]
            advanced = False
            for child, _ in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(edges.get(child, ()))))
                    advanced = True
                    break
                if child in on_stack:
                    low[current] = min(low[current], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                part = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    part.append(member)
                    if member == current:
                        break
                parts.append(part)

    for node in sorted(edges):
        if node not in index:
            connect(node)

    cycles = []
    for part in parts:
        members = set(part)
        start = min(part)
        self_loop = [line for child, line in edges.get(start, ()) if child == start]
        if len(part) == 1 and not self_loop:
            continue
        cycles.append(path_back(start, members, edges))
    return cycles


def path_back(start, members, edges):
    """A shortest include path from start back to itself within members."""
    came_from = {}
    frontier = [start]
    seen = set()
    while frontier:
        following = []
        for node in frontier:
            for child, line in sorted(edges.get(node, ())):
                if child not in members:
                    continue
                if child == start:
                    path = [(node, line)]
                    while node != start:
                        node, line = came_from[node]
                        path.append((node, line))
                    return list(reversed(path))
                if child not in seen:
                    seen.add(child)
                    came_from[child] = (node, line)
                    following.append(child)
        frontier = following
    return [(start, 1)]


def check(src, shown_root):
    report = Report(shown_root)
    edges = {}
    for rel in list_files(src):
        lines = read_lines(os.path.join(src, rel))
        check_place(rel, report)
        check_size(rel, lines, report)
        check_includes(src, rel, lines, report, edges)
    for cycle in find_cycles(edges):
        first, line = cycle[0]
        chain = " -> ".join(report.show(node) for node, _ in cycle) + " -> " + report.show(first)
        report.add(first, line, f"include cycle: {chain}")
    return report


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(here), "src")
    if len(argv) > 2 or not os.path.isdir(src):
        print(f"usage: {os.path.basename(argv[0])} [SRC_DIR]  (no directory {src})", file=sys.stderr)
        return 2
    src = os.path.abspath(src)
    report = check(src, os.path.basename(src))
    report.print_all(sys.stdout)
    if report.found:
        print(f"{len(report.found)} layout rule breach(es) in {report.show('')}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
