#!/usr/bin/env bash
# scripts/sqlserver-demo-data: every text becomes an N'...' literal, also texts that hold
# quotes, commas and parentheses; numbers and NULL stay bare; the engine's own tables and the
# change log are left out; a GO ends each table.
#
#   sqlserver_demo_data_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/t.db"
sqlite3 "$db" <<'SQL'
CREATE TABLE t_WorkCenter (FItemID int, FName text, FCapacity text, FNote text);
INSERT INTO t_WorkCenter VALUES (1, '装配一线', '16.5000000000', NULL);
INSERT INTO t_WorkCenter VALUES (2, 'it''s, (x)', '0', 'a,''b');
INSERT INTO t_WorkCenter VALUES (3, '''', '-1', ',');
CREATE TABLE orvo_columns (tbl text, col text, type text);
INSERT INTO orvo_columns VALUES ('t_WorkCenter', 'FItemID', 'int');
CREATE TABLE t_PriorityLog (FID int, FUser text);
INSERT INTO t_PriorityLog VALUES (1, 'planner');
SQL
out=$(bash "$source_dir/scripts/sqlserver-demo-data" "$db")
expected="SET NOCOUNT ON;
SET DATEFORMAT ymd;
INSERT INTO [t_WorkCenter](FItemID,FName,FCapacity,FNote) VALUES(1,N'装配一线',N'16.5000000000',NULL);
INSERT INTO [t_WorkCenter](FItemID,FName,FCapacity,FNote) VALUES(2,N'it''s, (x)',N'0',N'a,''b');
INSERT INTO [t_WorkCenter](FItemID,FName,FCapacity,FNote) VALUES(3,N'''',N'-1',N',');
GO"
if [ "$out" != "$expected" ]; then
  echo "sqlserver-demo-data wrote:" >&2
  echo "$out" >&2
  echo "expected:" >&2
  echo "$expected" >&2
  exit 1
fi
echo "sqlserver-demo-data: ok"
