#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the built programs as a user runs them, beside plain transcoders.

Builds the release binaries and bench/make_dataset, generates data sets of the
given sizes (deterministic from the seed), and for each size times, in rounds
whose order rotates so that no run always follows the same one:

  cp       cp of the exported text file, then sync of the copy
  iconv    iconv -f UTF-16LE -t UTF-8 over the text file, then sync of its output
  x        lexcrib <set> x   (STR -> text file)
  c        lexcrib <set> c   (that text file -> STR), in a directory of its own
  d        lexcrib <set> d   with its output sent to /dev/null
  x-t1     x with LEXCRIB_THREADS=1 (no worker thread), on all processors
  c-t1     c the same way
  iconv-1p, x-1p, c-1p
           iconv, x and c on one processor (taskset -c CPU), lexcrib with
           LEXCRIB_THREADS=1
  export, import, export-1p, import-1p
           lexcrib-po export of the table to a template, and import of a PO
           file that translates every message (each msgstr its msgid), with
           all processors and on one processor; at the sizes of --po-sizes

Every timed run starts from a clean slate: its output file is removed and the
machine's dirty pages are written back (an untimed sync) before it starts.
For each run it takes the wall time, the processor time (user + system of
every child, from wait4) and the peak resident memory, and prints medians and
every ratio of the targets with met / NOT MET. Before timing it checks that
exporting the STR file that `c` made gives back the exported text byte for
byte, and that the import gives back the table; every x run must write the
same text again.

  bench/run_timings.py [--runs 3] [--sizes 5000,100000,1000000] [--seed 1]
                       [--po-sizes 100000] [--cpu N]
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def build(build_dir):
    run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DLEXCRIB_TESTS=OFF", "-DLEXCRIB_BENCHMARKS=ON", "-DLEXCRIB_WERROR=ON"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "--target", "lexcrib", "lexcrib-po", "make_dataset", "-j",
         str(os.cpu_count() or 1)], stdout=subprocess.DEVNULL)


def build_flags(build_dir):
    """The compiler flags of the library as the build uses them, which show
    whether the hardening flags are on."""
    flags = os.path.join(build_dir, "CMakeFiles", "lexcrib_lib.dir", "flags.make")
    if not os.path.exists(flags):
        return "flags unknown"
    with open(flags) as f:
        for line in f:
            if line.startswith("CXX_FLAGS = "):
                return line.split("=", 1)[1].strip()
    return "flags unknown"


class Task:
    """One timed run: steps run one after another, each (argv, stdout path or
    None); `output` is removed before each run; `env` is added to the
    environment."""

    def __init__(self, steps, output=None, env=None, check=None):
        self.steps = steps
        self.output = output
        self.env = env or {}
        self.check = check


def timed(task):
    """Runs a task's steps; returns (wall seconds, processor seconds, peak
    resident bytes of any step)."""
    env = dict(os.environ)
    env.pop("LEXCRIB_THREADS", None)
    env.update(task.env)
    peak = 0
    cpu = 0.0
    start = time.perf_counter()
    for argv, out in task.steps:
        sink = open(out, "wb") if out else subprocess.DEVNULL
        try:
            proc = subprocess.Popen(argv, stdout=sink, stderr=subprocess.DEVNULL, env=env)
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            if out:
                sink.close()
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{' '.join(argv)} failed with status {code}")
        cpu += usage.ru_utime + usage.ru_stime
        peak = max(peak, usage.ru_maxrss * 1024)
    return time.perf_counter() - start, cpu, peak


def prepare(size, seed, bin_dir, data_dir, with_po):
    """Generates the data set, the directories the runs work in and, with
    `with_po`, the PO file that import reads."""
    base = os.path.join(data_dir, str(size))
    shutil.rmtree(base, ignore_errors=True)
    dirs = {name: os.path.join(base, name) for name in ("x", "c", "check", "peer", "po")}
    for d in dirs.values():
        os.makedirs(d)
    run([os.path.join(bin_dir, "bench", "make_dataset"), dirs["x"], "set", str(size), str(seed)])
    for d in ("c", "check", "po"):
        shutil.copy(os.path.join(dirs["x"], "MBToUni.dat"), dirs[d])
    lexcrib = os.path.join(bin_dir, "lexcrib")
    quiet = {"stdout": subprocess.DEVNULL}
    run([lexcrib, os.path.join(dirs["x"], "set"), "x"], **quiet)
    shutil.copy(os.path.join(dirs["x"], "set.txt"), dirs["c"])
    run([lexcrib, os.path.join(dirs["c"], "set"), "c"], **quiet)
    shutil.copy(os.path.join(dirs["c"], "set.str"), dirs["check"])
    run([lexcrib, os.path.join(dirs["check"], "set"), "x"], **quiet)
    if not filecmp.cmp(os.path.join(dirs["x"], "set.txt"),
                       os.path.join(dirs["check"], "set.txt"), shallow=False):
        sys.exit("export of the created STR file differs from the exported text")
    if with_po:
        # The table as the tool writes it, and a translation with every
        # msgstr its msgid (what gettext's msgen makes of the template).
        po = dirs["po"]
        shutil.copy(os.path.join(dirs["c"], "set.str"), po)
        shutil.copy(os.path.join(dirs["x"], "set.txt"), po)
        lexcrib_po = os.path.join(bin_dir, "lexcrib-po")
        run([lexcrib_po, "export", os.path.join(po, "set"), "-o", os.path.join(po, "template.pot")])
        run([lexcrib_po, "export", os.path.join(po, "set"), "--translation",
             os.path.join(po, "set.txt"), "--keep-identical", "-o", os.path.join(po, "en.po")])
    return dirs


def same_file(expected):
    def check(output):
        if not filecmp.cmp(expected, output, shallow=False):
            sys.exit(f"{output} differs from {expected}")
    return check


def tasks(dirs, bin_dir, cpu, with_po):
    lexcrib = os.path.join(bin_dir, "lexcrib")
    lexcrib_po = os.path.join(bin_dir, "lexcrib-po")
    text = os.path.join(dirs["x"], "set.txt")
    copy = os.path.join(dirs["peer"], "copy.txt")
    utf8 = os.path.join(dirs["peer"], "utf8.txt")
    created = os.path.join(dirs["c"], "set.str")
    pin = ["taskset", "-c", str(cpu)]
    one = {"LEXCRIB_THREADS": "1"}
    # Every x run must write this text again, byte for byte.
    keep = os.path.join(dirs["peer"], "input.txt")
    shutil.copy(text, keep)

    def iconv(prefix):
        return [(prefix + ["iconv", "-f", "UTF-16LE", "-t", "UTF-8", text], utf8),
                (["sync", utf8], None)]

    def lexcrib_run(prefix, step, env):
        d = dirs["c"] if step == "c" else dirs["x"]
        output = {"x": text, "c": created, "d": None}[step]
        check = same_file(keep) if step == "x" else None
        return Task([(prefix + [lexcrib, os.path.join(d, "set"), step], None)], output, env, check)

    work = {
        "cp": Task([(["cp", text, copy], None), (["sync", copy], None)], copy),
        "iconv": Task(iconv([]), utf8),
        "iconv-1p": Task(iconv(pin), utf8),
        "x": lexcrib_run([], "x", {}),
        "c": lexcrib_run([], "c", {}),
        "d": lexcrib_run([], "d", {}),
        "x-t1": lexcrib_run([], "x", one),
        "c-t1": lexcrib_run([], "c", one),
        "x-1p": lexcrib_run(pin, "x", one),
        "c-1p": lexcrib_run(pin, "c", one),
    }
    if with_po:
        po = dirs["po"]
        table = os.path.join(po, "set")
        pot = os.path.join(po, "out.pot")
        out = os.path.join(po, "out")
        export = [lexcrib_po, "export", table, "-o", pot]
        imported = [lexcrib_po, "import", "-t", table, os.path.join(po, "en.po"), out]
        check_pot = same_file(os.path.join(po, "template.pot"))
        check_str = same_file(os.path.join(po, "set.str"))
        work["export"] = Task([(export, None)], pot, {}, check_pot)
        work["import"] = Task([(imported, None)], out + ".str", {}, check_str)
        work["export-1p"] = Task([(pin + export, None)], pot, one, check_pot)
        work["import-1p"] = Task([(pin + imported, None)], out + ".str", one, check_str)
    return work


def measure(size, runs, seed, bin_dir, data_dir, cpu, with_po):
    dirs = prepare(size, seed, bin_dir, data_dir, with_po)
    str_size = os.path.getsize(os.path.join(dirs["x"], "set.str"))
    text_size = os.path.getsize(os.path.join(dirs["x"], "set.txt"))
    work = tasks(dirs, bin_dir, cpu, with_po)
    names = list(work)
    wall = {n: [] for n in names}
    cpus = {n: [] for n in names}
    peaks = {n: 0 for n in names}
    for r in range(runs):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            task = work[name]
            if task.output and os.path.exists(task.output):
                os.remove(task.output)
            run(["sync"])
            seconds, processor, peak = timed(task)
            wall[name].append(seconds)
            cpus[name].append(processor)
            peaks[name] = max(peaks[name], peak)
            if task.check:
                task.check(task.output)
        print(f"  {size} entries, round {r + 1}: " +
              ", ".join(f"{n} {wall[n][-1]:.3f}/{cpus[n][-1]:.3f}" for n in names), flush=True)
    return {"str": str_size, "text": text_size,
            "wall": {n: statistics.median(wall[n]) for n in names},
            "cpu": {n: statistics.median(cpus[n]) for n in names},
            "spread": {n: (max(wall[n]) - min(wall[n])) / statistics.median(wall[n]) for n in names},
            "peak": peaks}


def report(results, runs, cpu):
    mb = 1e6
    print(f"\nMedians of {runs} runs: wall / processor seconds (user + system); "
          f"'-1p': on processor {cpu} alone with LEXCRIB_THREADS=1; '-t1': LEXCRIB_THREADS=1")
    for size, r in results.items():
        print(f"\n{size:,} entries: STR {r['str'] / mb:.1f} MB, text {r['text'] / mb:.1f} MB")
        print("| run | wall s | processor s | peak MB | spread of wall |")
        print("|---|---|---|---|---|")
        for name in r["wall"]:
            print(f"| {name} | {r['wall'][name]:.3f} | {r['cpu'][name]:.3f} |"
                  f" {r['peak'][name] / mb:.0f} | {100 * r['spread'][name]:.0f} % |")

    lines = []

    def target(label, value, limit):
        lines.append(f"  {label}: {value:.2f} (<= {limit:g})  {'met' if value <= limit else 'NOT MET'}")

    sizes = sorted(results)
    largest = sizes[-1]
    r = results[largest]
    w, c = r["wall"], r["cpu"]
    lines.append(f"1. one processor, {largest:,} entries")
    for step in ("x", "c"):
        target(f"{step}-1p / iconv-1p (wall)", w[f"{step}-1p"] / w["iconv-1p"], 1.2)
    for step in ("x", "c"):
        target(f"{step} processor time / iconv's", c[step] / c["iconv"], 1.5)
    lines.append(f"2. all processors, {largest:,} entries")
    for step in ("x", "c"):
        target(f"{step} / cp (wall)", w[step] / w["cp"], 2)
    for step in ("x", "c"):
        target(f"{step} / {step}-t1 (wall)", w[step] / w[f"{step}-t1"], 1.05)
    for size in sizes:
        rp = results[size]
        if "export" not in rp["wall"]:
            continue
        lines.append(f"3. lexcrib-po, {size:,} entries")
        for suffix, base in (("", "x"), ("-1p", "x-1p")):
            target(f"export{suffix} / {base} (wall)", rp["wall"][f"export{suffix}"] / rp["wall"][base], 1.0)
            target(f"import{suffix} / {base} (wall)", rp["wall"][f"import{suffix}"] / rp["wall"][base], 1.5)
    lines.append("4. unchanged")
    for size in sizes:
        target(f"d / x at {size:,} (wall)", results[size]["wall"]["d"] / results[size]["wall"]["x"], 1.0)
    both = r["str"] + r["text"]
    for step in ("x", "c"):
        target(f"peak {step} / (STR + text) at {largest:,}", r["peak"][step] / both, 1.5)
    for small, big in zip(sizes, sizes[1:]):
        if big != 10 * small:
            continue
        a, b = results[small], results[big]
        for step in ("x", "c", "d"):
            target(f"{step} at {big:,} / {small:,}: time", b["wall"][step] / a["wall"][step], 11)
            target(f"{step} at {big:,} / {small:,}: peak memory", b["peak"][step] / a["peak"][step], 10)
    smallest = sizes[0]
    lines.append(f"5. {smallest:,} entries")
    rs = results[smallest]
    for step in ("x", "c"):
        target(f"{step} / iconv (wall)", rs["wall"][step] / rs["wall"]["iconv"], 2)
    print("\nTargets")
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="5000,100000,1000000")
    parser.add_argument("--po-sizes", default="100000")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cpu", type=int, default=None,
                        help="the processor of the one-processor runs (default: the last one allowed)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    cpu = args.cpu if args.cpu is not None else allowed[-1]
    build_dir = os.path.abspath(args.build_dir)
    build(build_dir)
    data_dir = os.path.join(build_dir, "timing-data")
    po_sizes = {int(s) for s in args.po_sizes.split(",") if s}
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    model = "unknown processor"
    if os.path.exists("/proc/cpuinfo"):
        with open("/proc/cpuinfo") as f:
            names = [line.split(":", 1)[1].strip() for line in f if line.startswith("model name")]
        model = names[0] if names else model
    print(f"lexcrib timings: {model}, nproc {len(allowed)}, load average {' '.join(load)},"
          f" seed {args.seed}, {args.runs} runs per size", flush=True)
    print(f"build: {build_dir}, {build_flags(build_dir)}", flush=True)
    results = {}
    for size in (int(s) for s in args.sizes.split(",")):
        results[size] = measure(size, args.runs, args.seed, build_dir, data_dir, cpu,
                                size in po_sizes)
        shutil.rmtree(os.path.join(data_dir, str(size)), ignore_errors=True)
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print(f"load average at the end: {' '.join(load)}")
    report(results, args.runs, cpu)


if __name__ == "__main__":
    main()
