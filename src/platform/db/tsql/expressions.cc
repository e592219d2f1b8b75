// Expression translation: literals, operators, comparisons, IN and CASE, with SQL Server's type
// of every expression and SQLite text that computes SQL Server's answer. See translator.h.
#include <algorithm>
#include <string>

#include "platform/db/tsql/datetime_ops.h"
#include "platform/db/tsql/errors.h"
#include "platform/db/tsql/exact.h"
#include "platform/db/tsql/translator_internal.h"
#include "platform/db/tsql/type_rules.h"

namespace orvo::db::tsql {
using namespace typing;  // NOLINT: the helpers of this translator

std::string Translator::Param(Variant v, int slot) {
  params_.push_back(std::move(v));
  param_slots_.push_back(slot);
  return ParamMarker(params_.size() - 1);
}

void Translator::Pin(const Value& v) {
  if (slots_ != nullptr && v.slot >= 0) slots_->pinned.insert(v.slot);
}

void Translator::PinAt(const Position& pos) {
  if (slots_ == nullptr) return;
  auto it = slots_->by_offset.find(pos.offset);
  if (it != slots_->by_offset.end()) slots_->pinned.insert(it->second);
}

SqlType Translator::DecOperand(const Value& v) {
  Pin(v);
  return DecimalOperand(v);
}

std::string Translator::CollationFor(const SqlType& type) {
  if (type.is_text()) return " COLLATE ORVO_CI";
  if (IsDecimalLike(type)) return " COLLATE ORVO_DECIMAL";
  return "";
}

DecTree Translator::AsDecTree(const Value& v) {
  if (v.dec) return v.dec;
  if (v.null_literal || v.predicate) return nullptr;
  auto node = std::make_shared<DecNode>();
  if (v.literal == Value::Literal::kInteger || v.literal == Value::Literal::kDecimal) {
    Pin(v);
    node->kind = DecNode::Kind::kConst;
    node->text = v.literal_text;
    return node;
  }
  // A column: "alias"."name", read from the row as it is stored.
  const bool column = !v.sql.empty() && v.sql[0] == '"' && v.literal == Value::Literal::kNone &&
                      v.sql.find_first_of("( \x01") == std::string::npos;
  if (!column) return nullptr;
  node->kind = DecNode::Kind::kArg;
  node->text = v.sql;
  return node;
}

Value Translator::DecValue(DecTree tree, const SqlType& type, bool predicate) {
  Value v;
  v.type = type;
  v.predicate = predicate;
  v.sql = DecProgramSql(tree);
  if (predicate) v.sql = "(" + v.sql + ")";
  v.dec = std::move(tree);
  return v;
}

Value Translator::Expression(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::kInteger:
    case Expr::Kind::kDecimal:
    case Expr::Kind::kFloat:
    case Expr::Kind::kString:
    case Expr::Kind::kNull:
      return Literal(e);
    case Expr::Kind::kColumn:
      return Column(e);
    case Expr::Kind::kUnary:
      return Unary(e);
    case Expr::Kind::kBinary:
      return Binary(e);
    case Expr::Kind::kIn:
      return In(e);
    case Expr::Kind::kCase:
      return Case(e);
    case Expr::Kind::kFunction:
      return Function(e);
    case Expr::Kind::kDateDiff:
      return DateDiff(e);
    case Expr::Kind::kConvert:
      return Convert(e);
  }
  RaiseUnsupported(e.pos, "expression");
}

Value Translator::Predicate(const Expr& e) {
  Value v = Expression(e);
  if (!v.predicate) {
    RaiseAt(
        e.pos,
        "An expression of non-boolean type specified in a context where a condition is expected");
  }
  return v;
}

Value Translator::NonPredicate(const Expr& e) {
  Value v = Expression(e);
  if (v.predicate) RaiseAt(e.pos, "A condition cannot stand where a value is expected");
  return v;
}

Value Translator::Literal(const Expr& e) {
  Value v;
  switch (e.kind) {
    case Expr::Kind::kInteger: {
      const std::string digits = StripZeros(e.text);
      if (digits.size() < 10 || (digits.size() == 10 && digits <= "2147483647")) {
        v.type = SqlType::Int();
        v.literal = Value::Literal::kInteger;
        v.literal_text = digits;
        v.sql = digits;
        if (slots_ != nullptr) {
          auto it = slots_->by_offset.find(e.pos.offset);
          if (it != slots_->by_offset.end()) {
            v.slot = it->second;
            slots_->free.insert(v.slot);
            v.sql = Param(Variant(static_cast<int64_t>(std::stoll(digits))), v.slot);
          }
        }
        return v;
      }
      if (digits.size() > 38) {
        RaiseServer(kErrorsInCommand, 1007, "42000",
                    "The number '" + e.text +
                        "' is out of the range for numeric representation (maximum precision 38).");
      }
      // Beyond int, SQL Server types an integer literal as decimal(digits, 0).
      v.type = SqlType::Decimal(static_cast<int>(digits.size()), 0);
      v.sql = Param(Variant(digits));
      v.literal = Value::Literal::kDecimal;
      v.literal_text = digits;
      return v;
    }
    case Expr::Kind::kDecimal: {
      const size_t point = e.text.find('.');
      const std::string whole = StripZeros(e.text.substr(0, point));
      const std::string frac = e.text.substr(point + 1);
      const int scale = static_cast<int>(frac.size());
      const int int_digits = whole == "0" ? 0 : static_cast<int>(whole.size());
      const int precision = std::max({int_digits + scale, scale, 1});
      if (precision > 38) {
        RaiseServer(kErrorsInCommand, 1007, "42000",
                    "The number '" + e.text +
                        "' is out of the range for numeric representation (maximum precision 38).");
      }
      v.type = SqlType::Decimal(precision, scale);
      v.literal = Value::Literal::kDecimal;
      v.literal_text = whole + (scale > 0 ? "." + frac : "");
      v.sql = Param(Variant(v.literal_text));
      return v;
    }
    case Expr::Kind::kFloat:
      v.type = {K::kFloat, 53, 0, 0};
      v.sql = "(" + e.text + ")";
      return v;
    case Expr::Kind::kString: {
      const int length =
          static_cast<int>(std::max<size_t>(1, e.unicode ? CountChars(e.text) : e.text.size()));
      v.type = {e.unicode ? K::kNVarChar : K::kVarChar, 0, 0, length};
      v.sql = Param(Variant(e.text));
      v.literal = Value::Literal::kString;
      v.literal_text = e.text;
      return v;
    }
    default:
      v.type = SqlType::Int();
      v.sql = "NULL";
      v.null_literal = true;
      return v;
  }
}

Value Translator::Unary(const Expr& e) {
  if (e.op == "NOT") {
    Value a = Predicate(*e.args[0]);
    Value v;
    v.predicate = true;
    v.sql = "(NOT " + a.sql + ")";
    return v;
  }
  Value a = NonPredicate(*e.args[0]);
  if (!IsNumeric(a.type) || a.null_literal) {
    if (a.null_literal) return a;
    RaiseUnsupported(e.pos, "unary " + e.op + " on " + a.type.ToString());
  }
  if (e.op == "+") return a;
  if (a.literal == Value::Literal::kInteger || a.literal == Value::Literal::kDecimal) {
    // Fold the sign into the literal, keeping its type.
    Pin(a);
    Value v = a;
    v.slot = -1;
    v.literal_text = a.literal_text[0] == '-' ? a.literal_text.substr(1) : "-" + a.literal_text;
    v.sql = a.literal == Value::Literal::kInteger ? "(" + v.literal_text + ")"
                                                  : Param(Variant(v.literal_text));
    return v;
  }
  Value v;
  if (IsFloat(a.type)) {
    v.type = a.type;
    v.sql = "(-" + a.sql + ")";
  } else if (IsDecimalLike(a.type)) {
    if (DecTree t = AsDecTree(a)) {
      auto node = std::make_shared<DecNode>();
      node->kind = DecNode::Kind::kNeg;
      node->kids = {t};
      return DecValue(std::move(node), a.type);
    }
    v.type = a.type;
    v.sql = "orvo_dec_neg(" + a.sql + ")";
  } else {
    v.type = IntegerArithmetic(a.type, a.type);
    v.sql = "orvo_int_sub(0, " + a.sql + ", " + Int(IntegerBits(v.type)) + ")";
  }
  return v;
}

Value Translator::Binary(const Expr& e) {
  if (e.op == "AND" || e.op == "OR") {
    Value a = Predicate(*e.args[0]);
    Value b = Predicate(*e.args[1]);
    if (e.op == "OR" && a.day_range && b.day_range &&
        a.day_range->column_sql == b.day_range->column_sql) {
      // Two day windows of one column that meet or overlap: one range ("> 0 OR = 0" is every
      // day up to the literal's), which an index on the column serves.
      const DayRange& x = *a.day_range;
      const DayRange& y = *b.day_range;
      auto before = [](const std::optional<int64_t>& to, const std::optional<int64_t>& from) {
        return to && from && *to < *from;  // a gap between the two
      };
      if (!before(x.to, y.from) && !before(y.to, x.from)) {
        DayRange r{x.column_sql, std::nullopt, std::nullopt};
        if (x.from && y.from) r.from = std::min(*x.from, *y.from);
        if (x.to && y.to) r.to = std::max(*x.to, *y.to);
        if (r.from || r.to) return RangeCondition(std::move(r));
      }
    }
    Value v;
    v.predicate = true;
    v.sql = "(" + a.sql + " " + e.op + " " + b.sql + ")";
    return v;
  }
  Value a = NonPredicate(*e.args[0]);
  Value b = NonPredicate(*e.args[1]);
  static constexpr std::string_view kCompare[] = {"=",  "<>", "!=", "<", ">",
                                                  "<=", ">=", "!<", "!>"};
  for (std::string_view op : kCompare) {
    if (e.op == op) return Compare(e.pos, e.op, std::move(a), std::move(b));
  }
  return Arithmetic(e, std::move(a), std::move(b));
}

Value Translator::Arithmetic(const Expr& e, Value a, Value b) {
  const char op = e.op[0];
  Value v;
  if (a.null_literal || b.null_literal) {
    // NULL in arithmetic is NULL, of the other operand's type.
    v.type = a.null_literal ? b.type : a.type;
    v.sql = "NULL";
    v.null_literal = true;
    return v;
  }
  if (op == '+' && a.type.is_text() && b.type.is_text() && !a.null_literal && !b.null_literal) {
    const bool unicode = IsUnicode(a.type) || IsUnicode(b.type);
    int length = -1;
    if (a.type.length >= 0 && b.type.length >= 0) {
      length = std::min(a.type.length + b.type.length, unicode ? 4000 : 8000);
    }
    v.type = {unicode ? K::kNVarChar : K::kVarChar, 0, 0, length};
    v.sql = "(" + a.sql + " || " + b.sql + ")";
    return v;
  }
  if (IsDateFamily(a.type) || IsDateFamily(b.type)) RaiseUnsupported(e.pos, "datetime arithmetic");
  SqlType target = Higher(a.type, b.type);
  if (target.is_text()) target = SqlType::Int();  // text meets text only in concatenation
  // Text next to a number converts to the number's type.
  if (a.type.is_text() && !a.null_literal) {
    a.sql = ConvertTo(a, IsDecimalLike(target) ? DecOperand(b) : target, false, e.pos);
    a.type = IsDecimalLike(target) ? DecOperand(b) : target;
    a.literal = Value::Literal::kNone;
  }
  if (b.type.is_text() && !b.null_literal) {
    b.sql = ConvertTo(b, IsDecimalLike(target) ? DecOperand(a) : target, false, e.pos);
    b.type = IsDecimalLike(target) ? DecOperand(a) : target;
    b.literal = Value::Literal::kNone;
  }
  if (IsFloat(target)) {
    if (op == '%') {
      RaiseServer(kErrorsInCommand, 402, "42000",
                  "The data types float and float are incompatible in the modulo operator.");
    }
    auto as_float = [](const Value& x) {
      return IsFloat(x.type) || x.type.is_integer() ? x.sql : "orvo_to_float(" + x.sql + ")";
    };
    v.type = {K::kFloat, 53, 0, 0};
    v.sql = op == '/' ? "orvo_float_div(" + as_float(a) + ", " + as_float(b) + ")"
                      : "(" + as_float(a) + " " + op + " " + as_float(b) + ")";
    return v;
  }
  if (IsDecimalLike(target)) {
    v.type = DecimalArithmetic(op, DecOperand(a), DecOperand(b));
    if (op == '%') {
      v.sql = "orvo_dec_mod(" + a.sql + ", " + b.sql + ", " + Int(v.type.precision) + ", " +
              Int(v.type.scale) + ")";
      return v;
    }
    DecTree ta = AsDecTree(a), tb = AsDecTree(b);
    if (ta && tb) {
      auto node = std::make_shared<DecNode>();
      node->kind = DecNode::Kind::kBinary;
      node->op = op;
      node->precision = v.type.precision;
      node->scale = v.type.scale;
      node->kids = {std::move(ta), std::move(tb)};
      return DecValue(std::move(node), v.type);
    }
    const char* fn = op == '+'   ? "orvo_dec_add("
                     : op == '-' ? "orvo_dec_sub("
                     : op == '*' ? "orvo_dec_mul("
                                 : "orvo_dec_div(";
    v.sql =
        fn + a.sql + ", " + b.sql + ", " + Int(v.type.precision) + ", " + Int(v.type.scale) + ")";
    return v;
  }
  v.type = IntegerArithmetic(a.type, b.type);
  const char* fn = op == '+'   ? "orvo_int_add("
                   : op == '-' ? "orvo_int_sub("
                   : op == '*' ? "orvo_int_mul("
                   : op == '/' ? "orvo_int_div("
                               : "orvo_int_mod(";
  v.sql = fn + a.sql + ", " + b.sql + ", " + Int(IntegerBits(v.type)) + ")";
  return v;
}

Value Translator::Compare(const Position& pos, const std::string& raw_op, Value a, Value b) {
  const std::string op = raw_op == "!="   ? "<>"
                         : raw_op == "!<" ? ">="
                         : raw_op == "!>" ? "<="
                                          : raw_op;
  Value v;
  v.predicate = true;
  if (a.null_literal || b.null_literal) {
    // ANSI_NULLS: a comparison with NULL is unknown.
    v.sql = "(NULL)";
    return v;
  }
  if (std::optional<Value> range = DayWindow(op, a, b)) return std::move(*range);
  const SqlType& target = Higher(a.type, b.type);
  if (IsDateFamily(target)) {
    v.sql =
        "(" + ToDatetimeSql(a, false, pos) + " " + op + " " + ToDatetimeSql(b, false, pos) + ")";
  } else if (IsFloat(target)) {
    auto as_float = [](const Value& x) {
      return IsFloat(x.type) || x.type.is_integer() ? x.sql : "orvo_to_float(" + x.sql + ")";
    };
    v.sql = "(" + as_float(a) + " " + op + " " + as_float(b) + ")";
  } else if (IsDecimalLike(target)) {
    DecTree ta = AsDecTree(a), tb = AsDecTree(b);
    if (ta && tb) {
      auto node = std::make_shared<DecNode>();
      node->kind = DecNode::Kind::kCompare;
      node->op = op == "="    ? '='
                 : op == "<>" ? '#'
                 : op == "<"  ? '<'
                 : op == ">"  ? '>'
                 : op == "<=" ? 'l'
                              : 'g';
      node->kids = {std::move(ta), std::move(tb)};
      return DecValue(std::move(node), SqlType::Int(), true);
    }
    v.sql = "(orvo_dec_cmp(" + a.sql + ", " + b.sql + ") " + op + " 0)";
  } else if (target.is_integer()) {
    auto as_int = [&](const Value& x) {
      return x.type.is_text() ? "orvo_to_int(" + x.sql + ", " + Int(IntegerBits(target)) + ", " +
                                    TextKind(x.type) + ")"
                              : x.sql;
    };
    v.sql = "(" + as_int(a) + " " + op + " " + as_int(b) + ")";
  } else if (a.type.is_text() && b.type.is_text()) {
    v.sql = "(" + a.sql + " COLLATE ORVO_CI " + op + " " + b.sql + ")";
  } else {
    RaiseUnsupported(pos, "comparison of " + a.type.ToString() + " with " + b.type.ToString());
  }
  return v;
}

Value Translator::In(const Expr& e) {
  Value left = NonPredicate(*e.args[0]);
  std::vector<Value> items;
  bool all_int = left.type.is_integer() && !left.null_literal;
  for (size_t i = 1; i < e.args.size(); ++i) {
    items.push_back(NonPredicate(*e.args[i]));
    all_int = all_int && items.back().type.is_integer() && !items.back().null_literal;
  }
  Value v;
  v.predicate = true;
  std::string body;
  if (all_int) {
    for (const Value& item : items) body += (body.empty() ? "" : ", ") + item.sql;
    v.sql = "(" + left.sql + (e.negated ? " NOT IN (" : " IN (") + body + "))";
    return v;
  }
  // x IN (a, b) is x = a OR x = b, with the comparison rules of "=".
  for (Value& item : items) {
    body += (body.empty() ? "" : " OR ") + Compare(e.pos, "=", left, std::move(item)).sql;
  }
  v.sql = e.negated ? "(NOT (" + body + "))" : "(" + body + ")";
  return v;
}

Value Translator::Case(const Expr& e) {
  size_t i = 0;
  Value operand;
  if (e.has_operand) operand = NonPredicate(*e.args[i++]);
  const size_t end = e.args.size() - (e.has_else ? 1 : 0);
  std::vector<Value> conditions;
  std::vector<Value> results;
  for (; i + 1 < end; i += 2) {
    if (e.has_operand) {
      conditions.push_back(Compare(e.args[i]->pos, "=", operand, NonPredicate(*e.args[i])));
    } else {
      conditions.push_back(Predicate(*e.args[i]));
    }
    results.push_back(NonPredicate(*e.args[i + 1]));
  }
  if (e.has_else) results.push_back(NonPredicate(*e.args.back()));

  // The result type: the branch of highest precedence; decimals widen to hold every branch.
  const Value* top = nullptr;
  for (const Value& r : results) {
    if (!r.null_literal && (top == nullptr || Precedence(r.type) > Precedence(top->type))) top = &r;
  }
  SqlType type = top ? top->type : SqlType::Int();
  if (IsDecimalLike(type)) {
    bool first = true;
    for (const Value& r : results) {
      if (r.null_literal || !r.type.is_exact_numeric()) continue;
      type = first ? DecOperand(r) : DecimalUnion(type, DecOperand(r));
      first = false;
    }
  } else if (type.is_text()) {
    for (const Value& r : results) {
      if (r.null_literal || !r.type.is_text()) continue;
      if (r.type.length < 0 || type.length < 0) {
        type.length = -1;
      } else {
        type.length = std::max(type.length, r.type.length);
      }
      if (IsUnicode(r.type)) type.kind = K::kNVarChar;
    }
    if (type.kind != K::kNVarChar) type.kind = K::kVarChar;
  } else if (type.is_integer() && type.kind != K::kBigInt) {
    for (const Value& r : results) {
      if (!r.null_literal && Precedence(r.type) > Precedence(type)) type = r.type;
    }
  }

  if (IsDecimalLike(type)) {
    // Decimal comparisons choosing decimal results: one tree, CASE included.
    auto node = std::make_shared<DecNode>();
    node->kind = DecNode::Kind::kCase;
    node->has_else = e.has_else;
    bool whole = true;
    for (size_t k = 0; k < results.size() && whole; ++k) {
      if (k < conditions.size()) {
        whole = conditions[k].dec && conditions[k].dec->kind == DecNode::Kind::kCompare;
        if (whole) node->kids.push_back(conditions[k].dec);
      }
      DecTree r = whole ? ConvertTree(results[k], type) : nullptr;
      whole = whole && r;
      if (whole) node->kids.push_back(std::move(r));
    }
    if (whole) return DecValue(std::move(node), type);
  }
  Value v;
  v.type = type;
  std::string sql = "(CASE";
  for (size_t k = 0; k < conditions.size(); ++k) {
    sql += " WHEN " + conditions[k].sql + " THEN " + ConvertTo(results[k], type, false, e.pos);
  }
  if (e.has_else) sql += " ELSE " + ConvertTo(results.back(), type, false, e.pos);
  v.sql = sql + " END)";
  return v;
}

}  // namespace orvo::db::tsql
