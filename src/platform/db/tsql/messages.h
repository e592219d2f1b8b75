// platform/db/tsql/messages.h: SQL Server's own error texts that the registered SQL functions
// raise at run time. They are the database's messages and stay in English.
//
// Thread safety: constants.
#ifndef ORVO_PLATFORM_DB_TSQL_MESSAGES_H_
#define ORVO_PLATFORM_DB_TSQL_MESSAGES_H_

namespace orvo::db::tsql {

inline constexpr const char* kDivideByZero = "Divide by zero error encountered.";
inline constexpr const char* kOverflowInt =
    "Arithmetic overflow error converting expression to data type int.";
inline constexpr const char* kOverflowSmallInt =
    "Arithmetic overflow error converting expression to data type smallint.";
inline constexpr const char* kOverflowTinyInt =
    "Arithmetic overflow error converting expression to data type tinyint.";
inline constexpr const char* kOverflowBigInt =
    "Arithmetic overflow error converting expression to data type bigint.";
inline constexpr const char* kOverflowNumeric =
    "Arithmetic overflow error converting expression to data type numeric.";
inline constexpr const char* kOverflowToNumeric =
    "Arithmetic overflow error converting numeric to data type numeric.";
inline constexpr const char* kOverflowNumericToText =
    "Arithmetic overflow error converting numeric to data type varchar.";
inline constexpr const char* kBadDateText =
    "Conversion failed when converting date and/or time from character string.";
inline constexpr const char* kDateOutOfRange =
    "The conversion of a varchar data type to a datetime data type resulted in an out-of-range "
    "value.";
inline constexpr const char* kDatetimeOverflow =
    "Arithmetic overflow error converting expression to data type datetime.";
inline constexpr const char* kBadNumericText = "Error converting data type varchar to numeric.";
inline constexpr const char* kTruncated = "String or binary data would be truncated.";
inline constexpr const char* kDateDiffOverflow =
    "The datediff function resulted in an overflow. The number of dateparts separating two "
    "date/time instances is too large. Try to use datediff with a less precise datepart.";
// "Conversion failed when converting the varchar value '...' to data type int." carries the
// value; it is recognised by its beginning.
inline constexpr const char* kBadIntTextPrefix = "Conversion failed when converting the ";
// "Arithmetic overflow error for data type smallint, value = 40000.": an integer converted to a
// smaller integer type.
inline constexpr const char* kOverflowForTypePrefix = "Arithmetic overflow error for data type ";

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_MESSAGES_H_
