// platform/db/column_type.h: the T-SQL type of a result column read from an embedded database.
//
// SQLite keeps every value in one of a few storage classes, so a result column's T-SQL type
// comes from the best of what is known about it, strongest first:
//   1. the dialect's column: a translated query says what each of its columns is;
//   2. the declared type in the column catalogue of the table column it comes from;
//   3. the engine's declaration of that table column: a T-SQL type name, else SQLite's affinity
//      words (INT: bigint; REAL, FLOA, DOUB: float; CHAR, TEXT, CLOB: nvarchar(max)), in any
//      letter case;
//   4. for an expression, the storage class of its values: integer bigint, real float, text
//      nvarchar(max); no common class (no value, or values of several classes) a Variant column.
// The embedded provider and the ODBC provider on SQLite both type their results by it.
//
// Thread safety: value types and a pure function.
#ifndef ORVO_PLATFORM_DB_COLUMN_TYPE_H_
#define ORVO_PLATFORM_DB_COLUMN_TYPE_H_

#include <functional>
#include <optional>
#include <string>

#include "platform/db/sql_type.h"
#include "platform/db/types.h"

namespace orvo::db {

// The storage class that every value of a column shares; kNone when there is none.
enum class StorageClass { kNone, kInteger, kReal, kText };

// What is known about one result column. Each source after `given` is asked only when the ones
// before it give no type (reading it may cost a call into the engine); an empty one knows
// nothing.
struct ColumnEvidence {
  std::string name;                   // the engine's name of the column
  const ColumnInfo* given = nullptr;  // the dialect's column, when it describes this statement
  // The catalogue's type of the table column the result column comes from.
  std::function<std::optional<std::string>()> catalogued;
  // The engine's declaration of that table column.
  std::function<std::optional<std::string>()> declared;
  // The storage class that the column's values share.
  std::function<StorageClass()> storage;
};

struct ResolvedColumn {
  ColumnInfo info;  // what the access layer reports
  // The type the stored values convert to (FromStorage); nothing when they stay as stored.
  std::optional<SqlType> convert;
};

// The column as the rules above type it. The dialect's name wins over the engine's when it is
// not empty; a dialect column whose type is not a T-SQL type is reported as the dialect gave it.
ResolvedColumn ResolveColumnType(const ColumnEvidence& evidence);

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_COLUMN_TYPE_H_
