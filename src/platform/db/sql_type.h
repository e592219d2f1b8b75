// platform/db/sql_type.h: a T-SQL data type, and how the embedded engine stores its values.
//
// The library's schema is declared in T-SQL types. SQLite has only five storage classes, so an
// embedded database keeps every column's declared T-SQL type in the table orvo_columns and
// stores each value in a form that loses nothing:
//
//   tinyint, smallint, int, bigint, bit   INTEGER (bit as 0 or 1)
//   float, real                           REAL
//   decimal(p,s), numeric(p,s), money     TEXT: the exact decimal with exactly s digits after
//                                         the point ("12.5000000000"), "-" when negative
//   char, varchar, nchar, nvarchar, text  TEXT, UTF-8
//   datetime, smalldatetime, date         TEXT "YYYY-MM-DD HH:MM:SS.fff"
//
// The SQLite declaration of a column is the storage class above (decimal columns are declared
// TEXT, so that SQLite's numeric affinity never turns them into binary doubles).
//
//   CREATE TABLE orvo_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
//                              ordinal INTEGER NOT NULL, sql_type TEXT NOT NULL,
//                              PRIMARY KEY (table_name, column_name))
//
// Thread safety: value types and pure functions.
#ifndef ORVO_PLATFORM_DB_SQL_TYPE_H_
#define ORVO_PLATFORM_DB_SQL_TYPE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvo/variant.h"
#include "platform/db/types.h"

namespace orvo::db {

inline constexpr const char* kColumnsTable = "orvo_columns";

struct SqlType {
  // clang-format off
  enum class Kind {
    kTinyInt, kSmallInt, kInt, kBigInt, kBit,
    kFloat, kReal,
    kDecimal, kMoney,
    kChar, kVarChar, kNChar, kNVarChar, kText,
    kDateTime, kSmallDateTime, kDate,
  };
  // clang-format on
  Kind kind = Kind::kInt;
  int32_t precision = 0;  // decimal: digits (1..38); float: mantissa bits
  int32_t scale = 0;      // decimal: digits after the point
  int32_t length = 0;     // text: characters; -1 for max

  // "int", "decimal(28,10)", "numeric(18)", "nvarchar(80)", "varchar(max)", "datetime", ...
  // (letter case and blanks ignored; "decimal" alone is decimal(18,0)). Nothing when unknown.
  static std::optional<SqlType> Parse(std::string_view text);
  static SqlType Decimal(int precision, int scale) { return {Kind::kDecimal, precision, scale, 0}; }
  static SqlType Int() { return {Kind::kInt, 10, 0, 0}; }

  // The canonical T-SQL spelling: "decimal(28,10)", "nvarchar(80)", "int".
  std::string ToString() const;
  // The ADO type code that the access layer reports for the type.
  DataType ado_type() const;
  // SQLite's declaration for the storage class: "INTEGER", "REAL" or "TEXT".
  const char* storage_class() const;

  bool is_integer() const;  // tinyint .. bigint, bit
  bool is_exact_numeric() const {
    return is_integer() || kind == Kind::kDecimal || kind == Kind::kMoney;
  }
  bool is_text() const;
  bool is_datetime() const;

  friend bool operator==(const SqlType&, const SqlType&) = default;
};

// A result column of type `type` as the access layer reports it: the ADO type code, the T-SQL
// spelling, and the precision and scale the database's own metadata gives such a column
// (length for text, digits for numbers, 23 and 3 for datetime).
ColumnInfo DescribeColumn(std::string name, const SqlType& type);

// A value as the embedded engine stores it in a column of type `type` (see the table above).
// Returns a Variant holding Null, an Int64, a Double or Text. Raises Error(6) when a number
// does not fit the column (SQL Server's arithmetic overflow) and Error(13) for a value that
// cannot be converted.
Variant ToStorage(const Variant& value, const SqlType& type);
// The stored value (Null, Int64, Double or Text as SQLite gives it) as the Variant of the
// column's type: Int32 for int, Int16 for smallint/tinyint, Int64 for bigint, Bool for bit,
// Decimal for decimal/money, Double for float, DateTime for datetime, Text for text types.
// A stored value that does not read as its type comes back unchanged.
Variant FromStorage(const Variant& stored, const SqlType& type);

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_SQL_TYPE_H_
