#!/usr/bin/env bash
# bench/http.sh [BUILD_DIR]: load benchmark of `orvo-priority serve` with wrk, on loopback only,
# against the same work done by hand in C (bench/baseline/http_work.c, compiled here with -O2).
#
#   GET /api/work-bills for one work centre (the day's busiest) and for the whole day (every
#   centre), and POST /api/priorities of 20 lines (the checked change), with 1, 16 and 64
#   connections; beside each, the baseline with as
#   many threads, each on one kept connection: the query writing the same JSON (checked with cmp
#   first), and the checked transaction in a loop. The service's CPU a request is read from
#   /proc. Then the server's resident memory after rounds of 20 s that cycle through the read
#   routes (one request in ten a work-bill list), until 100,000 requests were served (at most 15
#   rounds). Every run is bounded in time (DURATION, default 10s, for the throughput runs).
#
# The database is `orvo-priority init-db --lines LINES --date 2026-03-02 --seed 7` (LINES
# default 100000), kept in WORK (default /tmp/orvo-http-bench). CASES chooses the parts (default
# "centre day write memory"). Prints Markdown tables.
set -euo pipefail

BUILD=${1:-build}
PROGRAM=$(realpath "$BUILD/bin/orvo-priority")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${WORK:-/tmp/orvo-http-bench}
LINES=${LINES:-100000}
DURATION=${DURATION:-10s}
DAY=2026-03-02
DB=$WORK/bench-$LINES.db
CASES=${CASES:-centre day write memory}
# shellcheck source=bench/serve_common.sh
source "$HERE/serve_common.sh"
export ORVO_RESOURCE_DIR=${ORVO_RESOURCE_DIR:-$(realpath "$BUILD/resources")}

command -v wrk >/dev/null || { echo "bench/http.sh: wrk is not installed (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$WORK/empty-web"
BASELINE=$WORK/baseline_http_work
cc -O2 -o "$BASELINE" "$HERE/baseline/http_work.c" $(pkg-config --cflags --libs sqlite3) -lpthread
[ -f "$DB" ] || "$PROGRAM" init-db "$DB" --lines "$LINES" --date "$DAY" --seed 7 >/dev/null

start_serve bench/http.sh "$DB"

# The day's busiest work centre, and 20 of its lines for the writes.
CENTRE=$(sqlite3 "$DB" "SELECT FWorkCenterID FROM SHWorkBillEntry WHERE FStatus = 1 AND
  substr(FPlanStartDate, 1, 10) = '$DAY' GROUP BY FWorkCenterID ORDER BY count(*) DESC LIMIT 1")
export BENCH_LINES=$(sqlite3 "$DB" "SELECT group_concat(FWBInterID) FROM (SELECT FWBInterID
  FROM SHWorkBillEntry WHERE FWorkCenterID = $CENTRE ORDER BY FWBInterID LIMIT 20)")
BILLS="$URL/api/work-bills?date=$DAY&workCentre=$CENTRE"
ROWS=$(curl -s "$BILLS" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["rows"]))')
WHOLE_DAY="$URL/api/work-bills?date=$DAY"
DAY_ROWS=$(curl -s "$WHOLE_DAY" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["rows"]))')

# Resident memory in KiB: all of it, and the anonymous part (the rest is the database file's
# pages, mapped by each session and shared with the system's cache).
rss() { awk '/^VmRSS/ {all = $2} /^RssAnon/ {anon = $2} END {print all " | " anon}' /proc/$PID/status; }
# The server's CPU time so far, in ms (user and system).
cpu_ms() { awk -v t="$(getconf CLK_TCK)" '{print ($14 + $15) * 1000 / t}' /proc/$PID/stat; }
ms() { awk '{v = $1; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0;
  else if (v ~ /s$/) v = v * 1000; printf "%.2f", v}' <<<"$1"; }
# wrk's figures: requests/s, p50 and p99 in ms, the server's CPU ms a request, failed requests.
run() {
  local out before after
  before=$(cpu_ms)
  out=$(wrk --latency --timeout 10s "$@")
  after=$(cpu_ms)
  local requests rps p50 p99 non2xx errors
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  rps=$(awk '/^Requests\/sec/ {printf "%.0f", $2}' <<<"$out")
  p50=$(ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$out")
  errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  local cpu
  cpu=$(awk -v a="$before" -v b="$after" -v n="$requests" 'BEGIN {printf "%.2f", (b - a) / n}')
  echo "$rps $p50 $p99 $cpu $(( ${non2xx:-0} + ${errors:-0} ))"
}
# The baseline's figures: requests/s, p50, p99, CPU ms a request.
base() {
  local out
  out=$("$BASELINE" "$@")
  awk '{printf "%.0f %.2f %.2f %.2f", $2, $3, $4, $5}' <<<"$out"
}
row() {  # request clients service... baseline...
  local name=$1 c=$2 s_rps=$3 s_p50=$4 s_p99=$5 s_cpu=$6 failed=$7 b_rps=$8 b_p50=$9 b_p99=${10} b_cpu=${11}
  local ratio
  ratio=$(awk -v s="$s_rps" -v b="$b_rps" 'BEGIN {printf "%.2f", s / b}')
  echo "| $name | $c | $s_rps | $s_p50 | $s_p99 | $s_cpu | $b_rps | $b_p50 | $b_p99 | $b_cpu | $ratio | $failed |"
}

"$BASELINE" read "$DB" "$DAY" "$CENTRE" 1 0 --print >"$WORK/baseline.json"
curl -s "$BILLS" | cmp - "$WORK/baseline.json" ||
  { echo "bench/http.sh: the baseline's JSON is not the service's" >&2; exit 1; }
"$BASELINE" read "$DB" "$DAY" 0 1 0 --print >"$WORK/baseline-day.json"
curl -s "$WHOLE_DAY" | cmp - "$WORK/baseline-day.json" ||
  { echo "bench/http.sh: the baseline's JSON of the whole day is not the service's" >&2; exit 1; }
has() { [[ " $CASES " == *" $1 "* ]]; }

SECONDS_EACH=${DURATION%s}
echo "orvo-priority serve, $LINES lines, work centre $CENTRE ($ROWS rows, $(wc -c <"$WORK/baseline.json") bytes of JSON on $DAY), the whole day $DAY_ROWS rows ($(wc -c <"$WORK/baseline-day.json") bytes), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| request | clients | service req/s | p50 ms | p99 ms | CPU ms/req | baseline req/s | p50 ms | p99 ms | CPU ms/req | service / baseline | failed |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for c in 1 16 64; do
  has centre || break
  t=$(( c < 4 ? c : 4 ))
  row "GET /api/work-bills ($ROWS rows)" $c $(run -t$t -c$c -d"$DURATION" "$BILLS") \
    $(base read "$DB" "$DAY" "$CENTRE" $c "$SECONDS_EACH")
done
for c in 1 16 64; do
  has day || break
  t=$(( c < 4 ? c : 4 ))
  row "GET /api/work-bills ($DAY_ROWS rows)" $c $(run -t$t -c$c -d"$DURATION" "$WHOLE_DAY") \
    $(base read "$DB" "$DAY" 0 $c "$SECONDS_EACH")
done
for c in 1 16 64; do
  has write || break
  t=$(( c < 4 ? c : 4 ))
  row "POST /api/priorities (20 lines)" $c \
    $(run -t$t -c$c -d"$DURATION" -s "$HERE/http/post_priorities.lua" "$URL") \
    $(base write "$DB" "$BENCH_LINES" $c "$SECONDS_EACH")
done
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
has memory || exit 0

echo
echo "| requests served | resident memory (KiB) | of it anonymous (KiB) |"
echo "|---|---|---|"
echo "| 0 | $(rss) |"
export BENCH_PATHS="/api/work-bills?date=$DAY&workCentre=$CENTRE /api/work-centres /api/teams
  /api/server-date /api/work-centre-groups /api/work-centres?number=x /api/server-date
  /api/teams /api/work-centres /api/priority-log?limit=10"
served=0
for round in $(seq 15); do
  out=$(wrk -t4 -c16 -d20s --timeout 10s -s "$HERE/http/cycle.lua" "$URL")
  served=$(( served + $(awk '/requests in/ {print $1}' <<<"$out") ))
  echo "| $served | $(rss) |"
  [ "$served" -ge 100000 ] && break
done
