// platform/db/column_catalogue.h: the declared T-SQL types of an embedded database's columns.
//
// An embedded database keeps every column's T-SQL type in orvo_columns (see sql_type.h). Each
// reader of that table (the embedded provider, the ODBC provider on SQLite, the data file loader)
// runs kQuery and hands every row to Add; the catalogue then answers by table and column name
// without regard to letter case. When a table lists the same column twice, the first row counts.
//
// Thread safety: a value type; const methods may run on many threads at once.
#ifndef ORVO_PLATFORM_DB_COLUMN_CATALOGUE_H_
#define ORVO_PLATFORM_DB_COLUMN_CATALOGUE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::db {

class ColumnCatalogue {
 public:
  // Rows of (table_name, column_name, sql_type), each table's columns in their declared order.
  static constexpr const char* kQuery =
      "SELECT table_name, column_name, sql_type FROM orvo_columns ORDER BY table_name, ordinal";

  struct Column {
    std::string name;  // as declared
    std::string type;  // the T-SQL type text, e.g. "decimal(28,10)"
  };
  struct Table {
    std::string name;                       // as declared in its first row
    std::vector<Column> columns;            // in declared order
    std::map<std::string, size_t> by_name;  // lower-case column name -> index in columns
  };

  // One row of kQuery.
  void Add(std::string_view table, std::string_view column, std::string_view type);
  // Rows of kQuery in their order, each as Add takes it (a run of one table's rows finds its
  // table once).
  struct Row {
    std::string_view table, column, type;
  };
  void Add(const std::vector<Row>& rows);
  void Clear() { tables_.clear(); }

  // The declared type of table.column; nothing when either is unknown.
  std::optional<std::string> ColumnType(std::string_view table, std::string_view column) const;
  // The columns of `table` in declared order; empty when it is unknown.
  std::vector<std::string> Columns(std::string_view table) const;
  // The table named `table` (any letter case), or null.
  const Table* Find(std::string_view table) const;
  // A digest of every table, column and type: equal catalogues give the same text, any change
  // of a declared column or type another one.
  std::string Digest() const;

  // Every table by lower-case name.
  const std::map<std::string, Table>& tables() const { return tables_; }

 private:
  std::map<std::string, Table> tables_;
};

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_COLUMN_CATALOGUE_H_
