#!/bin/sh
# SPDX-License-Identifier: MIT
# Times whole runs of `lexcrib x`, `lexcrib-po export` and `lexcrib-po import`
# side by side on the game-like data set that bench/run_timings.py times
# `lexcrib` on, and prints each one's median wall time, processor time (user
# and system) and peak memory with its ratio to `lexcrib x`; on a busy machine
# the processor time is the steadier figure. The three commands take turns, so
# that a machine slowing down or speeding up during the runs weighs on all
# three alike; compare only figures of one run of this script.
#
#   bench/time_po.sh BUILD_DIR [ENTRIES [RUNS [WORK_DIR]]]
#
# BUILD_DIR is a build tree with lexcrib, lexcrib-po and bench/make_dataset
# (a Release or RelWithDebInfo build: cmake --preset default); ENTRIES defaults
# to 1000000, RUNS (odd) to 3. Needs GNU time as /usr/bin/time.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [ENTRIES [RUNS [WORK_DIR]]]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
entries=${2:-1000000}
runs=${3:-3}
work=${4:-$(mktemp -d)}
command -v /usr/bin/time >/dev/null 2>&1 || { echo "$0: /usr/bin/time is needed" >&2; exit 2; }

# The generated table, exported and created again, so that it is laid out as
# the tool writes tables and an import of its own texts gives it back byte
# for byte.
mkdir -p "$work/generated"
"$build/bench/make_dataset" "$work/generated" set "$entries" 1
"$build/lexcrib" "$work/generated/set" x >/dev/null
cp "$work/generated/set.txt" "$work/generated/MBToUni.dat" "$work"
cd "$work"
"$build/lexcrib" set c >/dev/null
rm -r generated
# The template, and a translation with every msgstr set to its msgid (what
# gettext's msgen makes of the template, much faster), made once before the
# timed runs.
"$build/lexcrib-po" export set -o template.pot
"$build/lexcrib-po" export set --translation set.txt --keep-identical -o en.po

# Runs one command under GNU time; appends "wall-seconds cpu-seconds
# kilobytes" to FILE.
measure() {
    file=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o measure.out "$@" >/dev/null 2>command.err || {
        echo "$0: failed: $*" >&2
        cat command.err >&2
        exit 1
    }
    awk '{ print $1, $2 + $3, $4 }' measure.out >>"$file"
}

: >x.times
: >export.times
: >import.times
i=0
while [ "$i" -lt "$runs" ]; do
    measure x.times "$build/lexcrib" set x
    measure export.times "$build/lexcrib-po" export set -o out.pot
    measure import.times "$build/lexcrib-po" import -t set en.po out
    i=$((i + 1))
done
cmp -s out.pot template.pot || { echo "$0: export gave another template" >&2; exit 1; }
cmp -s out.str set.str || { echo "$0: import did not give the table back" >&2; exit 1; }

# The median of column COLUMN of FILE.
median() {
    sort -n -k "$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

x_s=$(median x.times 1)
x_cpu=$(median x.times 2)
x_kb=$(median x.times 3)
echo "$entries entries, medians of $runs runs each, taking turns:"
for name in x export import; do
    s=$(median "$name.times" 1)
    cpu=$(median "$name.times" 2)
    kb=$(median "$name.times" 3)
    case $name in
        x) label="lexcrib x" ;;
        *) label="lexcrib-po $name" ;;
    esac
    awk -v l="$label" -v s="$s" -v cpu="$cpu" -v kb="$kb" -v xs="$x_s" -v xcpu="$x_cpu" \
        -v xkb="$x_kb" 'BEGIN {
        printf "  %-18s wall %6.2f s (%.2f x)  cpu %6.2f s (%.2f x)  %5.0f MB (%.2f x)\n",
               l, s, s / xs, cpu, cpu / xcpu, kb / 1024, kb / xkb
    }'
done
