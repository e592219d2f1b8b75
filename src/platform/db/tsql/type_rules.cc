// SQL Server's typing rules. See type_rules.h.
#include "platform/db/tsql/type_rules.h"

#include <algorithm>

namespace orvo::db::tsql {

using K = SqlType::Kind;

int Precedence(const SqlType& t) {
  switch (t.kind) {
    case K::kDateTime:
      return 30;
    case K::kSmallDateTime:
      return 29;
    case K::kDate:
      return 28;
    case K::kFloat:
      return 27;
    case K::kReal:
      return 26;
    case K::kDecimal:
      return 25;
    case K::kMoney:
      return 24;
    case K::kBigInt:
      return 23;
    case K::kInt:
      return 22;
    case K::kSmallInt:
      return 21;
    case K::kTinyInt:
      return 20;
    case K::kBit:
      return 19;
    case K::kText:
      return 18;
    case K::kNVarChar:
      return 16;
    case K::kNChar:
      return 15;
    case K::kVarChar:
      return 14;
    case K::kChar:
      return 13;
  }
  return 0;
}

const SqlType& Higher(const SqlType& a, const SqlType& b) {
  return Precedence(b) > Precedence(a) ? b : a;
}

bool IsFloat(const SqlType& t) { return t.kind == K::kFloat || t.kind == K::kReal; }
bool IsDecimalLike(const SqlType& t) { return t.kind == K::kDecimal || t.kind == K::kMoney; }
bool IsNumeric(const SqlType& t) { return t.is_exact_numeric() || IsFloat(t); }

SqlType AsDecimal(const SqlType& t) {
  switch (t.kind) {
    case K::kDecimal:
      return t;
    case K::kMoney:
      return SqlType::Decimal(19, 4);
    case K::kBigInt:
      return SqlType::Decimal(19, 0);
    case K::kInt:
      return SqlType::Decimal(10, 0);
    case K::kSmallInt:
      return SqlType::Decimal(5, 0);
    case K::kTinyInt:
      return SqlType::Decimal(3, 0);
    case K::kBit:
      return SqlType::Decimal(1, 0);
    default:
      return SqlType::Decimal(38, 0);
  }
}

SqlType CapDecimal(int p, int s) {
  if (p <= 38) return SqlType::Decimal(std::max(p, 1), s);
  const int integral = p - s;
  const int scale = std::max(38 - integral, std::min(s, 6));
  return SqlType::Decimal(38, scale);
}

SqlType DecimalArithmetic(char op, const SqlType& a, const SqlType& b) {
  const int p1 = a.precision, s1 = a.scale, p2 = b.precision, s2 = b.scale;
  switch (op) {
    case '+':
    case '-': {
      // Beyond 38 digits the integral digits of the operands are kept and the scale gives way:
      // min(precision, 38) - max(p1 - s1, p2 - s2) ("Precision, scale, and length
      // (Transact-SQL)"); the carry digit is not counted.
      const int integral = std::max(p1 - s1, p2 - s2);
      const int p = std::max(s1, s2) + integral + 1;
      if (p <= 38) return SqlType::Decimal(p, std::max(s1, s2));
      return SqlType::Decimal(38, std::max(0, std::min(std::max(s1, s2), 38 - integral)));
    }
    case '%':
      // p = min(p1 - s1, p2 - s2) + max(s1, s2), s = max(s1, s2).
      return CapDecimal(std::min(p1 - s1, p2 - s2) + std::max(s1, s2), std::max(s1, s2));
    case '*':
      return CapDecimal(p1 + p2 + 1, s1 + s2);
    default: {
      const int s = std::max(6, s1 + p2 + 1);
      return CapDecimal(p1 - s1 + s2 + s, s);
    }
  }
}

SqlType DecimalUnion(const SqlType& a, const SqlType& b) {
  const int s = std::max(a.scale, b.scale);
  return CapDecimal(s + std::max(a.precision - a.scale, b.precision - b.scale), s);
}

SqlType IntegerArithmetic(const SqlType& a, const SqlType& b) {
  if (a.kind == K::kBigInt || b.kind == K::kBigInt) return {K::kBigInt, 19, 0, 0};
  return SqlType::Int();
}

int IntegerBits(const SqlType& t) {
  switch (t.kind) {
    case K::kBigInt:
      return 64;
    case K::kSmallInt:
      return 16;
    case K::kTinyInt:
      return 8;
    default:
      return 32;
  }
}

}  // namespace orvo::db::tsql
