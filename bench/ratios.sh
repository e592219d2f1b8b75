#!/usr/bin/env bash
# The program against the hand-written baselines, as whole processes, alternating: prints the
# median of the per-pair time ratios for each case, and the peak memory of the longest list
# against the size of its CSV.
#
#   bench/ratios.sh [BUILD_DIR]          (default: build)
#
# Environment: LINES   the database sizes (default "100000 1000000")
#              PAIRS   pairs a case (default 11; 5 for the 1,000,000-line lists)
#              WORK    where the databases and outputs go (default $TMPDIR/orvo-ratios)
# Needs a build with -DORVO_BUILD_BENCH=ON; builds the targets it runs. Before timing, each
# list's CSV is compared byte for byte with the baseline's; a difference stops the run.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${1:-build}
LINES=${LINES:-"100000 1000000"}
WORK=${WORK:-${TMPDIR:-/tmp}/orvo-ratios}
DATE=2026-03-02
mkdir -p "$WORK"

cmake --build "$BUILD" --target orvo-priority baseline_work_bills baseline_work_centres \
  baseline_set_priorities pair_runner >/dev/null
PROG=$BUILD/bin/orvo-priority
B=$BUILD/bench
RUN=$B/pair_runner

csv() { "$PROG" --format csv "$@"; }

# Both commands must write the same bytes.
same() {
  local name=$1
  shift
  local split
  for ((split = 1; split <= $#; split++)); do [ "${!split}" = "--" ] && break; done
  "${@:1:split-1}" >"$WORK/$name.prog.csv"
  "${@:split+1}" >"$WORK/$name.base.csv"
  if ! cmp -s "$WORK/$name.prog.csv" "$WORK/$name.base.csv"; then
    echo "$name: the program's CSV differs from the baseline's ($WORK/$name.*.csv)" >&2
    exit 1
  fi
}

row() {  # case, goal, runner output
  local ratio a b
  ratio=$(sed -n 's/.*ratio=\([^ ]*\).*/\1/p' <<<"$3")
  a=$(sed -n 's/.*a_ms=\([^ ]*\).*/\1/p' <<<"$3")
  b=$(sed -n 's/.*b_ms=\([^ ]*\).*/\1/p' <<<"$3")
  printf '| %s | %sx | %s ms / %s ms | <= %s |\n' "$1" "$ratio" "$a" "$b" "$2"
}

echo "| case | ratio (median of pairs) | program / baseline (medians) | goal |"
echo "|---|---|---|---|"
for n in $LINES; do
  db=$WORK/lines-$n.db
  [ -f "$db" ] || "$PROG" init-db "$db" --lines "$n" --date "$DATE" --seed 7 >/dev/null
  pairs=${PAIRS:-$([ "$n" -ge 1000000 ] && echo 5 || echo 11)}

  for closed in "" "--not-closed"; do
    name=work-bills-$n${closed:+-not-closed}
    same "$name" csv work-bills --db "$db" --date "$DATE" $closed -- \
      "$B/baseline_work_bills" "$db" "$DATE" $closed
    rows=$(($(wc -l <"$WORK/$name.prog.csv") - 1))
    out=$("$RUN" -n "$pairs" -- "$PROG" --format csv work-bills --db "$db" --date "$DATE" $closed \
      -- "$B/baseline_work_bills" "$db" "$DATE" $closed)
    row "\`work-bills --date $DATE${closed:+ $closed}\`, $n lines ($rows rows)" 1.2 "$out"
    if [ -n "$closed" ]; then
      size=$(stat -c %s "$WORK/$name.prog.csv")
      rss=$(sed -n 's/.*a_rss_kb=\([^ ]*\).*/\1/p' <<<"$out")
      base_rss=$(sed -n 's/.*b_rss_kb=\([^ ]*\).*/\1/p' <<<"$out")
      mem_lines+=("| $n lines | $((rss / 1024)) MB | $((size / 1024 / 1024)) MB ($size bytes) | $(awk "BEGIN{printf \"%.2f\", $rss*1024/$size}")x | $((base_rss / 1024)) MB |")
    fi
  done

  if [ "$n" -le 100000 ]; then
    same "work-centres-$n" csv work-centres --db "$db" -- "$B/baseline_work_centres" "$db"
    out=$("$RUN" -n 21 -- "$PROG" --format csv work-centres --db "$db" \
      -- "$B/baseline_work_centres" "$db")
    row "\`work-centres\`, whole process" 1.5 "$out"

    # 10,000 records, the same values every run, on a copy of the database.
    cp "$db" "$WORK/update.db"
    input=$WORK/priorities.csv
    { echo "FWBInterID,FPriority"; for ((i = 1; i <= 10000; i++)); do echo "$i,$((i * 7 % 100))"; done; } >"$input"
    out=$("$RUN" -n "$pairs" -- "$PROG" set-priorities --db "$WORK/update.db" "$input" \
      -- "$B/baseline_set_priorities" "$WORK/update.db" "$input")
    row "\`set-priorities\` of 10,000 records" 1.5 "$out"
  fi
done

echo
echo "| peak memory of \`work-bills --not-closed\` | program | its CSV | program / CSV (goal <= 2x) | baseline |"
echo "|---|---|---|---|---|"
printf '%s\n' "${mem_lines[@]}"
