// platform/db/dialect.h: turning the library's T-SQL into statements an engine can run.
//
// The library's statements are written for SQL Server and never change. An engine that speaks
// another dialect (the embedded SQLite engine, or SQLite behind ODBC) gets them through a
// Dialect: the whole batch is translated first, statement by statement; when any statement
// cannot be translated, the batch is rejected and nothing runs. String literals come back as
// bound parameters, so that no text inside a literal can change what a statement does.
//
// Thread safety: TranslateBatch may be called from any thread at once.
#ifndef ORVO_PLATFORM_DB_DIALECT_H_
#define ORVO_PLATFORM_DB_DIALECT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/variant.h"
#include "platform/db/provider.h"
#include "platform/db/types.h"

struct sqlite3_stmt;

namespace orvo::db {

// Result columns of a query that the reader computes from the row, after the engine: the form of
// a statement for a reader that can. In sql(), each computed column stands as a NULL under its
// name, and the values it is computed from follow the columns that the caller sees, as further
// result columns (a value that the caller sees too is read where it stands). So each value is
// read from the engine once a row, and the computations of the row's columns share it.
// Compute() gives what the plain statement's column would have held: the same value in the same
// storage class, and the same failure.
//
// Thread safety: immutable; Compute may be called from many threads at once.
class ComputedColumns {
 public:
  // A computed value as the engine would have held it.
  struct Value {
    enum class Kind {
      kNull,
      kNumber,   // exact decimal text: `unscaled` at `scale`
      kInteger,  // an integer: `integer`
      kColumn,   // the statement's column `column`, as it stands
      kText,     // text: `text`
    };
    Kind kind = Kind::kNull;
    __int128 unscaled = 0;
    int scale = 0;
    int64_t integer = 0;
    int column = 0;
    std::string text;
  };
  virtual ~ComputedColumns() = default;
  // The statement to run in place of the plain one, with the same parameters.
  virtual const std::string& sql() const = 0;
  // How many of its result columns the caller sees.
  virtual size_t visible() const = 0;
  // For each column that the caller sees, the place of its value in Compute's `out`, or -1 when
  // the engine gives it.
  virtual const std::vector<int>& places() const = 0;
  // How many values Compute gives.
  virtual size_t count() const = 0;
  // The computed values of the current row of `stmt` into out[0..count()). On a failure, false
  // and the engine's message for it in `*error` (one that ClassifyRuntimeError knows).
  virtual bool Compute(sqlite3_stmt* stmt, Value* out, const char** error) const = 0;
  // The text that the engine would have held for a kNumber, kInteger or kText value.
  virtual std::string Text(const Value& value) const = 0;
};

struct TranslatedStatement {
  enum class Kind {
    kQuery,         // returns rows
    kUpdate,        // changes rows; its count of changed rows is reported
    kSetIsolation,  // "SET TRANSACTION ISOLATION LEVEL ...": recorded, nothing to run
    kOther,         // runs, returns no rows
  };
  Kind kind = Kind::kOther;
  std::string sql;                   // the engine's text, with "?" placeholders
  std::vector<Variant> parameters;   // bound to the placeholders in order
  std::vector<ColumnInfo> columns;   // result columns of a query with their T-SQL types; may be
                                     // empty when the dialect cannot tell (the engine's own
                                     // column names and types then apply)
  std::optional<int32_t> isolation;  // kSetIsolation: ADO IsolationLevelEnum value
  // kQuery: the same query with some of its columns computed by the reader, for a reader that
  // can; nothing when none is worth it.
  std::shared_ptr<const ComputedColumns> computed;
};

// Where the dialect learns the declared type of every column of the schema.
class SchemaCatalog {
 public:
  virtual ~SchemaCatalog() = default;
  // The declared T-SQL type of table.column ("decimal(28,10)"), matched without regard to
  // letter case; nothing when unknown.
  virtual std::optional<std::string> ColumnType(std::string_view table,
                                                std::string_view column) const = 0;
  // Every column of `table` in its declared order (for "t.*"); empty when the table is unknown.
  virtual std::vector<std::string> Columns(std::string_view table) const = 0;
  // A text that changes whenever any declared type may have changed (for example a new one
  // after every change of the database file). When it is not empty, a dialect may serve a cached
  // translation that it checked under the same fingerprint without reading the catalog again;
  // when it is empty (the default), a dialect checks what a cached translation read each time.
  virtual std::string Fingerprint() const { return {}; }
};

class Dialect {
 public:
  virtual ~Dialect() = default;
  // Translates a whole batch. Raises DatabaseError (SQLSTATE 42000) naming the construct and
  // where it stands when any statement cannot be translated.
  virtual std::vector<TranslatedStatement> TranslateBatch(std::string_view text,
                                                          const SchemaCatalog& catalog) = 0;
  // The error record that the target database would give for a failure that the dialect's own
  // functions raised with `message`, or for an engine message it knows the target's words for
  // (its SQLSTATE, native error, number and description), or nothing otherwise.
  virtual std::optional<ErrorRecord> ClassifyRuntimeError(std::string_view message) const {
    return std::nullopt;
  }
};

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_DIALECT_H_
