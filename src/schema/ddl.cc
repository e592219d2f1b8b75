// The schema as T-SQL for SQL Server and as SQLite statements in the embedded storage form.
#include <algorithm>
#include <stdexcept>

#include "orvo/decimal.h"
#include "orvo/error.h"
#include "platform/db/sql_type.h"
#include "schema/erp_schema.h"

namespace orvo::schema {
namespace {

std::string SqlLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

db::SqlType TypeOf(const TableDef& table, const ColumnDef& c) {
  auto type = db::SqlType::Parse(c.sql_type);
  if (!type) throw std::logic_error("unknown type of " + table.name + "." + c.name);
  return *type;
}

std::string Join(const std::vector<std::string>& names, const char* open, const char* close) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    out += (i ? ", " : "") + std::string(open) + names[i] + close;
  }
  return out;
}

std::string TsqlDefault(const ColumnDef& c) {
  switch (c.default_kind) {
    case ColumnDef::Default::kNone:
      return "";
    case ColumnDef::Default::kNumber:
      return "(" + c.default_value + ")";
    case ColumnDef::Default::kText:
      return "(N" + SqlLiteral(c.default_value) + ")";
    case ColumnDef::Default::kNow:
      return "(getdate())";
    case ColumnDef::Default::kIdentity:
      return "";
  }
  return "";
}

// A default in the storage form: decimals as text with every digit of their scale, datetimes
// as "YYYY-MM-DD HH:MM:SS.fff" local time, as SQL Server's getdate() gives.
std::string SqliteDefault(const db::SqlType& type, const ColumnDef& c) {
  switch (c.default_kind) {
    case ColumnDef::Default::kNone:
      return "";
    case ColumnDef::Default::kNumber: {
      const Variant stored = db::ToStorage(Variant(*Decimal::Parse(c.default_value)), type);
      return stored.is_text() ? SqlLiteral(stored.text()) : stored.ToText();
    }
    case ColumnDef::Default::kText:
      return SqlLiteral(c.default_value);
    case ColumnDef::Default::kNow:
      return "(strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'))";
    case ColumnDef::Default::kIdentity:
      return "";
  }
  return "";
}

// Columns that tables gained after databases were made with them.
constexpr struct {
  const char* table;
  const char* column;
} kAddedColumns[] = {{"t_PriorityLog", "FSaveID"}};

// For each column that `t` gained later, an ALTER that adds it only where it is missing (the
// CREATE before it makes a new table with the column already).
std::string AddedColumns(const TableDef& t) {
  std::string out;
  for (const auto& added : kAddedColumns) {
    if (t.name != added.table) continue;
    const ColumnDef* c = t.Find(added.column);
    out += "-- A " + t.name + " made before " + c->name + " gains it; its older rows hold null.\n";
    out += "IF COL_LENGTH(N'[dbo].[" + t.name + "]', N'" + c->name + "') IS NULL\n";
    out += "    ALTER TABLE [dbo].[" + t.name + "] ADD [" + c->name + "] " + c->sql_type +
           " NULL;\nGO\n";
  }
  return out;
}

}  // namespace

std::string SqlServerDdl() {
  std::string out =
      "-- The ERP tables that OrvoMWBPriority reads and writes, for a SQL Server test database.\n"
      "-- Generated from src/schema/erp_schema.cc (orvo_schema_tool --sqlserver); edit that "
      "file, not this one.\n";
  for (const TableDef& t : ErpTables()) {
    const std::string object = "N'[dbo].[" + t.name + "]'";
    out += "\n";
    if (t.guarded) {
      out += "-- " + t.name +
             ": created only where it is missing, so this part can be run again.\n"
             "IF OBJECT_ID(" +
             object + ", N'U') IS NULL\n";
    }
    out += "CREATE TABLE [dbo].[" + t.name + "] (\n";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnDef& c = t.columns[i];
      out += "    [" + c.name + "] " + c.sql_type;
      if (c.default_kind == ColumnDef::Default::kIdentity) out += " IDENTITY(1,1)";
      out += c.nullable ? " NULL" : " NOT NULL";
      if (c.default_kind != ColumnDef::Default::kNone &&
          c.default_kind != ColumnDef::Default::kIdentity) {
        out += " CONSTRAINT [DF_" + t.name + "_" + c.name + "] DEFAULT " + TsqlDefault(c);
      }
      if (i + 1 < t.columns.size() || !t.primary_key.empty()) out += ",";
      out += "\n";
    }
    if (!t.primary_key.empty()) {
      out += "    CONSTRAINT [PK_" + t.name + "] PRIMARY KEY CLUSTERED (" +
             Join(t.primary_key, "[", "]") + ")\n";
    }
    out += ");\nGO\n";
    out += AddedColumns(t);
    for (const IndexDef& ix : t.indexes) {
      if (t.guarded) {
        out += "IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'" + ix.name +
               "' AND object_id = OBJECT_ID(" + object + "))\n";
      }
      out += std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX [" + ix.name +
             "] ON [dbo].[" + t.name + "] (" + Join(ix.columns, "[", "]") + ");\nGO\n";
    }
  }
  return out;
}

std::vector<std::string> SqliteTableDdl() {
  std::vector<std::string> out;
  out.push_back(std::string("CREATE TABLE ") + db::kColumnsTable +
                " (table_name TEXT NOT NULL, column_name TEXT NOT NULL, ordinal INTEGER NOT NULL,"
                " sql_type TEXT NOT NULL, PRIMARY KEY (table_name, column_name))");
  for (const TableDef& t : ErpTables()) {
    std::string create = "CREATE TABLE \"" + t.name + "\" (";
    std::string columns = std::string("INSERT INTO ") + db::kColumnsTable + " VALUES ";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnDef& c = t.columns[i];
      const db::SqlType type = TypeOf(t, c);
      create += (i ? ", " : "") + ("\"" + c.name + "\" ") + type.storage_class();
      if (!c.nullable) create += " NOT NULL";
      // An INTEGER primary key is the row id, which the engine numbers when none is given.
      if (c.default_kind == ColumnDef::Default::kIdentity) {
        if (t.primary_key != std::vector<std::string>{c.name} ||
            std::string_view(type.storage_class()) != "INTEGER")
          throw std::logic_error("an identity must be the integer primary key of " + t.name);
      } else if (c.default_kind != ColumnDef::Default::kNone)
        create += " DEFAULT " + SqliteDefault(type, c);
      columns += (i ? ", (" : "(") + SqlLiteral(t.name) + ", " + SqlLiteral(c.name) + ", " +
                 std::to_string(i + 1) + ", " + SqlLiteral(type.ToString()) + ")";
    }
    if (!t.primary_key.empty()) create += ", PRIMARY KEY (" + Join(t.primary_key, "\"", "\"") + ")";
    create += ")";
    out.push_back(std::move(create));
    out.push_back(std::move(columns));
  }
  return out;
}

std::vector<LaterColumn> LaterColumns() {
  std::vector<LaterColumn> out;
  for (const auto& added : kAddedColumns) out.push_back({added.table, added.column});
  return out;
}

std::vector<std::string> SqliteAddColumnDdl(const LaterColumn& later) {
  const TableDef* t = FindTable(later.table);
  const ColumnDef* c = t ? t->Find(later.column) : nullptr;
  if (c == nullptr) throw std::logic_error("no column " + later.table + "." + later.column);
  size_t ordinal = 0;
  while (&t->columns[ordinal] != c) ++ordinal;
  const db::SqlType type = TypeOf(*t, *c);
  std::vector<std::string> out;
  out.push_back("ALTER TABLE \"" + t->name + "\" ADD COLUMN \"" + c->name + "\" " +
                type.storage_class());
  out.push_back(std::string("INSERT OR REPLACE INTO ") + db::kColumnsTable + " VALUES (" +
                SqlLiteral(t->name) + ", " + SqlLiteral(c->name) + ", " +
                std::to_string(ordinal + 1) + ", " + SqlLiteral(type.ToString()) + ")");
  for (const IndexDef& ix : t->indexes) {
    if (std::find(ix.columns.begin(), ix.columns.end(), c->name) == ix.columns.end()) continue;
    out.push_back(std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS \"" +
                  ix.name + "\" ON \"" + t->name + "\" (" + Join(ix.columns, "\"", "\"") + ")");
  }
  return out;
}

std::vector<std::string> SqliteIndexDdl() {
  std::vector<std::string> out;
  for (const TableDef& t : ErpTables()) {
    for (const IndexDef& ix : t.indexes) {
      out.push_back(std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX \"" + ix.name +
                    "\" ON \"" + t.name + "\" (" + Join(ix.columns, "\"", "\"") + ")");
    }
  }
  return out;
}

}  // namespace orvo::schema
