// schema/erp_schema.h: the ERP tables that the library reads and writes, in one definition.
//
// ErpTables() is the single source of truth for the fourteen tables: their columns in order,
// with T-SQL types, nullability and defaults, their keys and their indexes. From it come
//   - SqlServerDdl(): the T-SQL script for a SQL Server test database (checked in as
//     resources/schema/erp-sqlserver.sql; a test keeps the two equal);
//   - SqliteDdl(): the statements that create the same tables in an embedded database, in the
//     storage form of platform/db/sql_type.h, with the orvo_columns table that records every
//     column's T-SQL type.
// Columns that the library's statements name may be NOT NULL without a default; every other
// column is nullable or has a default, so a row can be inserted by naming only the former.
//
// Thread safety: immutable data and pure functions.
#ifndef ORVO_SCHEMA_ERP_SCHEMA_H_
#define ORVO_SCHEMA_ERP_SCHEMA_H_

#include <string>
#include <vector>

namespace orvo::schema {

struct ColumnDef {
  // kIdentity: an int that the database numbers (IDENTITY(1,1); the row id in the embedded
  // engine), which must be the table's whole primary key.
  enum class Default { kNone, kNumber, kText, kNow, kIdentity };
  std::string name;
  std::string sql_type;  // T-SQL: "int", "decimal(28,10)", "nvarchar(80)", "datetime"
  bool nullable = true;
  Default default_kind = Default::kNone;
  std::string default_value;  // kNumber: "0"; kText: the text, unquoted
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<std::string> primary_key;  // empty: none
  std::vector<IndexDef> indexes;
  // The SQL Server script creates the table and each index only where it is missing, so that
  // its part can be run again on a database that has it (the library's own change log).
  bool guarded = false;

  const ColumnDef* Find(const std::string& column) const;  // letter case ignored
};

// The fourteen tables, in dependency order.
const std::vector<TableDef>& ErpTables();
// The table named `name` (letter case ignored), or nullptr.
const TableDef* FindTable(const std::string& name);

// The T-SQL script: one CREATE TABLE per table, then its indexes, each followed by "GO".
std::string SqlServerDdl();

// The SQLite statements, in order: orvo_columns, then each table with its rows of
// orvo_columns. Indexes come separately (a loader creates them after the rows).
std::vector<std::string> SqliteTableDdl();
std::vector<std::string> SqliteIndexDdl();

// A column that a table gained after databases were made with the table (the change log's
// FSaveID). Such a database holds the table without it until it is upgraded
// (database_file.h: UpgradeDatabaseFile).
struct LaterColumn {
  std::string table, column;
};
std::vector<LaterColumn> LaterColumns();
// The SQLite statements that add `later` to its table where the table lacks it: the column (null
// in the rows already there), its row of orvo_columns, and the indexes that name it.
std::vector<std::string> SqliteAddColumnDdl(const LaterColumn& later);

}  // namespace orvo::schema

#endif  // ORVO_SCHEMA_ERP_SCHEMA_H_
