// Conversions (implicit, on assignment, and CONVERT) and the built-in functions GETDATE,
// CEILING, ROUND and DATEDIFF. See translator.h.
#include <cstdio>
#include <string>

#include "platform/db/tsql/datetime_ops.h"
#include "platform/db/tsql/errors.h"
#include "platform/db/tsql/exact.h"
#include "platform/db/tsql/translator_internal.h"
#include "platform/db/tsql/type_rules.h"

namespace orvo::db::tsql {

using namespace typing;  // NOLINT: the helpers of this translator

std::string Translator::ToDatetimeSql(const Value& v, bool wide_range, const Position& pos) {
  if (v.null_literal) return "NULL";
  if (IsDateFamily(v.type)) return v.sql;
  if (v.type.is_text()) return "orvo_to_datetime(" + v.sql + ", " + (wide_range ? "1" : "0") + ")";
  if (IsDecimalLike(v.type)) return "orvo_to_datetime(orvo_to_float(" + v.sql + "), 0)";
  if (IsNumeric(v.type)) return "orvo_to_datetime(" + v.sql + ", 0)";
  RaiseUnsupported(pos, "conversion of " + v.type.ToString() + " to datetime");
}

DecTree Translator::ConvertTree(const Value& v, const SqlType& raw) {
  // The same choices as ConvertTo's for a decimal type, as a tree.
  if (v.null_literal || !IsDecimalLike(raw)) return nullptr;
  const SqlType type = raw.kind == K::kMoney ? SqlType::Decimal(19, 4) : raw;
  if (v.type.kind == K::kDecimal && v.type.scale == type.scale &&
      v.type.precision <= type.precision) {
    return AsDecTree(v);
  }
  if (v.literal == Value::Literal::kInteger || v.literal == Value::Literal::kDecimal) {
    Pin(v);
    if (auto d = exact::Parse(v.literal_text)) {
      exact::Dec r = exact::Rescale(*d, type.scale);
      if (exact::Fits(r, type.precision)) {
        auto node = std::make_shared<DecNode>();
        node->kind = DecNode::Kind::kConst;
        node->text = exact::Format(r);
        return node;
      }
    }
  }
  DecTree operand = AsDecTree(v);
  if (!operand) return nullptr;
  auto node = std::make_shared<DecNode>();
  node->kind = DecNode::Kind::kCast;
  node->precision = type.precision;
  node->scale = type.scale;
  node->kids = {std::move(operand)};
  return node;
}

std::string Translator::ConvertTo(const Value& v, const SqlType& raw, bool strict,
                                  const Position& pos) {
  if (v.null_literal) return "NULL";
  SqlType type = raw.kind == K::kMoney ? SqlType::Decimal(19, 4) : raw;
  if (type.kind == K::kDecimal) {
    if (v.dec) {
      // A tree converts inside its own call.
      if (DecTree t = ConvertTree(v, raw); t && t != v.dec) return DecProgramSql(t);
    }
    if (v.type.kind == K::kDecimal && v.type.scale == type.scale &&
        v.type.precision <= type.precision) {
      return v.sql;
    }
    if (v.literal == Value::Literal::kInteger || v.literal == Value::Literal::kDecimal) {
      Pin(v);
      if (auto d = exact::Parse(v.literal_text)) {
        exact::Dec r = exact::Rescale(*d, type.scale);
        if (exact::Fits(r, type.precision)) return Param(Variant(exact::Format(r)));
      }
    }
    return "orvo_dec_cast(" + v.sql + ", " + Int(type.precision) + ", " + Int(type.scale) + ")";
  }
  if (type.kind == K::kBit) {
    return v.type.kind == K::kBit ? v.sql : "orvo_to_bit(" + v.sql + ")";
  }
  if (type.is_integer()) {
    const int bits = IntegerBits(type);
    if (v.type.is_integer() && IntegerRank(v.type) <= IntegerRank(type)) return v.sql;
    if (v.literal == Value::Literal::kInteger) {
      Pin(v);
      const long long n = std::stoll(v.literal_text);
      const bool fits = bits == 8    ? (n >= 0 && n <= 255)
                        : bits == 16 ? (n >= -32768 && n <= 32767)
                                     : true;
      if (fits) return v.sql;
    }
    return "orvo_to_int(" + v.sql + ", " + Int(bits) + ", " + TextKind(v.type) + ")";
  }
  if (IsFloat(type)) {
    return IsFloat(v.type) ? v.sql : "orvo_to_float(" + v.sql + ")";
  }
  if (IsDateFamily(type)) return ToDatetimeSql(v, false, pos);
  if (type.is_text()) {
    if (v.type.is_text()) {
      if (type.length < 0 || (v.type.length >= 0 && v.type.length <= type.length)) return v.sql;
      return "orvo_to_text(" + v.sql + ", " + Int(type.length) + ", " + (strict ? "1" : "0") + ")";
    }
    if (IsDateFamily(v.type)) return "orvo_style0(" + v.sql + ", " + Int(type.length) + ")";
    if (v.type.is_exact_numeric()) {
      // A number too long for the text: SQL Server gives "*" for an integer and fails for a
      // decimal, in assignments as in CONVERT.
      return "orvo_to_text(" + v.sql + ", " + Int(type.length) + ", " +
             (v.type.is_integer() ? "3" : "2") + ")";
    }
  }
  RaiseUnsupported(pos, "conversion of " + v.type.ToString() + " to " + raw.ToString());
}

Value Translator::Function(const Expr& e) {
  auto arity = [&](size_t lo, size_t hi) {
    if (e.args.size() < lo || e.args.size() > hi) {
      RaiseServer(kErrorsInCommand, 174, "42000",
                  "The " + e.op + " function requires " + std::to_string(lo) +
                      (lo == hi ? "" : " to " + std::to_string(hi)) + " argument(s).");
    }
  };
  Value v;
  if (e.op == "GETDATE") {
    arity(0, 0);
    uses_getdate_ = true;
    v.type = {K::kDateTime, 23, 3, 0};
    v.sql = "(SELECT now FROM orvo_clock)";
    return v;
  }
  if (e.op == "OBJECT_ID") {
    // A number for a table or view of that name (letter case aside), null when there is none;
    // a schema before the name ("dbo.") is the only one the engine has.
    arity(1, 1);
    Value a = NonPredicate(*e.args[0]);
    if (a.null_literal) return a;
    if (!a.type.is_text()) RaiseUnsupported(e.args[0]->pos, "OBJECT_ID of a value not text");
    v.type = SqlType::Int();
    v.sql = "(SELECT m.rowid FROM sqlite_master AS m, (SELECT " + a.sql +
            " AS n) AS q WHERE m.type IN ('table', 'view') AND (m.name = q.n COLLATE NOCASE OR "
            "'dbo.' || m.name = q.n COLLATE NOCASE))";
    return v;
  }
  if (e.op == "CEILING") {
    arity(1, 1);
    Value a = NonPredicate(*e.args[0]);
    if (a.null_literal) return a;
    if (IsDecimalLike(a.type)) {
      const bool money = a.type.kind == K::kMoney;
      const SqlType type = money ? a.type : SqlType::Decimal(a.type.precision, 0);
      if (DecTree t = AsDecTree(a)) {
        auto node = std::make_shared<DecNode>();
        node->kind = DecNode::Kind::kCeiling;
        node->scale = money ? 4 : 0;
        node->kids = {std::move(t)};
        return DecValue(std::move(node), type);
      }
      v.type = type;
      v.sql = std::string("orvo_dec_ceiling(") + a.sql + (money ? ", 4)" : ", 0)");
    } else if (a.type.is_integer() && a.type.kind != K::kBit) {
      v.type = a.type.kind == K::kBigInt ? a.type : SqlType::Int();
      v.sql = a.sql;
    } else {
      v.type = {K::kFloat, 53, 0, 0};
      v.sql = "orvo_float_ceiling(" + a.sql + ")";
    }
    return v;
  }
  if (e.op == "ROUND") {
    arity(2, 3);
    Value a = NonPredicate(*e.args[0]);
    Value digits = NonPredicate(*e.args[1]);
    if (!digits.type.is_integer())
      RaiseUnsupported(e.args[1]->pos, "ROUND length that is not an integer");
    std::string fn = "0";
    std::string fn_text = "0";
    bool fn_literal = true;
    if (e.args.size() == 3) {
      Value f = NonPredicate(*e.args[2]);
      if (!f.type.is_integer())
        RaiseUnsupported(e.args[2]->pos, "ROUND function that is not an integer");
      fn = f.sql;
      fn_literal = f.literal == Value::Literal::kInteger;
      fn_text = f.literal_text;
      if (fn_literal) Pin(f);
    }
    if (a.null_literal) return a;
    if (IsDecimalLike(a.type)) {
      const SqlType d = AsDecimal(a.type);
      v.type = a.type.kind == K::kMoney ? a.type : DecOperand(a);
      DecTree t = AsDecTree(a);
      if (t && digits.literal == Value::Literal::kInteger && fn_literal &&
          digits.literal_text.size() < 10 && fn_text.size() < 19) {
        auto node = std::make_shared<DecNode>();
        Pin(digits);
        node->kind = DecNode::Kind::kRound;
        node->digits = std::stoi(digits.literal_text);
        node->truncate = std::stoll(fn_text) != 0;
        node->precision = d.precision;
        node->scale = d.scale;
        node->kids = {std::move(t)};
        return DecValue(std::move(node), v.type);
      }
      v.sql = "orvo_dec_round(" + a.sql + ", " + digits.sql + ", " + fn + ", " + Int(d.precision) +
              ", " + Int(d.scale) + ")";
    } else if (a.type.is_integer() && a.type.kind != K::kBit) {
      v.type = a.type.kind == K::kBigInt ? a.type : SqlType::Int();
      v.sql = "orvo_int_round(" + a.sql + ", " + digits.sql + ", " + fn + ", " +
              Int(IntegerBits(v.type)) + ")";
    } else {
      v.type = {K::kFloat, 53, 0, 0};
      v.sql = "orvo_float_round(" + a.sql + ", " + digits.sql + ", " + fn + ")";
    }
    return v;
  }
  RaiseUnsupported(e.pos, "function " + e.op);
}

Value Translator::DateDiff(const Expr& e) {
  std::optional<dt::Part> part = dt::PartFromName(e.op);
  if (!part) RaiseUnsupported(e.pos, "DATEDIFF datepart " + e.op);
  Value a = NonPredicate(*e.args[0]);
  Value b = NonPredicate(*e.args[1]);
  Value v;
  v.type = SqlType::Int();
  // Literal arguments are read as datetime2 reads them (years 1 to 9999).
  v.sql = "orvo_datediff(" + Int(static_cast<int>(*part)) + ", " +
          ToDatetimeSql(a, true, e.args[0]->pos) + ", " + ToDatetimeSql(b, true, e.args[1]->pos) +
          ")";
  if (*part == dt::Part::kDay) {
    // Days between a datetime column and a literal date: a comparison with a constant can
    // become a range on the column (DayWindow).
    auto literal_day = [](const Value& x) -> std::optional<int64_t> {
      dt::Stamp s;
      if (x.literal != Value::Literal::kString ||
          dt::Parse(x.literal_text, true, &s) != dt::ParseResult::kOk) {
        return std::nullopt;
      }
      return s.days;
    };
    auto stored_column = [](const Value& x) {
      return x.type.kind == K::kDateTime && x.literal == Value::Literal::kNone && !x.null_literal &&
             !x.day_diff && x.sql.find('(') == std::string::npos;
    };
    if (stored_column(a)) {
      if (auto day = literal_day(b)) v.day_diff = DayDiff{a.sql, *day, true};
    } else if (stored_column(b)) {
      if (auto day = literal_day(a)) v.day_diff = DayDiff{b.sql, *day, false};
    }
  }
  return v;
}

std::optional<Value> Translator::DayWindow(const std::string& op, const Value& a, const Value& b) {
  const bool diff_left = a.day_diff && b.literal == Value::Literal::kInteger;
  const bool diff_right = b.day_diff && a.literal == Value::Literal::kInteger;
  if (!diff_left && !diff_right) return std::nullopt;
  const DayDiff& d = diff_left ? *a.day_diff : *b.day_diff;
  Pin(diff_left ? b : a);
  const long long k = std::stoll(diff_left ? b.literal_text : a.literal_text);
  // Written as "difference op k"; a constant on the left mirrors the operator.
  std::string o = op;
  if (diff_right)
    o = op == "<" ? ">" : op == ">" ? "<" : op == "<=" ? ">=" : op == ">=" ? "<=" : op;
  // With the column first the difference is L - day(column), so day(column) = L - n and a larger
  // difference is an earlier day; with the literal first day(column) = L + n.
  const int64_t at = d.column_first ? d.literal_day - k : d.literal_day + k;
  DayRange r{d.column_sql, std::nullopt, std::nullopt};
  const bool earlier = d.column_first;  // "difference > k" means earlier days
  if (o == "=") {
    r.from = at;
    r.to = at + 1;
  } else if (o == (earlier ? ">" : "<")) {
    r.to = at;
  } else if (o == (earlier ? ">=" : "<=")) {
    r.to = at + 1;
  } else if (o == (earlier ? "<" : ">")) {
    r.from = at + 1;
  } else if (o == (earlier ? "<=" : ">=")) {
    r.from = at;
  } else {
    return std::nullopt;  // "<>": two ranges, left to the function
  }
  if ((r.from &&
       (*r.from < dt::DaysFromCivil(1, 1, 1) || *r.from > dt::DaysFromCivil(9999, 12, 31))) ||
      (r.to && (*r.to < dt::DaysFromCivil(1, 1, 1) || *r.to > dt::DaysFromCivil(9999, 12, 31)))) {
    return std::nullopt;
  }
  return RangeCondition(std::move(r));
}

Value Translator::RangeCondition(DayRange range) {
  // The engine stores a datetime as "YYYY-MM-DD HH:MM:SS.fff" text, which sorts as its time
  // does; a bound is the bare date "YYYY-MM-DD", before every text of its day and after every
  // text of the days before, so the range holds exactly the values whose date DATEDIFF reads.
  // NULL fails both the range and the comparison it stands for.
  auto date = [](int64_t days) {
    int64_t y;
    unsigned m, d;
    dt::CivilFromDays(days, &y, &m, &d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(y), m, d);
    return std::string(buf);
  };
  Value v;
  v.predicate = true;
  std::string sql;
  if (range.from) sql = range.column_sql + " >= " + Param(Variant(date(*range.from)));
  if (range.to) {
    sql +=
        (sql.empty() ? "" : " AND ") + range.column_sql + " < " + Param(Variant(date(*range.to)));
  }
  v.sql = "(" + sql + ")";
  v.day_range = std::move(range);
  return v;
}

Value Translator::Convert(const Expr& e) {
  Value a = NonPredicate(*e.args[0]);
  const SqlType& target = e.target;
  const int style = e.style.value_or(0);
  auto reject_style = [&]() {
    RaiseUnsupported(e.pos, "CONVERT style " + std::to_string(style) + " to " + target.ToString());
  };
  Value v;
  v.type = target;
  if (target.kind == K::kDateTime) {
    if (style != 0 && style != 111) reject_style();
    v.type = {K::kDateTime, 23, 3, 0};
    // The day of a datetime, written as yyyy/mm/dd and read back: one call, without the text.
    v.sql = a.day_text_of.empty() ? ToDatetimeSql(a, false, e.pos)
                                  : "orvo_day_of(" + a.day_text_of + ")";
    return v;
  }
  if (target.kind == K::kVarChar || target.kind == K::kNVarChar) {
    if (IsDateFamily(a.type)) {
      if (style == 111) {
        v.sql = "orvo_style111(" + a.sql + ", " + Int(target.length) + ")";
        if (target.length < 0 || target.length >= 10) v.day_text_of = a.sql;
      } else if (style == 0) {
        v.sql = "orvo_style0(" + a.sql + ", " + Int(target.length) + ")";
      } else {
        reject_style();
      }
      return v;
    }
    if (e.style && !a.type.is_text()) reject_style();
    v.sql = ConvertTo(a, target, false, e.pos);
    return v;
  }
  if (target.is_exact_numeric() || IsFloat(target)) {
    if (e.style) reject_style();
    if (IsDecimalLike(target)) {
      DecTree t = ConvertTree(a, target);
      if (t && t->kind != DecNode::Kind::kArg && t->kind != DecNode::Kind::kConst) {
        return DecValue(std::move(t), target);
      }
    }
    v.sql = ConvertTo(a, target, false, e.pos);
    if (target.kind == K::kMoney) v.type = target;
    return v;
  }
  RaiseUnsupported(e.pos, "CONVERT to " + target.ToString());
}

}  // namespace orvo::db::tsql
