#!/usr/bin/env bash
# scripts/check-includes on a small tree of its own: each case is one include in one client file,
# and whether the check must let it through.
#   tests/scripts/check_includes_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{include/orvo,src/platform/host,src/schema,tests/support,apps/prog/http} \
    "$work/tree"/{bench/baseline,fuzz,examples}
  cd "$work/tree"
  touch include/orvo/host.h src/platform/host/activation.h src/schema/ddl.h \
    tests/support/golden.h apps/prog/messages.h apps/prog/http/server.h bench/baseline/joins.h
}

# file | include line | expected (pass or fail)
cases=(
  'apps/prog/main.cc|#include "orvo/host.h"|pass'
  'apps/prog/main.cc|#include <orvo/host.h>|pass'
  'apps/prog/main.cc|#include "orvo/activation.h"|fail'
  'apps/prog/main.cc|#include "platform/host/activation.h"|fail'
  'apps/prog/main.cc|#  include <schema/ddl.h>|fail'
  'apps/prog/main.cc|#include "../../src/schema/ddl.h"|fail'
  'apps/prog/main.cc|#include "support/golden.h"|fail'
  'apps/prog/main.cc|#include "messages.h"|pass'
  'apps/prog/http/server.cc|#include "http/server.h"|pass'
  'apps/prog/http/server.cc|#include "messages.h"|pass'
  'apps/prog/main.cc|#include <sqlite3.h>|pass'
  'apps/prog/main.cc|#include <vector>|pass'
  'bench/baseline/work.c|#include "joins.h"|pass'
  'bench/b.cc|#include "baseline/joins.h"|pass'
  'fuzz/f.cc|#include "platform/host/activation.h"|fail'
  'examples/e.cc|#include "schema/ddl.h"|fail'
)

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r file line expected <<< "$case"
  make_tree
  mkdir -p "$(dirname "$file")"
  printf '// a client file\n%s\n' "$line" > "$file"
  if out=$(bash "$source_dir/scripts/check-includes" "$work/tree" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $file with '$line': expected $expected, got $got"
    echo "$out"
    failures=$((failures + 1))
  elif [ "$got" = fail ] && ! grep -qF "$file:2:" <<< "$out"; then
    echo "FAIL: $file with '$line': the report does not name $file:2"
    echo "$out"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "check-includes: ${#cases[@]} cases as expected"
