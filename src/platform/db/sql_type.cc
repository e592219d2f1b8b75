// T-SQL types and the embedded engine's storage form of their values.
#include "platform/db/sql_type.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "orvo/error.h"

namespace orvo::db {
namespace {

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t')
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

struct Name {
  const char* name;
  SqlType::Kind kind;
};
// clang-format off
constexpr Name kNames[] = {
    {"tinyint", SqlType::Kind::kTinyInt},   {"smallint", SqlType::Kind::kSmallInt},
    {"int", SqlType::Kind::kInt},           {"integer", SqlType::Kind::kInt},
    {"bigint", SqlType::Kind::kBigInt},     {"bit", SqlType::Kind::kBit},
    {"float", SqlType::Kind::kFloat},       {"real", SqlType::Kind::kReal},
    {"decimal", SqlType::Kind::kDecimal},   {"numeric", SqlType::Kind::kDecimal},
    {"money", SqlType::Kind::kMoney},       {"char", SqlType::Kind::kChar},
    {"varchar", SqlType::Kind::kVarChar},   {"nchar", SqlType::Kind::kNChar},
    {"nvarchar", SqlType::Kind::kNVarChar}, {"text", SqlType::Kind::kText},
    {"ntext", SqlType::Kind::kText},        {"datetime", SqlType::Kind::kDateTime},
    {"smalldatetime", SqlType::Kind::kSmallDateTime}, {"date", SqlType::Kind::kDate},
};
// clang-format on

[[noreturn]] void Overflow(const SqlType& type) {
  // SQL Server's own words for a value that does not fit its column.
  throw Error(
      errc::kOverflow, "Orvo SQLite Provider",
      "Arithmetic overflow error converting expression to data type " + type.ToString() + ".");
}

}  // namespace

std::optional<SqlType> SqlType::Parse(std::string_view text) {
  std::string t = Lower(text);
  std::string base = t.substr(0, t.find('('));
  std::string args = t.size() > base.size() ? t.substr(base.size()) : "";
  const Name* found = nullptr;
  for (const Name& n : kNames)
    if (base == n.name) found = &n;
  if (!found) return std::nullopt;
  SqlType type;
  type.kind = found->kind;
  int a = -2, b = -2;
  if (!args.empty()) {
    if (args.back() != ')') return std::nullopt;
    std::string inner = args.substr(1, args.size() - 2);
    size_t comma = inner.find(',');
    auto num = [](const std::string& s, int& out) {
      if (s == "max") {
        out = -1;
        return true;
      }
      if (s.empty() || s.size() > 9) return false;
      for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      out = std::stoi(s);
      return true;
    };
    if (!num(inner.substr(0, comma), a)) return std::nullopt;
    if (comma != std::string::npos && !num(inner.substr(comma + 1), b)) return std::nullopt;
  }
  switch (type.kind) {
    case Kind::kTinyInt:
      type.precision = 3;
      break;
    case Kind::kSmallInt:
      type.precision = 5;
      break;
    case Kind::kInt:
      type.precision = 10;
      break;
    case Kind::kBigInt:
      type.precision = 19;
      break;
    case Kind::kBit:
      type.precision = 1;
      break;
    case Kind::kFloat:
      type.precision = a > 0 ? (a <= 24 ? 24 : 53) : 53;
      break;
    case Kind::kReal:
      type.precision = 24;
      break;
    case Kind::kMoney:
      type.precision = 19;
      type.scale = 4;
      break;
    case Kind::kDecimal:
      type.precision = a == -2 ? 18 : a;
      type.scale = b == -2 ? 0 : b;
      if (type.precision < 1 || type.precision > 38 || type.scale < 0 ||
          type.scale > type.precision)
        return std::nullopt;
      break;
    case Kind::kChar:
    case Kind::kVarChar:
    case Kind::kNChar:
    case Kind::kNVarChar:
      type.length = a == -2 ? 1 : a;
      if (b != -2 || type.length == 0) return std::nullopt;
      break;
    case Kind::kText:
      type.length = -1;
      break;
    case Kind::kDateTime:
    case Kind::kSmallDateTime:
    case Kind::kDate:
      break;
  }
  return type;
}

std::string SqlType::ToString() const {
  auto len = [this] { return length < 0 ? std::string("max") : std::to_string(length); };
  switch (kind) {
    case Kind::kTinyInt:
      return "tinyint";
    case Kind::kSmallInt:
      return "smallint";
    case Kind::kInt:
      return "int";
    case Kind::kBigInt:
      return "bigint";
    case Kind::kBit:
      return "bit";
    case Kind::kFloat:
      return "float";
    case Kind::kReal:
      return "real";
    case Kind::kDecimal:
      return "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    case Kind::kMoney:
      return "money";
    case Kind::kChar:
      return "char(" + len() + ")";
    case Kind::kVarChar:
      return "varchar(" + len() + ")";
    case Kind::kNChar:
      return "nchar(" + len() + ")";
    case Kind::kNVarChar:
      return "nvarchar(" + len() + ")";
    case Kind::kText:
      return "text";
    case Kind::kDateTime:
      return "datetime";
    case Kind::kSmallDateTime:
      return "smalldatetime";
    case Kind::kDate:
      return "date";
  }
  return "sql_variant";
}

DataType SqlType::ado_type() const {
  switch (kind) {
    case Kind::kTinyInt:
      return DataType::kTinyInt;
    case Kind::kSmallInt:
      return DataType::kSmallInt;
    case Kind::kInt:
      return DataType::kInteger;
    case Kind::kBigInt:
      return DataType::kBigInt;
    case Kind::kBit:
      return DataType::kBoolean;
    case Kind::kFloat:
      return DataType::kDouble;
    case Kind::kReal:
      return DataType::kSingle;
    case Kind::kDecimal:
      return DataType::kNumeric;
    case Kind::kMoney:
      return DataType::kCurrency;
    case Kind::kChar:
      return DataType::kChar;
    case Kind::kVarChar:
      return DataType::kVarChar;
    case Kind::kNChar:
      return DataType::kWChar;
    case Kind::kNVarChar:
      return DataType::kVarWChar;
    case Kind::kText:
      return DataType::kLongVarChar;
    case Kind::kDateTime:
    case Kind::kSmallDateTime:
      return DataType::kDBTimeStamp;
    case Kind::kDate:
      return DataType::kDBDate;
  }
  return DataType::kVariant;
}

const char* SqlType::storage_class() const {
  if (is_integer()) return "INTEGER";
  if (kind == Kind::kFloat || kind == Kind::kReal) return "REAL";
  return "TEXT";
}

bool SqlType::is_integer() const {
  return kind == Kind::kTinyInt || kind == Kind::kSmallInt || kind == Kind::kInt ||
         kind == Kind::kBigInt || kind == Kind::kBit;
}
bool SqlType::is_text() const {
  return kind == Kind::kChar || kind == Kind::kVarChar || kind == Kind::kNChar ||
         kind == Kind::kNVarChar || kind == Kind::kText;
}
bool SqlType::is_datetime() const {
  return kind == Kind::kDateTime || kind == Kind::kSmallDateTime || kind == Kind::kDate;
}

ColumnInfo DescribeColumn(std::string name, const SqlType& t) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type = t.ado_type();
  c.sql_type = t.ToString();
  if (t.is_text()) {
    c.precision = t.length;
  } else if (t.is_exact_numeric()) {
    c.precision = t.kind == SqlType::Kind::kDecimal ? t.precision
                  : t.is_integer()                  ? (t.kind == SqlType::Kind::kBigInt     ? 19
                                                       : t.kind == SqlType::Kind::kSmallInt ? 5
                                                       : t.kind == SqlType::Kind::kTinyInt  ? 3
                                                       : t.kind == SqlType::Kind::kBit      ? 1
                                                                                            : 10)
                                                    : 19;
    c.scale = t.kind == SqlType::Kind::kMoney ? 4 : t.scale;
  } else if (t.kind == SqlType::Kind::kDateTime) {
    c.precision = 23;
    c.scale = 3;
  } else if (t.kind == SqlType::Kind::kFloat) {
    c.precision = 53;
  } else if (t.kind == SqlType::Kind::kReal) {
    c.precision = 24;
  }
  return c;
}

Variant ToStorage(const Variant& value, const SqlType& type) {
  if (value.is_null() || value.is_empty()) return Variant::Null();
  try {
    if (type.is_integer()) {
      if (type.kind == SqlType::Kind::kBit) return Variant(int64_t{value.ToBool() ? 1 : 0});
      int64_t min = INT64_MIN, max = INT64_MAX;
      switch (type.kind) {
        case SqlType::Kind::kTinyInt:
          min = 0;
          max = 255;
          break;
        case SqlType::Kind::kSmallInt:
          min = INT16_MIN;
          max = INT16_MAX;
          break;
        case SqlType::Kind::kInt:
          min = INT32_MIN;
          max = INT32_MAX;
          break;
        default:
          break;
      }
      // A decimal or double assigned to an integer column loses its fraction toward zero.
      int64_t v;
      if (value.type() == VarType::kDecimal) {
        v = value.ToDecimal().Rescale(0, /*truncate=*/true).RoundToInt64();
      } else if (value.type() == VarType::kDouble) {
        double d = std::trunc(value.ToDouble());
        if (!(d >= -9.3e18 && d <= 9.3e18)) Overflow(type);
        v = static_cast<int64_t>(d);
      } else {
        v = value.ToInt64();
      }
      if (v < min || v > max) Overflow(type);
      return Variant(v);
    }
    if (type.kind == SqlType::Kind::kFloat || type.kind == SqlType::Kind::kReal)
      return Variant(value.ToDouble());
    if (type.kind == SqlType::Kind::kDecimal || type.kind == SqlType::Kind::kMoney) {
      Decimal d = value.ToDecimal().Rescale(type.scale);
      if (d.digits() > type.precision && !d.is_zero()) Overflow(type);
      return Variant(d.ToString());
    }
    if (type.is_datetime()) {
      DateTime d = value.ToDate();
      if (type.kind == SqlType::Kind::kDate) d = d.DateOnly();
      return Variant(d.ToString(/*with_millis=*/true));
    }
    return Variant(value.ToText());
  } catch (const Error& e) {
    if (e.number() == errc::kOverflow && e.source() == "Orvo SQLite Provider") throw;
    if (e.number() == errc::kOverflow) Overflow(type);
    throw;
  }
}

Variant FromStorage(const Variant& stored, const SqlType& type) {
  if (stored.is_null() || stored.is_empty()) return Variant::Null();
  try {
    switch (type.kind) {
      case SqlType::Kind::kTinyInt:
      case SqlType::Kind::kSmallInt:
        return Variant(stored.ToInt16());
      case SqlType::Kind::kInt:
        return Variant(stored.ToInt32());
      case SqlType::Kind::kBigInt:
        return Variant(stored.ToInt64());
      case SqlType::Kind::kBit:
        return Variant(stored.ToInt64() != 0);
      case SqlType::Kind::kFloat:
      case SqlType::Kind::kReal:
        return Variant(stored.ToDouble());
      case SqlType::Kind::kDecimal:
      case SqlType::Kind::kMoney: {
        Decimal d = stored.ToDecimal();
        if (d.scale() != type.scale) d = d.Rescale(type.scale);
        return Variant(d);
      }
      case SqlType::Kind::kDateTime:
      case SqlType::Kind::kSmallDateTime:
      case SqlType::Kind::kDate: {
        if (stored.is_text()) {
          auto d = DateTime::Parse(stored.text());
          if (d) return Variant(*d);
          return stored;
        }
        return Variant(stored.ToDate());
      }
      default:
        return stored.is_text() ? stored : Variant(stored.ToText());
    }
  } catch (const Error&) {
    return stored;  // a value that does not read as its type comes back as it is stored
  }
}

}  // namespace orvo::db
