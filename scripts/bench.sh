#!/usr/bin/env bash
# Runs every benchmark program in its full mode and writes one table:
# what, this program, the comparison, the ratio.
#
#   scripts/bench.sh [BUILD_DIR, default build]
#
# Needs root (bench_scan and bench_ak_reception make network namespaces of
# their own) and a build (scripts/build.sh). Each program gets at most
# TWL_BENCH_LIMIT seconds (default 600); one that fails or runs out shows so
# in the table. Each program's own output is kept beside the table in
# BUILD_DIR/bench-results/. TWL_BENCH_MODE=--short runs the short modes instead (to
# see the script work).
#
# Ratio: how many times faster this program is than the comparison (above 1:
# faster; for times the comparison's time divided by ours, for rates ours
# divided by the comparison's); for memory the comparison's size divided by
# ours (above 1: smaller).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
build=$(cd "${1:-build}" && pwd) || { echo "bench.sh: no build folder" >&2; exit 2; }
limit=${TWL_BENCH_LIMIT:-600}
mode=${TWL_BENCH_MODE:-}
out=$build/bench-results
mkdir -p "$out"
table=$out/table.md
export QT_QPA_PLATFORM=offscreen TWL_BIN_DIR=$build/bin TWL_ROUTE_HELPER=$build/bin/twl-route-helper
# shellcheck source=scripts/webengine-env.sh
source scripts/webengine-env.sh

{
  echo "One run of scripts/bench.sh${mode:+ $mode}, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores."
  echo
  echo "| What | This program | The comparison | Ratio |"
  echo "|---|---|---|---|"
} >"$table"

# run NAME: runs the program from bin/ of the build, output to NAME.txt.
run() {
  local program
  program=$(find "$build/bin" -maxdepth 1 -name "$1" -type f -executable 2>/dev/null | head -n 1)
  if [[ -z $program ]]; then
    echo "| $1 | not built | | |" >>"$table"
    return 1
  fi
  echo "bench.sh: $1 $mode (at most $limit s)" >&2
  # shellcheck disable=SC2086 # mode is one word or none
  if ! timeout "$limit" "$program" $mode >"$out/$1.txt" 2>"$out/$1.err"; then
    echo "| $1 | failed or over $limit s (see $out/$1.err) | | |" >>"$table"
    return 1
  fi
}

if run bench_modbus; then
  awk '
    /^  ModbusRequest / { ours = $2 }
    /^  libmodbus client / { theirs = $3 }
    /^  cost of one ModbusRequest/ { cost = $NF; match($0, /median of [0-9]+ runs/); runs = substr($0, RSTART, RLENGTH) }
    / pages \(/ && /total/ {
      match($0, /total +[0-9.]+/); total = substr($0, RSTART + 6, RLENGTH - 6) + 0
      match($0, /[0-9]+ pages/); pages = substr($0, RSTART, RLENGTH)
      what = $0; sub(/^ +/, "", what); sub(/ +[0-9]+ pages.*/, "", what)
      rows = rows sprintf("| Device pages with web consoles, %s (%s), resident MiB | %.0f | | |\n", pages, what, total)
    }
    END {
      if (ours > 0 && theirs > 0)
        printf "| Modbus read of 5 registers, requests/s, median (`bench_modbus`) | %.0f | %.0f (libmodbus client) | %.2f |\n", ours, theirs, ours / theirs
      if (cost != "")
        printf "| One Modbus request: its cost / a libmodbus request'"'"'s, %s (target at most 1.2) | %s | 1 (libmodbus client) | %.2f |\n", runs, cost, 1 / cost
      printf "%s", rows
    }' "$out/bench_modbus.txt" >>"$table"
fi

if run bench_firmware; then
  awk '
    /^run / { head = $0 }
    /^[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.]+$/ { n++; ours += $2; theirs += $3 }
    /^firmware download of/ { size = $4 " " $5 }
    /^time of the download/ { cost = $NF; match($0, /median of [0-9]+ runs/); runs = substr($0, RSTART, RLENGTH) }
    END {
      if (n > 0)
        printf "| Firmware download of %s, s, mean of %d runs (`bench_firmware`) | %.3f | %.3f (libmodbus client, same writes) | %.2f |\n", size, n, ours / n, theirs / n, theirs / ours
      if (cost != "")
        printf "| Firmware download of %s: its time / libmodbus'"'"'s, %s (target at most 1.2) | %s | 1 (libmodbus client) | %.2f |\n", size, runs, cost, 1 / cost
    }' "$out/bench_firmware.txt" >>"$table"
fi

if run bench_fleet; then
  awk '
    /^  one server:/ { one = $3 }
    /servers, [0-9]+ at once:/ { servers = $1; atonce = $3; all = $(NF - 1) }
    /^  nothing running:/ { idle = $6 }
    /operations running:/ { busy = $7; ops = $1 }
    END {
      if (one > 0 && all > 0) {
        rounds = int((servers + atonce - 1) / atonce)
        printf "| Batch firmware update of %d servers, %d at once, commit delay 200 ms, s (`bench_fleet`; target at most 1.2 x the comparison) | %.2f | %.2f (ceil(%d/%d) x one server'"'"'s %.2f s) | %.2f |\n", servers, atonce, all, rounds * one, servers, atonce, one, rounds * one / all
      }
      if (busy != "")
        printf "| Window thread event latency while %d operations run, 99th percentile, ms (target under 50) | %.1f | %.1f (nothing running) | %.2f |\n", ops, busy, idle, (busy > 0 ? idle / busy : 0)
    }' "$out/bench_fleet.txt" >>"$table"
fi

if run bench_ak_reception; then
  awk '
    /^Alarm reception:/ { what = $0; sub(/^Alarm reception: /, "", what) }
    /^  sort column [0-9]/ {
      ours = ""; theirs = ""; ratio = ""
      for (i = 1; i < NF; i++) {
        if ($(i + 1) == "alarms/s") { if (ours == "") ours = $i; else theirs = $i }
        if ($i == "ratio") ratio = $(i + 1)
      }
      match($0, /\([^)]*\):/); column = substr($0, RSTART + 1, RLENGTH - 3)
      if (ours != "" && theirs != "")
        printf "| Alarms into Alarmkeeper sorted by %s, alarms/s, %s (`bench_ak_reception`) | %d | %d (a receiver that only decodes and appends) | %s |\n", column, what, ours, theirs, ratio
    }
    /^  forwarding on/ { for (i = 1; i < NF; i++) if ($(i + 1) == "alarms/s") forwarded = $i }
    /^  ratio forwarding on \/ off:/ {
      printf "| The same with every alarm forwarded over TCP to rsyslogd, alarms/s | %d | %d (forwarding off) | %s |\n", forwarded, $8, $6
    }
    /^  storm:/ { storm = $0; sub(/^  storm: /, "", storm) }
    /^    with the board:/ { board = $4 }
    /^    without the board:/ { noboard = $4 }
    /^    ratio with \/ without:/ {
      printf "| Storm of %s, alarms/s with the board of conditions (aim: at least 0.9 of without) | %d | %d (without the board) | %s |\n", storm, board, noboard, $5
    }' "$out/bench_ak_reception.txt" >>"$table"
fi

# Viewer rows: load beside `wc -l`, each column's sort (the slower
# direction) beside `sort` on the same key, memory beside the file's size
# (ratio: the file's size divided by the memory).
if run bench_ak_viewer; then
  awk '
    function after(word,    i) { for (i = 1; i < NF; i++) if ($i == word) return $(i + 1); return "" }
    /^Log viewer:/ { what = $3 " lines (" $5 " " $6 ")" }
    /^  load: model/ {
      load = $3; wc = after("-l")
      printf "| Log of %s: load, ms (`bench_ak_viewer`) | %d | %d (`wc -l`) | %s |\n", what, load, wc, after("ratio")
    }
    /^  sort column [0-9]/ {
      asc = after("asc"); desc = after("desc"); ours = (asc + 0 > desc + 0) ? asc : desc
      match($0, /\([^)]*\):/); column = substr($0, RSTART + 1, RLENGTH - 3)
      match($0, /sort -s -t, -k[0-9,n]+ +[0-9-]+ ms/)
      n = split(substr($0, RSTART, RLENGTH), parts, " ")
      key = parts[1] " " parts[2] " " parts[3] " " parts[4]; ms = parts[n - 1]
      printf "| Log of %s: sort by %s, ms | %d | %d (`%s`) | %s |\n", what, column, ours, ms, key, after("ratio")
    }
    /^  peak memory of the process:/ {
      printf "| Log of %s: peak memory of the process, MB | %d | %s (the file) | %s |\n", what, after("process:"), after("file"), after("ratio")
    }
    /^  live table:/ {
      held = $0; sub(/ MB held.*/, "", held); sub(/.* /, "", held)
      printf "| %s live alarms added to a sorted table: memory held, MB | %d | %s (their log file) | %s |\n", $3, held, after("log"), after("ratio")
    }' "$out/bench_ak_viewer.txt" >>"$table"
fi

if run bench_scan; then
  awk '
    /^ *[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+$/ {
      printf "| Scan of %d servers: search dialog closed to tree ready, ms (`bench_scan`) | %d | | |\n", $1, $2
      printf "| Scan of %d servers: resident MiB, program and web engine helpers | %d | | |\n", $1, $4
    }
    /^route removal, / {
      # route removal, N servers: OURS ms (TwinlaneAdmin, R routes)  THEIRS ms (ip -batch)
      printf "| Removing the routes and entries of %d servers (rescan, exit), ms (`bench_scan`) | %d | %d (`ip -batch`) | %.2f |\n", $3, $5, $10, ($5 > 0 ? $10 / $5 : 0)
    }' "$out/bench_scan.txt" >>"$table"
fi

cat "$table"
echo "bench.sh: table in $table, each program's output beside it" >&2
