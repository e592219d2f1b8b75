// platform/db/types.h: column types as the access layer reports them.
//
// Each result column carries the ADO data type code that clients of the layer read and the
// database's own type (the T-SQL type: "int", "decimal(28,10)", "nvarchar(80)", "datetime").
//
// Thread safety: value types.
#ifndef ORVO_PLATFORM_DB_TYPES_H_
#define ORVO_PLATFORM_DB_TYPES_H_

#include <cstdint>
#include <string>

namespace orvo::db {

// ADO DataTypeEnum values used by the layer.
enum class DataType : int32_t {
  kEmpty = 0,
  kSmallInt = 2,
  kInteger = 3,
  kSingle = 4,
  kDouble = 5,
  kCurrency = 6,
  kBoolean = 11,
  kVariant = 12,
  kDecimal = 14,
  kTinyInt = 16,
  kBigInt = 20,
  kChar = 129,
  kWChar = 130,
  kNumeric = 131,
  kDBDate = 133,
  kDBTime = 134,
  kDBTimeStamp = 135,
  kVarChar = 200,
  kLongVarChar = 201,
  kVarWChar = 202,
  kLongVarWChar = 203,
  kVarBinary = 204,
};

// "adInteger", "adNumeric", ...
const char* DataTypeName(DataType t);

struct ColumnInfo {
  std::string name;  // as the statement names it (alias when given)
  DataType type = DataType::kVariant;
  std::string sql_type;   // the database's type, e.g. "decimal(28,10)"; empty when unknown
  int32_t precision = 0;  // digits for numbers, length for text; 0 when unknown
  int32_t scale = 0;      // digits after the point for exact numbers
};

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_TYPES_H_
