// Fuzz target: the T-SQL dialect on arbitrary bytes as a command text.
//
// Each input is one batch, translated against a fixed schema. The target stops (abort) when the
// dialect breaks one of its promises: a failure is a DatabaseError with one record, SQLSTATE
// 42000/42S02/42S22 and a description; a translated statement prepares on SQLite (or is deeper
// than SQLite's parser takes) with exactly as many placeholders as parameters, and running it
// (on empty tables) fails only with a message. The cache may answer from an entry that another
// batch of the same shape made (other integer literals, bound as parameters): what it gives must be
// what a fresh translation of this very text gives. The translation without the cache keeps the
// literals in the SQL and must prepare and run as well.
// Crashes, hangs and leaks are found by libFuzzer and the sanitizers.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/provider.h"
#include "platform/db/tsql/tokenizer.h"
#include "platform/db/tsql/tsql_dialect.h"
#include "schema/erp_schema.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Catalog : public orvo::db::SchemaCatalog {
 public:
  std::optional<std::string> ColumnType(std::string_view table,
                                        std::string_view column) const override {
    for (const auto& t : kTables) {
      if (!Same(t.name, table)) continue;
      for (const auto& c : t.columns) {
        if (Same(c.first, column)) return c.second;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> Columns(std::string_view table) const override {
    std::vector<std::string> out;
    for (const auto& t : kTables) {
      if (Same(t.name, table)) {
        for (const auto& c : t.columns) out.emplace_back(c.first);
      }
    }
    return out;
  }

  struct Table {
    std::string name;
    std::vector<std::pair<std::string, std::string>> columns;
  };
  // T and U with the column types the dialect maps, then the ERP tables as the schema declares
  // them.
  static inline const std::vector<Table> kTables = [] {
    std::vector<Table> tables = {
        {"T",
         {{"FID", "int"},
          {"FQty", "decimal(28,10)"},
          {"FName", "nvarchar(80)"},
          {"FWhen", "datetime"},
          {"FRate", "float"},
          {"FFlag", "bit"},
          {"FSmall", "smallint"},
          {"FTiny", "tinyint"},
          {"FBig", "bigint"},
          {"FCode", "varchar(10)"},
          {"FMoney", "money"}}},
        {"U", {{"FID", "int"}, {"FQty", "decimal(5,2)"}, {"FName", "varchar(max)"}}},
    };
    for (const orvo::schema::TableDef& t : orvo::schema::ErpTables()) {
      Table table{t.name, {}};
      for (const orvo::schema::ColumnDef& c : t.columns)
        table.columns.emplace_back(c.name, c.sql_type);
      tables.push_back(std::move(table));
    }
    return tables;
  }();

 private:
  static bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  }
};

sqlite3* OpenDb() {
  sqlite3* db = nullptr;
  Check(sqlite3_open(":memory:", &db) == SQLITE_OK);
  orvo::db::RegisterTsqlSqliteFunctions(db);
  for (const auto& t : Catalog::kTables) {
    std::string ddl = "CREATE TABLE \"" + t.name + "\" (";
    for (size_t i = 0; i < t.columns.size(); ++i)
      ddl += (i ? ", \"" : "\"") + t.columns[i].first + "\"";
    Check(sqlite3_exec(db, (ddl + ")").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  }
  return db;
}

// Binds a parameter as the embedded provider does: integers as integers, the rest as text.
void BindParameter(sqlite3_stmt* stmt, int index, const orvo::Variant& v) {
  switch (v.type()) {
    case orvo::VarType::kInt16:
    case orvo::VarType::kInt32:
    case orvo::VarType::kInt64:
      sqlite3_bind_int64(stmt, index, v.ToInt64());
      return;
    default: {
      const std::string text = v.text();
      sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
}

// Prepares and runs each statement of a translated batch inside a savepoint that is rolled back.
void Run(sqlite3* db, const std::vector<orvo::db::TranslatedStatement>& batch) {
  sqlite3_exec(db, "SAVEPOINT fuzz", nullptr, nullptr, nullptr);
  for (const orvo::db::TranslatedStatement& ts : batch) {
    if (ts.kind == orvo::db::TranslatedStatement::Kind::kSetIsolation) continue;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Every translated statement is one SQLite statement that prepares, unless it is deeper than
    // SQLite's own parser takes (the provider then reports that, and runs nothing).
    if (sqlite3_prepare_v2(db, ts.sql.c_str(), static_cast<int>(ts.sql.size()), &stmt, &tail) !=
        SQLITE_OK) {
      const std::string msg = sqlite3_errmsg(db);
      Check(msg == "parser stack overflow" || msg.find("too large") != std::string::npos);
      break;
    }
    Check(stmt != nullptr && *tail == '\0');
    Check(sqlite3_bind_parameter_count(stmt) == static_cast<int>(ts.parameters.size()));
    for (size_t i = 0; i < ts.parameters.size(); ++i)
      BindParameter(stmt, static_cast<int>(i + 1), ts.parameters[i]);
    int rc;
    int rows = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && ++rows < 100) {
    }
    Check(rc == SQLITE_ROW || rc == SQLITE_DONE || sqlite3_errmsg(db)[0] != '\0');
    sqlite3_finalize(stmt);
  }
  sqlite3_exec(db, "ROLLBACK TO fuzz; RELEASE fuzz", nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sqlite3* db = OpenDb();
  static Catalog catalog;
  static orvo::db::TsqlDialect dialect(64);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    const std::vector<orvo::db::tsql::Token> tokens = orvo::db::tsql::Tokenize(text);
    Check(!tokens.empty() && tokens.back().kind == orvo::db::tsql::TokenKind::kEnd);
    for (size_t i = 1; i < tokens.size(); ++i)
      Check(tokens[i].pos.offset >= tokens[i - 1].pos.offset);
  } catch (const orvo::db::DatabaseError& e) {
    Check(e.records().size() == 1 && !e.records()[0].description.empty());
  }

  std::vector<orvo::db::TranslatedStatement> out;
  try {
    out = dialect.TranslateBatch(text, catalog);
  } catch (const orvo::db::DatabaseError& e) {
    Check(e.records().size() == 1);
    const std::string& state = e.records()[0].sql_state;
    Check(state == "42000" || state == "42S02" || state == "42S22");
    Check(!e.records()[0].description.empty());
    return 0;
  }
  orvo::db::TsqlDialect fresh(4);
  const std::vector<orvo::db::TranslatedStatement> first = fresh.TranslateBatch(text, catalog);
  Check(first.size() == out.size());
  for (size_t k = 0; k < out.size(); ++k) {
    Check(out[k].sql == first[k].sql && out[k].parameters == first[k].parameters);
  }
  const std::vector<orvo::db::TranslatedStatement> uncached =
      dialect.TranslateUncached(text, catalog);
  Check(uncached.size() == out.size());
  Run(db, out);
  Run(db, uncached);
  return 0;
}
