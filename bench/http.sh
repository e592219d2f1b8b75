#!/usr/bin/env bash
# bench/http.sh [BUILD_DIR]: load benchmark of `orvo-priority serve` with wrk, on loopback only.
#
#   GET /api/work-bills for one work centre (the day's busiest) with 1, 16 and 64 connections,
#   POST /api/priorities of 20 lines with 1 and 16, and the server's resident memory after
#   rounds of 20 s that cycle through the read routes (one request in ten a work-bill list),
#   until 100,000 requests were served (at most 15 rounds). Every wrk run is bounded in time
#   (DURATION, default 10s, for the throughput runs).
#
# The database is `orvo-priority init-db --lines LINES --date 2026-03-02 --seed 7` (LINES
# default 100000), kept in WORK (default /tmp/orvo-http-bench). Prints a Markdown table.
set -euo pipefail

BUILD=${1:-build}
PROGRAM=$(realpath "$BUILD/bin/orvo-priority")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${WORK:-/tmp/orvo-http-bench}
LINES=${LINES:-100000}
DURATION=${DURATION:-10s}
DAY=2026-03-02
DB=$WORK/bench-$LINES.db
export ORVO_RESOURCE_DIR=${ORVO_RESOURCE_DIR:-$(realpath "$BUILD/resources")}

command -v wrk >/dev/null || { echo "bench/http.sh: wrk is not installed (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$WORK/empty-web"
[ -f "$DB" ] || "$PROGRAM" init-db "$DB" --lines "$LINES" --date "$DAY" --seed 7 >/dev/null

"$PROGRAM" --db "$DB" serve --listen 127.0.0.1:0 --static "$WORK/empty-web" \
  >"$WORK/serve.out" 2>/dev/null &
PID=$!
trap 'kill -TERM $PID 2>/dev/null || true; wait $PID 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^listening on' "$WORK/serve.out" 2>/dev/null && break; sleep 0.1; done
URL=$(sed -n 's|^listening on \(.*\)/$|\1|p' "$WORK/serve.out")
[ -n "$URL" ] || { echo "bench/http.sh: serve did not start" >&2; exit 1; }

# The day's busiest work centre, and 20 of its lines for the writes.
CENTRE=$(sqlite3 "$DB" "SELECT FWorkCenterID FROM SHWorkBillEntry WHERE FStatus = 1 AND
  substr(FPlanStartDate, 1, 10) = '$DAY' GROUP BY FWorkCenterID ORDER BY count(*) DESC LIMIT 1")
export BENCH_LINES=$(sqlite3 "$DB" "SELECT group_concat(FWBInterID) FROM (SELECT FWBInterID
  FROM SHWorkBillEntry WHERE FWorkCenterID = $CENTRE ORDER BY FWBInterID LIMIT 20)")
BILLS="$URL/api/work-bills?date=$DAY&workCentre=$CENTRE"
ROWS=$(curl -s "$BILLS" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["rows"]))')

rss() { awk '/^VmRSS/ {print $2}' /proc/$PID/status; }
# wrk's figures: requests/s, p50, p99, failed (non-2xx and socket errors).
run() {
  local out
  out=$(wrk --latency --timeout 10s "$@")
  local rps p50 p99 non2xx errors
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$out")
  errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  echo "$rps | $p50 | $p99 | $(( ${non2xx:-0} + ${errors:-0} ))"
}

echo "orvo-priority serve, $LINES lines, work centre $CENTRE ($ROWS rows on $DAY), $(nproc) processors"
echo
echo "| request | connections | requests/s | p50 | p99 | failed |"
echo "|---|---|---|---|---|---|"
for c in 1 16 64; do
  t=$(( c < 4 ? c : 4 ))
  echo "| GET /api/work-bills | $c | $(run -t$t -c$c -d"$DURATION" "$BILLS") |"
done
for c in 1 16; do
  t=$(( c < 4 ? c : 4 ))
  echo "| POST /api/priorities (20 lines) | $c | $(run -t$t -c$c -d"$DURATION" -s "$HERE/http/post_priorities.lua" "$URL") |"
done

echo
echo "| requests served | resident memory (KiB) |"
echo "|---|---|"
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
