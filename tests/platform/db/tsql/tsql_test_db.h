// tsql_test_db.h: a small in-memory SQLite database for the T-SQL dialect's tests.
//
// Tables are created by hand in the storage form of platform/db/sql_type.h and declared in a
// map-based SchemaCatalog, so the tests need nothing but SQLite and the dialect. Run() translates
// a batch, prepares every statement before any runs (as the embedded provider does), binds the
// parameters and returns every result as text, NULL as nullopt.
#ifndef ORVO_TESTS_PLATFORM_DB_TSQL_TSQL_TEST_DB_H_
#define ORVO_TESTS_PLATFORM_DB_TSQL_TSQL_TEST_DB_H_

#include <sqlite3.h>
#include <strings.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvo/variant.h"
#include "platform/db/sql_type.h"
#include "platform/db/sqlite/sqlite_storage.h"
#include "platform/db/tsql/tsql_dialect.h"

namespace orvo::db::tsql::testing {

// Keeps tables and columns in the order they were added and finds them by linear search, so the
// first match wins: adding a second table whose name differs only in case leaves lookups on the
// first one.
class MapCatalog : public SchemaCatalog {
 public:
  using Columns_ = std::vector<std::pair<std::string, std::string>>;
  void Add(const std::string& table, Columns_ columns) {
    tables_.emplace_back(table, std::move(columns));
  }

  // Returns nullopt both for an unknown table and for an unknown column of a known table;
  // otherwise a copy of the type text exactly as it was given to Add.
  std::optional<std::string> ColumnType(std::string_view table,
                                        std::string_view column) const override {
    if (const Columns_* cols = Find(table)) {
      for (const auto& [name, type] : *cols) {
        if (Same(name, column)) return type;
      }
    }
    return std::nullopt;
  }
  const std::vector<std::pair<std::string, Columns_>>& tables() const { return tables_; }
  // An unknown table gives an empty list, the same answer as a table declared without columns.
  std::vector<std::string> Columns(std::string_view table) const override {
    std::vector<std::string> out;
    if (const Columns_* cols = Find(table)) {
      for (const auto& c : *cols) out.push_back(c.first);
    }
    return out;
  }

 private:
  static bool Same(std::string_view a, std::string_view b) {
    // The length test comes first because a string_view need not end in a zero byte, and it keeps
    // a prefix from matching: "ID" equals "id", but "id" does not equal "id2".
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  }
  const Columns_* Find(std::string_view table) const {
    for (const auto& [name, cols] : tables_) {
      // The pointer leads into tables_, so it holds only until the next Add, which may move the
      // elements.
      if (Same(name, table)) return &cols;
    }
    return nullptr;
  }
  std::vector<std::pair<std::string, Columns_>> tables_;
};

using Row = std::vector<std::optional<std::string>>;

// Run yields one of these per translated statement, in batch order, even for those that produce no
// rows.
struct Result {
  TranslatedStatement::Kind kind;
  std::vector<ColumnInfo> columns;
  std::vector<Row> rows;
  int64_t changes = 0;
};

// A failure while a statement ran (SQLite's message, which the registered functions set).
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TestDb {
 public:
  // An in-memory database, or the file `path` (created when missing).
  explicit TestDb(const std::string& path = ":memory:") {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open " + path);
    // SQLite keeps registered functions per connection, and preparing a statement that names an
    // unknown function fails, so this must happen before any translated SQL is prepared.
    RegisterTsqlSqliteFunctions(db_);
  }

  // Records every table's declared types in orvo_columns, as an embedded database keeps them.
  void WriteColumnsTable() {
    Exec(
        "CREATE TABLE IF NOT EXISTS orvo_columns (table_name TEXT NOT NULL, column_name TEXT NOT "
        "NULL, "
        "ordinal INTEGER NOT NULL, sql_type TEXT NOT NULL, PRIMARY KEY (table_name, column_name))");
    // Copies what the catalog holds at this moment, so tables created later are not recorded.
    // Recording the same table twice fails on the primary key.
    for (const auto& [table, columns] : catalog_.tables()) {
      for (size_t i = 0; i < columns.size(); ++i) {
        sqlite3_stmt* stmt = Prepare("INSERT INTO orvo_columns VALUES (?, ?, ?, ?)");
        sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, columns[i].first.c_str(), -1, SQLITE_TRANSIENT);
        // Ordinals count from 1: the first column, i = 0, is stored as 1.
        sqlite3_bind_int(stmt, 3, static_cast<int>(i + 1));
        sqlite3_bind_text(stmt, 4, columns[i].second.c_str(), -1, SQLITE_TRANSIENT);
        Step(stmt);
      }
    }
  }
  ~TestDb() { sqlite3_close(db_); }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  sqlite3* handle() { return db_; }
  MapCatalog& catalog() { return catalog_; }
  TsqlDialect& dialect() { return dialect_; }

  void CreateTable(const std::string& name, MapCatalog::Columns_ columns) {
    std::string ddl = "CREATE TABLE " + QuoteName(name) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      std::optional<SqlType> t = SqlType::Parse(columns[i].second);
      if (!t) throw std::runtime_error("type " + columns[i].second);
      ddl += (i ? ", " : "") + QuoteName(columns[i].first) + " " + t->storage_class();
    }
    // The catalog learns of the table only after SQLite has accepted it, so a failed CREATE leaves
    // no declared table behind. The move comes last because the loop above still reads columns.
    Exec(ddl + ")");
    catalog_.Add(name, std::move(columns));
  }

  // Inserts one row; each value is stored as its column's type stores it.
  void Insert(const std::string& table,
              const std::vector<std::pair<std::string, Variant>>& values) {
    // For two values a and b these become "a", "b" and ?, ? so that the marks line up with the
    // bind positions below.
    std::string cols, marks;
    for (const auto& v : values) {
      cols += (cols.empty() ? "" : ", ") + QuoteName(v.first);
      marks += marks.empty() ? "?" : ", ?";
    }
    sqlite3_stmt* stmt =
        Prepare("INSERT INTO " + QuoteName(table) + " (" + cols + ") VALUES (" + marks + ")");
    for (size_t i = 0; i < values.size(); ++i) {
      // The declared type comes from the catalog, not from SQLite, whose column keeps only the
      // storage class.
      std::optional<std::string> type = catalog_.ColumnType(table, values[i].first);
      if (!type) throw std::runtime_error("no column " + values[i].first);
      Bind(stmt, static_cast<int>(i + 1), ToStorage(values[i].second, *SqlType::Parse(*type)));
    }
    Step(stmt);
  }

  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases SQLite's buffer.
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in " + sql);
    }
  }

  // A statement that fails to translate, prepare or bind stops the batch before anything has run.
  // Run opens no transaction of its own, so when the third statement fails while running, it does
  // not itself undo the first two.
  std::vector<Result> Run(std::string_view text) {
    const std::vector<TranslatedStatement> translated = dialect_.TranslateBatch(text, catalog_);
    std::vector<sqlite3_stmt*> stmts;
    struct Guard {
      // Held by reference, so the guard also finalizes statements pushed after its construction,
      // on return and on a throw alike. Finalizing a null entry does nothing.
      std::vector<sqlite3_stmt*>& s;
      ~Guard() {
        for (sqlite3_stmt* x : s) sqlite3_finalize(x);
      }
    } guard{stmts};
    for (const TranslatedStatement& ts : translated) {
      if (ts.kind == TranslatedStatement::Kind::kSetIsolation) {
        // The placeholder keeps stmts[k] paired with translated[k]; the second loop skips it and
        // returns a result without rows.
        stmts.push_back(nullptr);
        continue;
      }
      sqlite3_stmt* stmt = Prepare(ts.sql);
      // Pushed before the checks that may throw, so the guard already owns it.
      stmts.push_back(stmt);
      // SQLite reads an unbound parameter as NULL without complaint, so a missing value would
      // otherwise show up only as a wrong result.
      if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(ts.parameters.size())) {
        throw std::runtime_error("parameter count mismatch in " + ts.sql);
      }
      for (size_t i = 0; i < ts.parameters.size(); ++i)
        Bind(stmt, static_cast<int>(i + 1), ts.parameters[i]);
    }
    std::vector<Result> out;
    for (size_t k = 0; k < translated.size(); ++k) {
      Result r;
      r.kind = translated[k].kind;
      r.columns = translated[k].columns;
      if (sqlite3_stmt* stmt = stmts[k]) {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
          Row row;
          for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* t = sqlite3_column_text(stmt, i);
            // A null pointer here marks SQL NULL, while an empty string stays an empty string.
            // Numbers arrive as SQLite's text form of them.
            row.push_back(t ? std::optional<std::string>(reinterpret_cast<const char*>(t))
                            : std::nullopt);
          }
          r.rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) throw RunError(sqlite3_errmsg(db_));
        // SQLite keeps the count of the last completed INSERT, UPDATE or DELETE, so reading it
        // after another kind of statement would report an earlier one's changes.
        r.changes = r.kind == TranslatedStatement::Kind::kUpdate ? sqlite3_changes64(db_) : 0;
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  // The rows of a plain SQLite query.
  std::vector<Row> Raw(const std::string& sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        row.push_back(t ? std::optional<std::string>(reinterpret_cast<const char*>(t))
                        : std::nullopt);
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  static std::string QuoteName(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
      // An embedded quote is doubled, as SQL requires: a"b becomes "a""b".
      if (c == '"') q += '"';
      q += c;
    }
    return q + "\"";
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    return stmt;
  }
  // Takes over the statement and finalizes it whether or not it succeeded. It suits only
  // statements that return no rows, since SQLITE_ROW also counts as failure.
  void Step(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  // Positions count from 1. The value must already be in storage form: Insert converts with
  // ToStorage first, while Run passes the translator's parameters as they are.
  void Bind(sqlite3_stmt* stmt, int i, const Variant& v) {
    if (BindStoredValue(stmt, i, v) != SQLITE_OK) {
      throw std::runtime_error("cannot bind parameter " + std::to_string(i) + ": " +
                               sqlite3_errmsg(db_));
    }
  }

  sqlite3* db_ = nullptr;
  MapCatalog catalog_;
  TsqlDialect dialect_;
};

}  // namespace orvo::db::tsql::testing

#endif  // ORVO_TESTS_PLATFORM_DB_TSQL_TSQL_TEST_DB_H_
