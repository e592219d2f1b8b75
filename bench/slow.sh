#!/usr/bin/env bash
# bench/slow.sh [BUILD_DIR]: a normal client's latency while slow clients hold connections.
#
# Starts `orvo-priority serve` on a small generated database (LINES, default 2000) and measures
# GET /api/server-date with wrk (4 connections, DURATION default 10s) alone, while 500
# connections send their heads a byte a second (bench/slow_clients.py half), and while 200
# kept-alive connections send a request every 4 s (keepalive). Loopback only; every run is
# bounded in time. Prints a Markdown table.
set -euo pipefail

BUILD=${1:-build}
PROGRAM=$(realpath "$BUILD/bin/orvo-priority")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${WORK:-/tmp/orvo-slow-bench}
LINES=${LINES:-2000}
DURATION=${DURATION:-10s}
SECONDS_HELD=${SECONDS_HELD:-16}
DB=$WORK/slow-$LINES.db
# shellcheck source=bench/serve_common.sh
source "$HERE/serve_common.sh"
export ORVO_RESOURCE_DIR=${ORVO_RESOURCE_DIR:-$(realpath "$BUILD/resources")}

command -v wrk >/dev/null || { echo "bench/slow.sh: wrk is not installed (scripts/install-deps)" >&2; exit 1; }
mkdir -p "$WORK/empty-web"
[ -f "$DB" ] || "$PROGRAM" init-db "$DB" --lines "$LINES" --date 2026-03-02 --seed 7 >/dev/null

start_serve bench/slow.sh "$DB"
PORT=${URL##*:}

run() {
  local out rps p50 p99 non2xx errors
  out=$(wrk -t 2 -c 4 -d "$DURATION" --latency --timeout 10s "$URL/api/server-date")
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$out")
  errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  echo "$rps | $p50 | $p99 | $(( ${non2xx:-0} + ${errors:-0} ))"
}

echo "orvo-priority serve, GET /api/server-date with 4 connections, $(nproc) processors"
echo
echo "| beside it | requests/s | p50 | p99 | failed |"
echo "|---|---|---|---|---|"
echo "| nothing | $(run) |"
for load in "half 500" "keepalive 200"; do
  set -- $load
  python3 "$HERE/slow_clients.py" "$PORT" "$1" "$2" "$SECONDS_HELD" >"$WORK/slow.txt" &
  SLOW=$!
  sleep 4  # every slow connection open and under way
  figures=$(run)
  wait $SLOW
  echo "| $2 connections ($1): $(cat "$WORK/slow.txt" | cut -d: -f2-) | $figures |"
done
echo
echo "resident memory at the end: $(awk '/^VmRSS/ {print $2 " kB"}' /proc/$PID/status)"
