// platform/db/tsql/translator_internal.h: the translator's working state, shared by the statement
// part (translator.cc) and the expression part (expressions.cc).
//
// Thread safety: one Translator per statement, on one thread.
#ifndef ORVO_PLATFORM_DB_TSQL_TRANSLATOR_INTERNAL_H_
#define ORVO_PLATFORM_DB_TSQL_TRANSLATOR_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvo/variant.h"
#include "platform/db/dialect.h"
#include "platform/db/sql_type.h"
#include "platform/db/tsql/ast.h"
#include "platform/db/tsql/dec_program.h"
#include "platform/db/tsql/translator.h"
#include "platform/db/tsql/type_rules.h"

namespace orvo::db::tsql {

// DATEDIFF(DAY, column, literal) or DATEDIFF(DAY, literal, column) of a datetime column: what a
// comparison with a constant needs to become a range on the column.
struct DayDiff {
  std::string column_sql;
  int64_t literal_day = 0;    // days from 1970-01-01
  bool column_first = false;  // the difference is literal - column (else column - literal)
};

// A condition that holds exactly for the column's values on days [from, to) (either end open),
// false for NULL.
struct DayRange {
  std::string column_sql;
  std::optional<int64_t> from, to;
};

// A translated expression: SQLite text and SQL Server type.
struct Value {
  std::string sql;
  SqlType type;
  bool predicate = false;     // a condition (true/false/unknown), not a value
  bool null_literal = false;  // NULL
  // Set for a literal, so that conversions can be folded at translation time.
  enum class Literal { kNone, kInteger, kDecimal, kString } literal = Literal::kNone;
  std::string literal_text;           // digits / decimal text / string value
  int slot = -1;                      // an integer literal of the batch bound as a parameter
  std::optional<DayDiff> day_diff;    // a DATEDIFF in days against a literal
  std::optional<DayRange> day_range;  // a condition that is a range of days of one column
  // A decimal value or comparison as a tree of decimal operations; `sql` is then its one
  // orvo_dec_eval call, and an operation on it extends the tree instead of nesting calls.
  DecTree dec;
  // CONVERT(varchar, d, 111) of a datetime d, whole: the SQL of d (its date then reads back as
  // that day at midnight).
  std::string day_text_of;
};

// One table of the FROM clause.
struct Source {
  std::string table;     // as written
  std::string alias;     // as written; empty when none
  std::string sql_name;  // how the SQL names it (alias or table), quoted
};

class Translator {
 public:
  explicit Translator(const SchemaCatalog& catalog, LiteralSlots* slots = nullptr)
      : catalog_(catalog), slots_(slots) {}

  TranslatedStatement Translate(const Statement& s);

  // expressions.cc
  Value Expression(const Expr& e);
  // The value converted to `type` for an assignment (strict: too-long text raises) or a CASE
  // branch or a CONVERT (not strict: cut).
  std::string ConvertTo(const Value& v, const SqlType& type, bool strict, const Position& pos);
  // The collation clause that orders and compares values of `type` as SQL Server does.
  static std::string CollationFor(const SqlType& type);

 private:
  // translator.cc
  TranslatedStatement TranslateSelect(const SelectStatement& s);
  // The parts of a SELECT: " FROM ..." with its joins (which opens the statement's scope), the
  // select list (its columns go into `out`), and the ORDER BY terms.
  std::string From(const SelectStatement& s);
  std::string SelectList(const SelectStatement& s, TranslatedStatement& out);
  std::string OrderBy(const SelectStatement& s);
  TranslatedStatement TranslateUpdate(const UpdateStatement& u);
  TranslatedStatement TranslateInsert(const InsertStatement& s);
  void AddSource(const TableRef& ref);
  Value Column(const Expr& e);
  SqlType ColumnType(const Source& src, const std::string& column, const Position& pos);
  // `sql` with its parameter markers as "?", their parameters appended to `out`; `order`
  // receives the parameter of each marker.
  std::string Finish(std::string sql, TranslatedStatement& out,
                     std::vector<size_t>* order = nullptr);
  // The select list with its decimal expressions left to the reader (dialect.h): each one NULL
  // under its name, and the columns they read after the list unless the list has them as they
  // stand. Empty when none is left to the reader.
  std::string ComputedItems(std::vector<int>* places, std::vector<DecColumn>* columns) const;
  // `sql` with its parameter markers as "?", and the parameter of each one in order.
  std::string Placeholders(const std::string& sql, std::vector<size_t>* order) const;

 public:
  std::vector<int> parameter_slots;  // Finish: the literal of each parameter of the statement

 private:
  // expressions.cc
  Value Literal(const Expr& e);
  Value Unary(const Expr& e);
  Value Binary(const Expr& e);
  Value Arithmetic(const Expr& e, Value a, Value b);
  Value Compare(const Position& pos, const std::string& op, Value a, Value b);
  Value In(const Expr& e);
  Value Case(const Expr& e);
  Value Function(const Expr& e);
  Value DateDiff(const Expr& e);
  // The day window as a range, when `op` compares a DATEDIFF in days with an integer constant.
  std::optional<Value> DayWindow(const std::string& op, const Value& a, const Value& b);
  Value RangeCondition(DayRange range);
  Value Convert(const Expr& e);
  Value Predicate(const Expr& e);
  Value NonPredicate(const Expr& e);
  std::string Param(Variant v, int slot = -1);
  // The literal's value is part of the translation: a batch with another value needs its own.
  void Pin(const Value& v);
  void PinAt(const Position& pos);
  // DecimalOperand(v), which reads an integer literal's digits.
  SqlType DecOperand(const Value& v);
  // The value as an operand of a decimal tree: its tree, a constant, or a column read as an
  // argument; null when it is none of them (an operation on it is then a call of its own).
  DecTree AsDecTree(const Value& v);
  static Value DecValue(DecTree tree, const SqlType& type, bool predicate = false);
  // The tree of ConvertTo(v, type) for a decimal or money `type`, or null.
  DecTree ConvertTree(const Value& v, const SqlType& type);
  std::string ToDatetimeSql(const Value& v, bool wide_range, const Position& pos);

  const SchemaCatalog& catalog_;
  LiteralSlots* slots_;
  std::vector<Source> sources_;
  std::vector<Variant> params_;
  std::vector<int> param_slots_;  // parallel to params_
  bool uses_getdate_ = false;
  // Select-list aliases for ORDER BY: name and translated value.
  struct Output {
    std::string name;
    Value value;
    bool ordered = false;  // ORDER BY names it (by its name or its place)
  };
  std::vector<Output> outputs_;

  friend std::string ParamMarker(size_t index);
};

// Small typing helpers shared by the expression files.
namespace typing {
using K = SqlType::Kind;

inline bool IsDateFamily(const SqlType& t) {
  return t.kind == K::kDateTime || t.kind == K::kSmallDateTime || t.kind == K::kDate;
}
inline bool IsUnicode(const SqlType& t) { return t.kind == K::kNVarChar || t.kind == K::kNChar; }

inline std::string StripZeros(const std::string& digits) {
  const size_t i = digits.find_first_not_of('0');
  return i == std::string::npos ? "0" : digits.substr(i);
}

// The decimal type an operand takes in decimal arithmetic: an integer literal counts its
// digits, as SQL Server folds constants.
inline SqlType DecimalOperand(const Value& v) {
  if (v.literal == Value::Literal::kInteger) {
    std::string digits = v.literal_text;
    if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
    return SqlType::Decimal(static_cast<int>(StripZeros(digits).size()), 0);
  }
  if (v.type.is_text()) return SqlType::Decimal(18, 0);
  return AsDecimal(v.type);
}

inline size_t CountChars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

inline std::string Int(int v) { return std::to_string(v); }
// The last argument of orvo_to_int: 0 for a value that is not text, 1 for varchar or char text,
// 2 for nvarchar or nchar (error messages name the type).
inline std::string TextKind(const SqlType& t) {
  if (!t.is_text()) return "0";
  return t.kind == SqlType::Kind::kNVarChar || t.kind == SqlType::Kind::kNChar ? "2" : "1";
}

// Integer types by range: each holds every value of the ones below it.
inline int IntegerRank(const SqlType& t) {
  switch (t.kind) {
    case K::kBit:
      return 0;
    case K::kTinyInt:
      return 1;
    case K::kSmallInt:
      return 2;
    case K::kInt:
      return 3;
    default:
      return 4;
  }
}

}  // namespace typing

// Marks parameter `index` in the SQL while it is built; Finish turns the marks into "?" in text
// order (an expression may appear twice, and its parameter with it).
std::string ParamMarker(size_t index);
// A quoted SQLite identifier.
std::string QuoteName(const std::string& name);

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_TRANSLATOR_INTERNAL_H_
