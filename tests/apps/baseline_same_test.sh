#!/usr/bin/env bash
# The benchmark's hand-written work-bill list (bench/baseline/work_bills.c) is a yardstick only
# while it writes what the program writes: the same header, rows and values, byte for byte, on a
# generated database, for the day alone and with the earlier days.
#
#   baseline_same_test.sh PROGRAM BASELINE
set -euo pipefail
program=$1
baseline=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
day=2026-03-02
"$program" init-db "$work/erp.db" --lines 3000 --date "$day" --seed 7 >/dev/null

for closed in "" "--not-closed"; do
  "$program" --format csv work-bills --db "$work/erp.db" --date "$day" $closed >"$work/program.csv"
  "$baseline" "$work/erp.db" "$day" $closed >"$work/baseline.csv"
  rows=$(($(wc -l <"$work/program.csv") - 1))
  if [ "$rows" -lt 1 ]; then
    echo "work-bills $closed listed no rows on the generated database" >&2
    exit 1
  fi
  if ! cmp "$work/program.csv" "$work/baseline.csv"; then
    echo "work-bills $closed: the baseline's CSV differs from the program's:" >&2
    diff <(head -n 3 "$work/program.csv") <(head -n 3 "$work/baseline.csv") >&2 || true
    exit 1
  fi
done
