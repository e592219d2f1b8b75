#!/usr/bin/env bash
# Runs scripts/demo as make demo does, on a build folder of its own that holds only the program,
# and checks that it lists real work-bill lines of today and the commands to try next.
set -euo pipefail
source_dir=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$program" "$work/bin/orvo-priority"

out=$(bash "$source_dir/scripts/demo" "$work")
echo "$out"
grep -q "Work bills planned for $(date +%F) at work centre" <<< "$out"
rows=$(grep -oE '^\(([0-9]+) rows?\)$' <<< "$out" | grep -oE '[0-9]+')
[ "$rows" -gt 0 ]
grep -q "Try next" <<< "$out"
# It ends with the command that serves the planner's screen.
tail -n 2 <<< "$out" | grep -q -- "--db $work/demo/erp.db serve"
[ -f "$work/demo/erp.db" ]

# A second run reuses the database of today.
second=$(bash "$source_dir/scripts/demo" "$work")
if grep -q "Creating the demo database" <<< "$second"; then
  echo "the second run made the database again" >&2
  exit 1
fi
