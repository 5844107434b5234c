#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes seeds for the po_read fuzz target into DIR from the gettext
catalogs of this machine: gettext's own (gettext-tools.mo and
gettext-runtime.mo under /usr/share/locale, turned back into PO files with
msgunfmt) and any PO file under /usr/share. Each seed is a catalog's header
and a run of its messages, some 2 KB, so that the fuzzer's inputs stay
small; a few runs of each catalog, taken across it, at most MOST in all.
The catalogs are the machine's, under their own licences: they are read
where they are installed and never copied into the repository.

    seed_po_read.py DIR [MOST]

Writes nothing, and says so, where msgunfmt is missing and no PO file is
found. Exits 0 either way: seeds only speed the fuzzer up.
"""
import glob
import os
import shutil
import subprocess
import sys

SEED_BYTES = 2048
RUNS_PER_CATALOG = 4


def gettext_catalogs():
    """PO texts of gettext's own message catalogs, one a language."""
    msgunfmt = shutil.which("msgunfmt")
    if msgunfmt is None:
        return
    for mo in sorted(glob.glob("/usr/share/locale/*/LC_MESSAGES/gettext-*.mo")):
        done = subprocess.run([msgunfmt, mo], capture_output=True, check=False)
        if done.returncode == 0:
            yield mo, done.stdout


def installed_po_files():
    for root, _, names in os.walk("/usr/share"):
        for name in sorted(names):
            if name.endswith(".po"):
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        yield path, f.read()
                except OSError:
                    continue


def runs(po):
    """The header and runs of messages of about SEED_BYTES, each run as a
    PO file of its own, taken evenly across the catalog."""
    blocks = po.split(b"\n\n")
    header, messages = (blocks[0], blocks[1:]) if blocks and b'msgid ""' in blocks[0] else (b"", blocks)
    found = []
    current = []
    size = 0
    for message in messages:
        current.append(message)
        size += len(message)
        if size >= SEED_BYTES:
            found.append(current)
            current, size = [], 0
    if current:
        found.append(current)
    step = max(1, len(found) // RUNS_PER_CATALOG)
    for run in found[::step][:RUNS_PER_CATALOG]:
        yield b"\n\n".join(([header] if header else []) + run) + b"\n"


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    most = int(sys.argv[2]) if len(sys.argv) == 3 else 400
    os.makedirs(out, exist_ok=True)
    written = 0
    sources = 0
    for source, po in list(gettext_catalogs()) + list(installed_po_files()):
        sources += 1
        stem = source.strip("/").replace("/", "_")
        for k, seed in enumerate(runs(po)):
            if written >= most:
                break
            with open(os.path.join(out, f"{stem}.{k}"), "wb") as f:
                f.write(seed)
            written += 1
    print(f"po_read seeds: {written} from {sources} catalogs of this machine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
