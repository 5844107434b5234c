#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the built lexcrib program as a user runs it, beside plain transcoders.

Builds the release binary and bench/make_dataset, generates data sets of the
given sizes (deterministic from the seed), and for each size times, in rounds
whose order rotates so that no program always follows the same one:

  cp      cp of the exported text file, then sync of the copy
  iconv   iconv -f UTF-16LE -t UTF-8 over the text file, then sync of its output
  x       lexcrib <set> x   (STR -> text file)
  c       lexcrib <set> c   (that text file -> STR), in a directory of its own
  d       lexcrib <set> d   with its output sent to /dev/null

Every timed run starts from a clean slate: its output file is removed and the
machine's dirty pages are written back (an untimed sync) before it starts.
Prints medians, the ratios the tool is held to, and peak resident memory
(wait4 of each child). Before timing it checks that exporting the STR file
that `c` made gives back the exported text byte for byte.

  bench/run_timings.py [--runs 5] [--sizes 100000,1000000] [--seed 1]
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
         "-DLEXCRIB_TESTS=OFF", "-DLEXCRIB_WERROR=ON"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "--target", "lexcrib", "make_dataset", "-j",
         str(os.cpu_count() or 1)], stdout=subprocess.DEVNULL)


def timed(steps):
    """Runs the (argv, stdout path or None) steps one after another; returns
    (wall seconds, peak resident bytes of any of them)."""
    peak = 0
    start = time.perf_counter()
    for argv, out in steps:
        sink = open(out, "wb") if out else subprocess.DEVNULL
        try:
            proc = subprocess.Popen(argv, stdout=sink)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
        finally:
            if out:
                sink.close()
        if proc.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed with status {proc.returncode}")
        peak = max(peak, usage.ru_maxrss * 1024)
    return time.perf_counter() - start, peak


def prepare(size, seed, bin_dir, data_dir):
    """Generates the data set and the directories the runs work in."""
    base = os.path.join(data_dir, str(size))
    shutil.rmtree(base, ignore_errors=True)
    dirs = {name: os.path.join(base, name) for name in ("x", "c", "check", "peer")}
    for d in dirs.values():
        os.makedirs(d)
    run([os.path.join(bin_dir, "bench", "make_dataset"), dirs["x"], "set", str(size), str(seed)])
    for d in ("c", "check"):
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
    return dirs


def tasks(dirs, bin_dir):
    lexcrib = os.path.join(bin_dir, "lexcrib")
    text = os.path.join(dirs["x"], "set.txt")
    copy = os.path.join(dirs["peer"], "copy.txt")
    utf8 = os.path.join(dirs["peer"], "utf8.txt")
    created = os.path.join(dirs["c"], "set.str")
    return {
        "cp": ([(["cp", text, copy], None), (["sync", copy], None)], copy),
        "iconv": ([(["iconv", "-f", "UTF-16LE", "-t", "UTF-8", text], utf8),
                   (["sync", utf8], None)], utf8),
        "x": ([([lexcrib, os.path.join(dirs["x"], "set"), "x"], None)], text),
        "c": ([([lexcrib, os.path.join(dirs["c"], "set"), "c"], None)], created),
        "d": ([([lexcrib, os.path.join(dirs["x"], "set"), "d"], None)], None),
    }


def measure(size, runs, seed, bin_dir, data_dir):
    dirs = prepare(size, seed, bin_dir, data_dir)
    str_size = os.path.getsize(os.path.join(dirs["x"], "set.str"))
    text_size = os.path.getsize(os.path.join(dirs["x"], "set.txt"))
    # Every x run must write this text again, byte for byte.
    keep = os.path.join(dirs["peer"], "input.txt")
    shutil.copy(os.path.join(dirs["x"], "set.txt"), keep)
    work = tasks(dirs, bin_dir)
    names = list(work)
    times = {n: [] for n in names}
    peaks = {n: 0 for n in names}
    for r in range(runs):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            steps, output = work[name]
            if output and os.path.exists(output):
                os.remove(output)
            run(["sync"])
            seconds, peak = timed(steps)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
            if name == "x" and not filecmp.cmp(keep, output, shallow=False):
                sys.exit("x wrote a different text file")
        print(f"  {size} entries, round {r + 1}: " +
              ", ".join(f"{n} {times[n][-1]:.3f} s" for n in names), flush=True)
    return {"str": str_size, "text": text_size,
            "median": {n: statistics.median(times[n]) for n in names}, "peak": peaks}


def report(results, runs):
    mb = 1e6
    print(f"\nMedians of {runs} runs (seconds); peak resident memory (MB)")
    print("| entries | STR MB | text MB | cp+sync | iconv+sync | x | c | d |"
          " peak x | peak c | peak d | peak iconv |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for size, r in results.items():
        m, p = r["median"], r["peak"]
        print(f"| {size:,} | {r['str'] / mb:.1f} | {r['text'] / mb:.1f} | {m['cp']:.3f} |"
              f" {m['iconv']:.3f} | {m['x']:.3f} | {m['c']:.3f} | {m['d']:.3f} |"
              f" {p['x'] / mb:.0f} | {p['c'] / mb:.0f} | {p['d'] / mb:.0f} | {p['iconv'] / mb:.0f} |")

    def check(ok):
        return "met" if ok else "NOT MET"

    print("\n| entries | x / iconv | x / cp | c / iconv | c / cp | d / x |"
          " peak x / (STR+text) | peak c / (STR+text) |")
    print("|---|---|---|---|---|---|---|---|")
    for size, r in results.items():
        m, p = r["median"], r["peak"]
        both = r["str"] + r["text"]
        print(f"| {size:,} | {m['x'] / m['iconv']:.2f} | {m['x'] / m['cp']:.2f} |"
              f" {m['c'] / m['iconv']:.2f} | {m['c'] / m['cp']:.2f} | {m['d'] / m['x']:.2f} |"
              f" {p['x'] / both:.2f} | {p['c'] / both:.2f} |")
    largest = max(results)
    m, p = results[largest]["median"], results[largest]["peak"]
    both = results[largest]["str"] + results[largest]["text"]
    print(f"\nTargets at {largest:,} entries:")
    for step in ("x", "c"):
        print(f"  {step} <= 1.0 x (iconv + sync): {m[step] / m['iconv']:.2f}"
              f"  {check(m[step] <= m['iconv'])}")
        print(f"  {step} <= 3 x (cp + sync): {m[step] / m['cp']:.2f}"
              f"  {check(m[step] <= 3 * m['cp'])}")
    print(f"  d <= x: {m['d'] / m['x']:.2f}  {check(m['d'] <= m['x'])}")
    for step in ("x", "c"):
        print(f"  peak {step} <= 1.5 x (STR + text): {p[step] / both:.2f}"
              f"  {check(p[step] <= 1.5 * both)}")
    sizes = sorted(results)
    for small, big in zip(sizes, sizes[1:]):
        if big != 10 * small:
            continue
        a, b = results[small], results[big]
        print(f"  {big:,} / {small:,} entries:")
        for step in ("x", "c", "d"):
            t = b["median"][step] / a["median"][step]
            mem = b["peak"][step] / a["peak"][step]
            print(f"    {step}: time {t:.2f} (<= 11) {check(t <= 11)},"
                  f" peak memory {mem:.2f} (<= 10) {check(mem <= 10)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    build(build_dir)
    data_dir = os.path.join(build_dir, "timing-data")
    print(f"lexcrib timings: nproc {len(os.sched_getaffinity(0))},"
          f" seed {args.seed}, {args.runs} runs per size", flush=True)
    results = {}
    for size in (int(s) for s in args.sizes.split(",")):
        results[size] = measure(size, args.runs, args.seed, build_dir, data_dir)
        shutil.rmtree(os.path.join(data_dir, str(size)), ignore_errors=True)
    report(results, args.runs)


if __name__ == "__main__":
    main()
