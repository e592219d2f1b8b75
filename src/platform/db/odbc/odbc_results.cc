// Reading a result set through the driver: each column's type, then every row.
//
// Exact numbers are read as text and parsed into Decimal, so that no digit goes through binary
// floating point; dates and times as the driver's timestamp structure; text in the session's
// text mode. The SQLite driver keeps every value of a result as text itself, so on SQLite every
// value is read as text and then turned into what the embedded engine would have stored.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/db/column_type.h"
#include "platform/db/odbc/odbc_errors.h"
#include "platform/db/odbc/odbc_session.h"
#include "platform/db/sql_type.h"

namespace orvo::db::odbc {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string TypeName(SQLHSTMT stmt, SQLUSMALLINT col, TextMode mode) {
  SQLSMALLINT length = 0;
  if (mode == TextMode::kUtf16) {
    SQLWCHAR buf[128] = {};
    if (!SQL_SUCCEEDED(
            SQLColAttributeW(stmt, col, SQL_DESC_TYPE_NAME, buf, sizeof(buf), &length, nullptr)))
      return "";
    return Lower(FromUtf16(buf, std::min<size_t>(length / sizeof(SQLWCHAR), 127)));
  }
  char buf[256] = {};
  if (!SQL_SUCCEEDED(
          SQLColAttribute(stmt, col, SQL_DESC_TYPE_NAME, buf, sizeof(buf), &length, nullptr)))
    return "";
  return Lower(std::string(buf, std::min<size_t>(length, 255)));
}

int32_t Length(SQLULEN size) {
  // Drivers report "max" types with a huge or zero size.
  if (size == 0 || size > 8000) return -1;
  return static_cast<int32_t>(size);
}

// The T-SQL type of a column as the driver describes it; nothing for types the schema has no
// kind for (time, binary, ...).
std::optional<SqlType> DescribedType(SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits,
                                     const std::string& type_name) {
  using K = SqlType::Kind;
  switch (type) {
    case SQL_BIT:
      return SqlType{K::kBit, 1, 0, 0};
    case SQL_TINYINT:
      return SqlType{K::kTinyInt, 3, 0, 0};
    case SQL_SMALLINT:
      return SqlType{K::kSmallInt, 5, 0, 0};
    case SQL_INTEGER:
      return SqlType{K::kInt, 10, 0, 0};
    case SQL_BIGINT:
      return SqlType{K::kBigInt, 19, 0, 0};
    case SQL_REAL:
      return SqlType{K::kReal, 24, 0, 0};
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SqlType{K::kFloat, 53, 0, 0};
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      if (type_name.rfind("money", 0) == 0 || type_name == "smallmoney") {
        return SqlType{K::kMoney, 19, 4, 0};
      }
      return SqlType::Decimal(std::clamp<int>(static_cast<int>(size), 1, 38),
                              std::clamp<int>(digits, 0, 38));
    case SQL_CHAR:
      return SqlType{K::kChar, 0, 0, Length(size)};
    case SQL_VARCHAR:
      return SqlType{K::kVarChar, 0, 0, Length(size)};
    case SQL_LONGVARCHAR:
      return SqlType{K::kText, 0, 0, -1};
    case SQL_WCHAR:
      return SqlType{K::kNChar, 0, 0, Length(size)};
    case SQL_WVARCHAR:
      return SqlType{K::kNVarChar, 0, 0, Length(size)};
    case SQL_WLONGVARCHAR:
      return SqlType{K::kNVarChar, 0, 0, -1};
    case SQL_TYPE_DATE:
      return SqlType{K::kDate, 0, 0, 0};
    case SQL_DATETIME:
    case SQL_TYPE_TIMESTAMP:
      if (type_name == "smalldatetime") return SqlType{K::kSmallDateTime, 0, 0, 0};
      if (type_name == "date") return SqlType{K::kDate, 0, 0, 0};
      return SqlType{K::kDateTime, 0, 0, 0};
    default:
      return std::nullopt;
  }
}

bool IsTimeType(SQLSMALLINT type) {
  return type == SQL_TYPE_TIME || type == SQL_TIME || type == -154 /* SQL_SS_TIME2 */;
}

// The whole text of one value; false for NULL.
bool GetText(SQLHSTMT stmt, SQLUSMALLINT col, TextMode mode, std::string* out) {
  out->clear();
  if (mode == TextMode::kUtf16) {
    std::basic_string<SQLWCHAR> all;
    SQLWCHAR buf[2048];
    for (;;) {
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(stmt, col, SQL_C_WCHAR, buf, sizeof(buf), &ind);
      if (rc == SQL_NO_DATA) break;
      Check(rc, SQL_HANDLE_STMT, stmt, mode);
      if (ind == SQL_NULL_DATA) return false;
      size_t chars = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof(buf)))
                         ? sizeof(buf) / sizeof(SQLWCHAR) - 1
                         : static_cast<size_t>(ind) / sizeof(SQLWCHAR);
      all.append(buf, chars);
      if (rc == SQL_SUCCESS) break;
    }
    *out = FromUtf16(all.data(), all.size());
    return true;
  }
  char buf[4096];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof(buf), &ind);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt, mode);
    if (ind == SQL_NULL_DATA) return false;
    size_t bytes = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof(buf)))
                       ? sizeof(buf) - 1
                       : static_cast<size_t>(ind);
    out->append(buf, bytes);
    if (rc == SQL_SUCCESS) break;
  }
  return true;
}

[[noreturn]] void RaiseBadValue(const ColumnInfo& info) {
  RaiseProviderError("22018", "~$~" + std::string(kMsgBadValue) + "^|^" + info.name);
}

// One value of a server that speaks T-SQL itself, read by the column's ODBC type.
Variant ReadNative(SQLHSTMT stmt, SQLUSMALLINT col, const ColumnReader& r, TextMode mode) {
  SQLLEN ind = 0;
  auto get = [&](SQLSMALLINT c_type, void* buf, SQLLEN size) {
    Check(SQLGetData(stmt, col, c_type, buf, size, &ind), SQL_HANDLE_STMT, stmt, mode);
    return ind != SQL_NULL_DATA;
  };
  switch (r.sql_type) {
    case SQL_BIT: {
      unsigned char v = 0;
      if (!get(SQL_C_BIT, &v, sizeof(v))) return Variant::Null();
      return Variant(v != 0);
    }
    case SQL_TINYINT:
    case SQL_SMALLINT: {
      SQLSMALLINT v = 0;
      if (!get(SQL_C_SSHORT, &v, sizeof(v))) return Variant::Null();
      return Variant(static_cast<int16_t>(v));
    }
    case SQL_INTEGER: {
      SQLINTEGER v = 0;
      if (!get(SQL_C_SLONG, &v, sizeof(v))) return Variant::Null();
      return Variant(static_cast<int32_t>(v));
    }
    case SQL_BIGINT: {
      SQLBIGINT v = 0;
      if (!get(SQL_C_SBIGINT, &v, sizeof(v))) return Variant::Null();
      return Variant(static_cast<int64_t>(v));
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v = 0;
      if (!get(SQL_C_DOUBLE, &v, sizeof(v))) return Variant::Null();
      return Variant(v);
    }
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      std::string text;
      if (!GetText(stmt, col, TextMode::kUtf8, &text)) return Variant::Null();
      // Some drivers write a fraction without its leading zero (".5", "-.5").
      if (size_t dot = text.find('.');
          dot != std::string::npos &&
          (dot == 0 || (dot == 1 && (text[0] == '-' || text[0] == '+')))) {
        text.insert(dot, "0");
      }
      std::optional<Decimal> d = Decimal::Parse(text);
      if (!d) RaiseBadValue(r.info);
      if (r.info.scale > d->scale() && r.info.scale <= Decimal::kMaxPrecision) {
        return Variant(d->Rescale(r.info.scale));
      }
      return Variant(*d);
    }
    case SQL_DATETIME:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!get(SQL_C_TYPE_TIMESTAMP, &ts, sizeof(ts))) return Variant::Null();
      return Variant(DateTime::FromCivil(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                                         static_cast<int>(ts.fraction / 1000000)));
    }
    default:
      if (IsTimeType(r.sql_type)) {
        SQL_TIME_STRUCT t{};
        if (!get(SQL_C_TYPE_TIME, &t, sizeof(t))) return Variant::Null();
        return Variant(DateTime::FromCivil(1899, 12, 30, t.hour, t.minute, t.second));
      }
      std::string text;
      if (!GetText(stmt, col, mode, &text)) return Variant::Null();
      return Variant(std::move(text));
  }
}

// One value of SQLite behind the driver: the stored value (Null, Int64, Double or Text, as
// the embedded engine would give it), converted to the column's T-SQL type when it has one.
Variant ReadSqlite(SQLHSTMT stmt, SQLUSMALLINT col, const ColumnReader& r, TextMode mode) {
  std::string text;
  if (!GetText(stmt, col, mode, &text)) return Variant::Null();
  Variant stored;
  switch (r.sql_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      char* end = nullptr;
      errno = 0;
      long long v = std::strtoll(text.c_str(), &end, 10);
      stored = (end != nullptr && *end == '\0' && !text.empty() && errno == 0)
                   ? Variant(static_cast<int64_t>(v))
                   : Variant(std::move(text));
      break;
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      stored =
          (end != nullptr && *end == '\0' && !text.empty()) ? Variant(v) : Variant(std::move(text));
      break;
    }
    default:
      stored = Variant(std::move(text));
  }
  if (r.storage_type) return FromStorage(stored, *r.storage_type);
  return stored;
}

std::string Attribute(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT field, TextMode mode) {
  SQLSMALLINT length = 0;
  if (mode == TextMode::kUtf16) {
    SQLWCHAR buf[256] = {};
    if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, col, field, buf, sizeof(buf), &length, nullptr)))
      return "";
    return FromUtf16(buf, std::min<size_t>(length / sizeof(SQLWCHAR), 255));
  }
  char buf[512] = {};
  if (!SQL_SUCCEEDED(SQLColAttribute(stmt, col, field, buf, sizeof(buf), &length, nullptr)))
    return "";
  return std::string(buf, std::min<size_t>(length, 511));
}

// The type of a column of SQLite behind the driver, found as the embedded engine finds it: the
// dialect's word first, then the schema's declared type of the table column, then the column's
// SQLite declaration, and for an expression the storage class that the driver saw. Sets
// `storage` to the type that stored values are converted to (nothing: they stay as stored).
ColumnInfo SqliteColumn(SQLHSTMT stmt, SQLUSMALLINT col, TextMode mode, std::string name,
                        SQLSMALLINT driver_type, const ColumnInfo* given,
                        const SchemaCatalog* catalog, std::optional<SqlType>* storage) {
  ColumnEvidence evidence;
  evidence.name = std::move(name);
  evidence.given = given;
  // The driver names a base table only for a column that comes from one; an expression has
  // none, and the type the driver gives it is the storage class of its value.
  std::optional<std::string> table;
  auto base_table = [&]() -> const std::string& {
    if (!table) table = Attribute(stmt, col, SQL_DESC_BASE_TABLE_NAME, mode);
    return *table;
  };
  evidence.catalogued = [&]() -> std::optional<std::string> {
    if (catalog == nullptr || base_table().empty()) return std::nullopt;
    return catalog->ColumnType(base_table(), Attribute(stmt, col, SQL_DESC_BASE_COLUMN_NAME, mode));
  };
  evidence.declared = [&]() -> std::optional<std::string> {
    if (base_table().empty()) return std::nullopt;
    return Attribute(stmt, col, SQL_DESC_TYPE_NAME, mode);
  };
  evidence.storage = [driver_type] {
    switch (driver_type) {
      case SQL_INTEGER:
      case SQL_BIGINT:
      case SQL_SMALLINT:
      case SQL_TINYINT:
      case SQL_BIT:
        return StorageClass::kInteger;
      case SQL_DOUBLE:
      case SQL_FLOAT:
      case SQL_REAL:
        return StorageClass::kReal;
      default:
        return StorageClass::kText;
    }
  };
  ResolvedColumn resolved = ResolveColumnType(evidence);
  *storage = resolved.convert;
  return std::move(resolved.info);
}

}  // namespace

RowSet ReadRowSet(SQLHSTMT stmt, TextMode mode, bool sqlite,
                  const std::vector<ColumnInfo>& declared, const SchemaCatalog* catalog,
                  PackedRowSet* packed) {
  RowSet out;
  SQLSMALLINT count = 0;
  Check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt, mode);
  std::vector<ColumnReader> readers(count);
  for (SQLSMALLINT i = 0; i < count; ++i) {
    SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
    SQLSMALLINT type = 0, digits = 0, nullable = 0, name_length = 0;
    SQLULEN size = 0;
    std::string name;
    if (mode == TextMode::kUtf16) {
      SQLWCHAR buf[512] = {};
      Check(SQLDescribeColW(stmt, col, buf, 512, &name_length, &type, &size, &digits, &nullable),
            SQL_HANDLE_STMT, stmt, mode);
      name = FromUtf16(buf, std::min<size_t>(name_length, 511));
    } else {
      SQLCHAR buf[1024] = {};
      Check(SQLDescribeCol(stmt, col, buf, 1024, &name_length, &type, &size, &digits, &nullable),
            SQL_HANDLE_STMT, stmt, mode);
      name.assign(reinterpret_cast<char*>(buf), std::min<size_t>(name_length, 1023));
    }
    ColumnReader& r = readers[i];
    r.sql_type = type;
    if (sqlite) {
      const ColumnInfo* given =
          declared.size() == static_cast<size_t>(count) ? &declared[i] : nullptr;
      r.info = SqliteColumn(stmt, col, mode, name, type, given, catalog, &r.storage_type);
    } else {
      std::optional<SqlType> st = DescribedType(type, size, digits, TypeName(stmt, col, mode));
      r.info.name = name;
      if (st) {
        r.info = DescribeColumn(name, *st);
      } else if (IsTimeType(type)) {
        r.info.type = DataType::kDBTime;
        r.info.sql_type = "time";
      } else {
        r.info.type = DataType::kVarWChar;
        r.info.sql_type = TypeName(stmt, col, mode);
      }
    }
    out.columns.push_back(r.info);
  }
  if (count == 0) return out;
  if (packed != nullptr) {
    packed->columns = out.columns;
    packed->rows = RecordRows(static_cast<size_t>(count));
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      Check(rc, SQL_HANDLE_STMT, stmt, mode);
      for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
        packed->rows.Add(sqlite ? ReadSqlite(stmt, col, readers[i], mode)
                                : ReadNative(stmt, col, readers[i], mode));
      }
      packed->rows.EndRow();
    }
    packed->rows.Seal();
    return out;
  }
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt, mode);
    std::vector<Variant> row;
    row.reserve(count);
    for (SQLSMALLINT i = 0; i < count; ++i) {
      SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
      row.push_back(sqlite ? ReadSqlite(stmt, col, readers[i], mode)
                           : ReadNative(stmt, col, readers[i], mode));
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace orvo::db::odbc
