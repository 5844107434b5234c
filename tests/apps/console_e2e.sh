#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs' text in a real console: Wine's, in a detached tmux
# session, read back with tmux capture-pane.
#
#   console_e2e.sh WINE WINEPREFIX LEXCRIB_EXE LEXCRIB_PO_EXE EXAMPLES WORKDIR
#
# In `wine cmd`, each command runs once on the console and once into a file.
# The console must show exactly the lines the file holds ("Daten Ü" and '€',
# not their UTF-8 bytes read in the console's code page), in the same order
# of stdout and stderr, and the file must hold the bytes it always held.
# lexcrib-po without arguments returns at once from cmd; started alone in its
# console (a double-click) it shows its help and waits for a key; lexcrib
# keeps its PAUSE after its usage.
#
# Exits 77 (skipped) without tmux, Wine or a UTF-8 locale. Every wait has a
# deadline, and the tmux server goes with the script.
set -euo pipefail

if [ $# -ne 6 ]; then
  echo "usage: $0 WINE WINEPREFIX LEXCRIB_EXE LEXCRIB_PO_EXE EXAMPLES WORKDIR" >&2
  exit 2
fi
wine="$1" prefix="$2" lexcrib="$3" lexcrib_po="$4" examples="$5" work="$6"

skip() { echo "skipped: $1"; exit 77; }
command -v tmux >/dev/null || skip "no tmux"
[ -x "$wine" ] || skip "no Wine (${wine})"
locale="$(locale -a 2>/dev/null | grep -i -m1 -E '^(C|en_US)\.utf-?8$' || true)"
[ -n "$locale" ] || skip "no UTF-8 locale for the terminal"

rm -rf "$work"
mkdir -p "$work"
cp "$lexcrib" "$work/lexcrib.exe"
cp "$lexcrib_po" "$work/lexcrib-po.exe"
cp "$examples/sample.str" "$examples/MBToUni.dat" "$work/"
cd "$work"

socket="$work/tmux.sock"
tmux_() { tmux -S "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1 || true' EXIT

# A translation with a character the sample's code page lacks, from the
# template the Windows program makes (not on a console: nothing changes there),
# and a table cut short, which lexcrib-po reports on both streams: the
# decoder's messages on stdout, then its own error on stderr.
WINEPREFIX="$prefix" WINEDEBUG=-all "$wine" lexcrib-po.exe export sample </dev/null >/dev/null 2>&1
sed '/^msgid "You found %1 gold coins."$/{n;s/^msgstr ""$/msgstr "Du hast %1 Goldmünzen für 5 € gefunden."/}' \
  sample.pot >de.po
grep -q '€' de.po
head -c 100 sample.str >'kaputt Ü.str'
# What lexcrib-po without arguments writes into a file. (Run from here: cmd
# under Wine has been seen to take "lexcrib-po.exe > FILE" for a program
# named "lexcrib-po.exe  ".)
WINEPREFIX="$prefix" WINEDEBUG=-all "$wine" lexcrib-po.exe </dev/null >none.all 2>&1 || true

# Each run: its name; a command; what the run on the console (its output
# between the lines BEGIN and END) redirects; where the same command's run
# into files puts its output, if there is one; and the files whose lines the
# console must show, in this order. cmd reads a batch file in the
# console's code page, so the names with "Ü" come from the environment, which
# Wine passes on as UTF-16.
missing='"%LEXCRIB_MISSING%"'
broken='lexcrib-po.exe export "%LEXCRIB_BROKEN%"'
runs=(
  "export|lexcrib-po.exe export $missing||> export.all 2>&1|export.all"
  "lexcrib|lexcrib.exe $missing x||> lexcrib.all 2>&1|lexcrib.all"
  "check|lexcrib-po.exe check -t sample de.po||> check.all 2>&1|check.all"
  "both streams|$broken||> broken.out 2> broken.err|broken.out broken.err"
  "stderr alone|$broken|> stderr-alone.out||broken.err"
  "stdout alone|$broken|2> stdout-alone.err||broken.out"
  "no arguments|lexcrib-po.exe|||none.all"
)
{
  echo '@echo off'
  for run in "${runs[@]}"; do
    IFS='|' read -r title command on_console into _ <<<"$run"
    echo "echo BEGIN $title"
    echo "$command${on_console:+ $on_console}"
    echo "echo END $title"
    [ -z "$into" ] || echo "$command $into"
  done
  echo 'lexcrib-po.exe --help > help.out'
  echo 'echo ALL DONE'
} | sed 's/$/\r/' >run.bat

# Runs WINE ARGS... in a new tmux window NAME that stays open when it ends.
start_window() {
  local window="$1"
  shift
  # shellcheck disable=SC2016 # expanded by the window's shell
  local run=(sh -c 'cd "$1" || exit
                    export WINEPREFIX="$2" WINEDEBUG=-all LC_ALL="$3"
                    export LEXCRIB_MISSING="Daten Ü\fehlt" LEXCRIB_BROKEN="kaputt Ü"
                    shift 3
                    "$@"
                    echo "EXITED $?"
                    exec sleep 3600' sh "$work" "$prefix" "$locale" "$wine" "$@")
  if [ "$window" = cmd ]; then
    LC_ALL="$locale" tmux_ new-session -d -s console -n "$window" -x 250 -y 80 "${run[@]}"
  else
    tmux_ new-window -d -t console: -n "$window" "${run[@]}"
  fi
}

screen() { tmux_ capture-pane -p -J -S - -t "console:$1"; }
# Whether the program of window $1 has ended (the shell then says so).
ended() { screen "$1" | grep -qE 'EXITED [0-9]+$'; }

# Waits until a line of window $1 is exactly $2; fails when the window's
# program has ended without it, or after $3 seconds.
wait_for_line() {
  local deadline=$((SECONDS + $3)) shown
  while :; do
    shown="$(screen "$1" | sed 's/[[:space:]]*$//')"
    grep -qxF -- "$2" <<<"$shown" && return 0
    if grep -qE 'EXITED [0-9]+$' <<<"$shown" || [ $SECONDS -ge $deadline ]; then
      echo "no line '$2' in window $1 (waited at most $3 seconds); it shows:" >&2
      echo "$shown" >&2
      exit 1
    fi
    sleep 0.5
  done
}

# Lines as the console and the files are compared: no CR, no trailing blanks.
plain_lines() { tr -d '\r' | sed 's/[[:space:]]*$//'; }

start_window cmd cmd /c run.bat
wait_for_line cmd "ALL DONE" 180
screen cmd >screen.txt

failed=0
for run in "${runs[@]}"; do
  IFS='|' read -r title _ _ _ files <<<"$run"
  file="${title// /-}"
  awk -v title="$title" '$0 == "END " title { on = 0 } on { print } $0 == "BEGIN " title { on = 1 }' \
    screen.txt | plain_lines >"$file.shown"
  # shellcheck disable=SC2086 # the list of files is split on purpose
  cat $files | plain_lines >"$file.expected"
  if ! diff -u "$file.expected" "$file.shown"; then
    echo "FAILED: $title: the console shows other lines than the files got" >&2
    failed=1
  fi
done

# A stream that is no console gets the bytes it gets when neither is one.
for alone in "stderr-alone.out broken.out" "stdout-alone.err broken.err"; do
  # shellcheck disable=SC2086
  if ! cmp $alone; then
    echo "FAILED: ${alone%% *} got other bytes beside a console" >&2
    failed=1
  fi
done

# The files got exactly the bytes they always got: UTF-8, lines ending CRLF.
expect_bytes() {
  if ! cmp -s "$1" <(printf '%b' "$2"); then
    echo "FAILED: $1 holds other bytes:" >&2
    od -c "$1" >&2
    failed=1
  fi
}
expect_bytes lexcrib.all '\r\nGravemoor text STR tool 0.8.6.6\r\ndesigned for Corvantis\r\n'\
'-------------------------------\r\nOpening STR file...\r\n'\
'STR Support: No such file or directory when opening Daten \xc3\x9c\\fehlt.str\r\n'
for wanted in "export:Daten Ü\\fehlt.str: error: " "check:'€' (U+20AC) is not in the code page" \
              "stderr-alone:kaputt Ü.str: error: "; do
  if ! grep -qF -- "${wanted#*:}" "${wanted%%:*}.shown"; then
    echo "FAILED: the console does not show \"${wanted#*:}\"" >&2
    failed=1
  fi
done

# Alone in its console, as a double-click starts it: the help, then a key.
prompt="Press any key to close this window . . ."
start_window alone lexcrib-po.exe
wait_for_line alone "$prompt" 120
sleep 2
if ended alone; then
  echo "FAILED: lexcrib-po alone in its console did not wait for a key" >&2
  failed=1
fi
{ cat help.out; echo; echo "$prompt"; } | plain_lines >alone.expected
screen alone | plain_lines |
  awk -v prompt="$prompt" '/^Usage: lexcrib-po / { on = 1 } on { print } $0 == prompt { exit }' >alone.shown
if ! diff -u alone.expected alone.shown; then
  echo "FAILED: lexcrib-po alone in its console shows other lines than its help" >&2
  failed=1
fi
tmux_ send-keys -t console:alone x
wait_for_line alone "$prompt EXITED 2" 60

# lexcrib keeps its PAUSE: cmd's prompt (Wine's wording) after all the usage.
pause_prompt="Press any key to continue..."
start_window pause cmd /c lexcrib.exe
wait_for_line pause "$pause_prompt" 120
if ! screen pause | plain_lines | awk -v prompt="$pause_prompt" '
       $0 == "  d: Dump str file structure data" { usage = 1 } $0 == prompt { exit !usage } END { if (!usage) exit 1 }'; then
  echo "FAILED: lexcrib's PAUSE came before the end of its usage" >&2
  failed=1
fi
tmux_ send-keys -t console:pause x
wait_for_line pause "$pause_prompt EXITED 1" 60

if [ $failed -ne 0 ]; then
  exit 1
fi
echo "console: all passed"
