#!/usr/bin/env bash
# The library as its clients get it: installs the build into a staging prefix, moves the prefix
# elsewhere, and checks that the moved copy
#   - names no folder of the build or source tree and keeps its headers to include/orvo;
#   - carries a versioned shared library with its SONAME;
#   - builds the example client with find_package and with pkg-config;
#   - answers from its own catalogs (English and traditional Chinese) and loads its own SQLite extension
#     module, with neither ORVO_RESOURCE_DIR nor ORVO_TSQL_EXTENSION set.
#
#   installed_copy_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work="$build_dir/installed-copy-test"
rm -rf "$work"
mkdir -p "$work"
unset ORVO_RESOURCE_DIR ORVO_TSQL_EXTENSION ORVO_DSN
fail() { echo "installed copy: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$work/stage" --strip > "$work/install.log"
mv "$work/stage" "$work/moved"
prefix="$work/moved"
libdir=$(dirname "$(find "$prefix" -name 'libOrvoMWBPriority.so.*.*.*' | head -n 1)")
[ -d "$libdir" ] || fail "no versioned shared library installed"

# Nothing installed points back at the trees it was made from.
if grep -rlF -e "$build_dir" -e "$source_dir" "$prefix"; then
  fail "the files above name the build or source tree"
fi
soname=$(objdump -p "$libdir"/libOrvoMWBPriority.so.*.*.* | awk '$1 == "SONAME" {print $2}')
[[ "$soname" =~ ^libOrvoMWBPriority\.so\.[0-9]+$ ]] || fail "SONAME is '$soname'"
[ -L "$libdir/$soname" ] || fail "no $soname link"
[ -f "$libdir/OrvoMWBPriority/liborvo_tsql_ext.so" ] || fail "no extension module"
for code in chs cht en; do
  [ -f "$prefix/share/OrvoMWBPriority/locale/$code/LC_MESSAGES/OrvoManufacture.mo" ] ||
    fail "no $code catalog"
done
# Every header a public header includes is itself installed.
while read -r header; do
  [ -f "$prefix/include/$header" ] || fail "an installed header includes $header, which is not installed"
done < <(grep -rhoE '#include "[^"]+"' "$prefix/include" | sed -E 's/#include "(.*)"/\1/' | sort -u)
[ -z "$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name orvo)" ] ||
  fail "headers outside include/orvo"

# The man page and the completion of the program, made from its help text.
man_page="$work/orvo-priority.1"
gzip -dc "$prefix/share/man/man1/orvo-priority.1.gz" > "$man_page" || fail "no compressed man page"
completion="$prefix/share/bash-completion/completions/orvo-priority"
for command in work-bills set-priorities init-db; do
  grep -q "^\.SS ${command//-/\\\\-}\$" "$man_page" || fail "the man page has no section $command"
done
bash -n "$completion" || fail "the completion is no valid bash"
complete_words() {  # the words typed; prints the completions of the last one
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orvo_priority
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[ "$(complete_words orvo-priority --form)" = "--format" ] || fail "completion of --form"
[ "$(complete_words orvo-priority --format js)" = "json" ] || fail "completion of a format"
[ "$(complete_words orvo-priority --db x.db work-b)" = "work-bills" ] || fail "completion of a command"
[ "$(complete_words orvo-priority work-bills --not)" = "--not-closed" ] ||
  fail "completion of a command's option"
# Global options after the command, and file names where an option takes a file or a folder.
[ "$(complete_words orvo-priority work-bills --form)" = "--format" ] ||
  fail "completion of a global option after the command"
mkdir -p "$work/complete"
touch "$work/complete/users.txt"
for option in -o --users --static --dsn-file --db; do
  [ "$(complete_words orvo-priority serve "$option" "$work/complete/us")" = "$work/complete/users.txt" ] ||
    fail "completion of a file after $option"
done
for section in 'GLOBAL OPTIONS' 'OUTPUT FORMATS' 'HTTP API' ENVIRONMENT 'EXIT STATUS' EXAMPLES; do
  grep -q "^\.SH $section" "$man_page" || fail "the man page has no section $section"
done
for variable in ORVO_DSN ORVO_SQL_TRACE ORVO_ODBC_DRIVER ORVO_ODBC_WIDE ORVO_RESOURCE_DIR \
    ORVO_TSQL_EXTENSION; do
  grep -q "^\.B $variable\$" "$man_page" || fail "the man page does not name $variable"
done
for status in 0 1 2 3 4; do
  sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$man_page" | grep -q "^\.B $status\$" ||
    fail "the man page does not give exit status $status"
done

# The example, once through the CMake package and once through pkg-config.
cmake -S "$source_dir/examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  > "$work/example-configure.log"
cmake --build "$work/example" > "$work/example-build.log"
example="$work/example/list-work-bills"
PKG_CONFIG_PATH="$libdir/pkgconfig" c++ -o "$work/list-work-bills-pc" \
  "$source_dir/examples/list_work_bills.cc" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs OrvoMWBPriority) \
  -Wl,-rpath,"$libdir"

program="$prefix/bin/orvo-priority"
db="$work/erp.db"
"$program" init-db "$db" --date 2026-03-02 --lines 200 > /dev/null

# Installed elsewhere, the example still finds the library, by the folder it records.
cmake --install "$work/example" --prefix "$work/example-installed" > /dev/null
for client in "$example" "$work/list-work-bills-pc" "$work/example-installed/bin/list-work-bills"; do
  out=$("$client" "$db" 2026-03-02 en)
  grep -qE '^[0-9]+ line\(s\)$' <<< "$out" || fail "$client listed nothing: $out"
  [ "$(tail -n 1 <<< "$out" | grep -oE '^[0-9]+')" -gt 0 ] || fail "$client: no lines on 2026-03-02"
done

# The checked write by dispatch, as a client of the installed library makes it: a dry run, the
# write, and a write refused because the line no longer holds what its caller saw.
change="$work/example/change-priorities"
before=$(sqlite3 "$db" "SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = 1")
out=$("$change" "$db" planner "1=$((before + 1))@$before" --dry-run) || fail "dry run: $out"
[ "$out" = "line 1: $before -> $((before + 1))" ] || fail "dry run: $out"
out=$("$change" "$db" planner "1=$((before + 1))@$before") || fail "checked write: $out"
grep -qE '^updated 1, save [1-9][0-9]*$' <<< "$out" || fail "checked write: $out"
[ "$(sqlite3 "$db" "SELECT FPriority FROM SHWorkBillEntry WHERE FWBInterID = 1")" = $((before + 1)) ] ||
  fail "the checked write did not reach the file"
if out=$("$change" "$db" planner "1=0@$before" 2>&1); then fail "a stale write was not refused"; fi
grep -qF "line 1: expected $before, now $((before + 1))" <<< "$out" || fail "refusal: $out"

# A failure in the caller's language, from the installed catalogs.
expect_message() {  # language, expected text
  local err
  if err=$("$example" "$work/absent.db" 2026-03-02 "$1" 2>&1); then fail "no failure for a missing file"; fi
  grep -qF "$2" <<< "$err" || fail "language $1: got '$err'"
}
expect_message en "Error getting the operation plan information"
expect_message cht "取得工序計劃單資訊錯誤"

# Through ODBC on SQLite the library loads the dialect's functions from its own module.
odbc_dsn="ConnectString={Provider=MSDASQL;Driver=SQLite3;Database=$db};DBMS Name=SQLite;DBMS Version=3;Language=en"
out=$("$program" --dsn "$odbc_dsn" --format csv work-bills --date 2026-03-02) ||
  fail "work bills through ODBC: $out"
[ "$(wc -l <<< "$out")" -gt 1 ] || fail "no work bills through ODBC"

echo "installed copy: ok ($prefix)"
rm -rf "$work"
