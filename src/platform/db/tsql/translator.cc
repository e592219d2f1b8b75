// Statement translation: FROM scopes, select lists, ORDER BY, UPDATE. See translator.h.
#include "platform/db/tsql/translator.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "platform/db/tsql/errors.h"
#include "platform/db/tsql/translator_internal.h"

namespace orvo::db::tsql {
namespace {

// Read once per execution of a statement that calls GETDATE().
const std::string kClockTable = "WITH orvo_clock(now) AS MATERIALIZED (SELECT orvo_getdate()) ";

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// True when the expression reads a column (ORDER BY refuses constants, as SQL Server does).
bool HasColumn(const Expr& e) {
  if (e.kind == Expr::Kind::kColumn) return true;
  for (const ExprPtr& a : e.args) {
    if (HasColumn(*a)) return true;
  }
  return false;
}

}  // namespace

std::string ParamMarker(size_t index) { return "\x01" + std::to_string(index) + "\x02"; }

std::string QuoteName(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

TranslatedStatement TranslateStatement(const Statement& statement, const SchemaCatalog& catalog,
                                       LiteralSlots* slots, std::vector<int>* parameter_slots) {
  Translator t(catalog, slots);
  TranslatedStatement out = t.Translate(statement);
  if (parameter_slots != nullptr) *parameter_slots = std::move(t.parameter_slots);
  return out;
}

TranslatedStatement Translator::Translate(const Statement& s) {
  switch (s.kind) {
    case Statement::Kind::kSetIsolation: {
      TranslatedStatement out;
      out.kind = TranslatedStatement::Kind::kSetIsolation;
      out.isolation = s.isolation;
      return out;
    }
    case Statement::Kind::kUpdate:
      return TranslateUpdate(s.update);
    case Statement::Kind::kInsert:
      return TranslateInsert(s.insert);
    case Statement::Kind::kSelect:
      break;
  }
  return TranslateSelect(s.select);
}

void Translator::AddSource(const TableRef& ref) {
  if (catalog_.Columns(ref.name).empty()) {
    RaiseServer(kNoSuchTable, 208, "42S02", "Invalid object name '" + ref.name + "'.");
  }
  Source src;
  src.table = ref.name;
  src.alias = ref.alias;
  const std::string& exposed = ref.alias.empty() ? ref.name : ref.alias;
  for (const Source& other : sources_) {
    const std::string& theirs = other.alias.empty() ? other.table : other.alias;
    if (SameName(exposed, theirs)) {
      RaiseServer(
          kErrorsInCommand, 1011, "42000",
          "The correlation name '" + exposed + "' is specified multiple times in a FROM clause.");
    }
  }
  src.sql_name = QuoteName(exposed);
  sources_.push_back(std::move(src));
}

SqlType Translator::ColumnType(const Source& src, const std::string& column, const Position& pos) {
  std::optional<std::string> text = catalog_.ColumnType(src.table, column);
  if (!text) RaiseServer(kErrorsInCommand, 207, "42S22", "Invalid column name '" + column + "'.");
  std::optional<SqlType> t = SqlType::Parse(*text);
  if (!t) RaiseUnsupported(pos, "column type " + *text);
  return *t;
}

Value Translator::Column(const Expr& e) {
  const Source* found = nullptr;
  if (!e.qualifier.empty()) {
    for (const Source& s : sources_) {
      if (SameName(s.alias.empty() ? s.table : s.alias, e.qualifier)) found = &s;
    }
    if (found == nullptr) {
      RaiseServer(
          kErrorsInCommand, 4104, "42000",
          "The multi-part identifier \"" + e.qualifier + "." + e.text + "\" could not be bound.");
    }
  } else {
    for (const Source& s : sources_) {
      if (catalog_.ColumnType(s.table, e.text)) {
        if (found != nullptr) {
          RaiseServer(kErrorsInCommand, 209, "42000", "Ambiguous column name '" + e.text + "'.");
        }
        found = &s;
      }
    }
    if (found == nullptr)
      RaiseServer(kErrorsInCommand, 207, "42S22", "Invalid column name '" + e.text + "'.");
  }
  Value v;
  v.type = ColumnType(*found, e.text, e.pos);
  v.sql = found->sql_name + "." + QuoteName(e.text);
  return v;
}

TranslatedStatement Translator::TranslateSelect(const SelectStatement& s) {
  TranslatedStatement out;
  out.kind = TranslatedStatement::Kind::kQuery;
  // The FROM scope comes first: the select list and the conditions name its tables.
  std::string tail = From(s);
  const std::string items = SelectList(s, out);
  if (s.where) tail += " WHERE " + Predicate(*s.where).sql;
  if (!s.order_by.empty()) tail += " ORDER BY " + OrderBy(s);
  // The number stays in the text (it is no parameter), so a cached translation is only ever
  // served for the same TOP.
  if (s.top) tail += " LIMIT " + std::to_string(*s.top);
  std::vector<int> places;
  std::vector<DecColumn> columns;
  const std::string computed_items = ComputedItems(&places, &columns);
  std::vector<size_t> plain;
  out.sql = Finish("SELECT " + items + tail, out, &plain);
  if (!computed_items.empty()) {
    // The same parameters in the same order, or the plain form alone.
    std::vector<size_t> computed;
    std::string sql = Placeholders("SELECT " + computed_items + tail, &computed);
    if (plain == computed) {
      if (uses_getdate_) sql = kClockTable + sql;
      out.computed = MakeDecColumns(std::move(sql), out.columns.size(), std::move(places), columns);
    }
  }
  return out;
}

std::string Translator::ComputedItems(std::vector<int>* places,
                                      std::vector<DecColumn>* columns) const {
  auto computed = [](const Output& o) {
    const DecTree& t = o.value.dec;
    return t && !o.value.predicate && !o.ordered && t->kind != DecNode::Kind::kArg &&
           t->kind != DecNode::Kind::kConst;
  };
  if (std::none_of(outputs_.begin(), outputs_.end(), computed)) return "";
  std::string items;
  std::vector<std::string> extra;  // the SQL of each column after the list
  auto column_of = [&](const std::string& sql) {
    for (size_t i = 0; i < outputs_.size(); ++i) {
      if (!computed(outputs_[i]) && outputs_[i].value.sql == sql) return static_cast<int>(i);
    }
    auto it = std::find(extra.begin(), extra.end(), sql);
    if (it == extra.end()) it = extra.insert(extra.end(), sql);
    return static_cast<int>(outputs_.size() + static_cast<size_t>(it - extra.begin()));
  };
  for (const Output& o : outputs_) {
    items += items.empty() ? "" : ", ";
    if (!computed(o)) {
      places->push_back(-1);
      items += o.value.sql + " AS " + QuoteName(o.name);
      continue;
    }
    places->push_back(static_cast<int>(columns->size()));
    items += "NULL AS " + QuoteName(o.name);
    DecColumn c;
    std::vector<std::string> args;
    DecProgramParts(o.value.dec, &c.program, &args);
    for (const std::string& a : args) c.arguments.push_back(column_of(a));
    columns->push_back(std::move(c));
  }
  for (size_t i = 0; i < extra.size(); ++i) {
    items += ", " + extra[i] + " AS " + QuoteName("orvo_arg" + std::to_string(i + 1));
  }
  return items;
}

std::string Translator::From(const SelectStatement& s) {
  if (!s.from) return "";
  AddSource(*s.from);
  std::string from = " FROM " + QuoteName(s.from->name) +
                     (s.from->alias.empty() ? "" : " AS " + QuoteName(s.from->alias));
  for (const Join& j : s.joins) {
    AddSource(j.table);
    from += j.kind == Join::Kind::kLeft ? " LEFT JOIN " : " JOIN ";
    from +=
        QuoteName(j.table.name) + (j.table.alias.empty() ? "" : " AS " + QuoteName(j.table.alias));
    from += " ON " + Predicate(*j.on).sql;
  }
  return from;
}

std::string Translator::SelectList(const SelectStatement& s, TranslatedStatement& out) {
  std::string items;
  auto add_output = [&](const std::string& name, Value v) {
    const std::string sql_alias =
        name.empty() ? "orvo_c" + std::to_string(outputs_.size() + 1) : name;
    items += (items.empty() ? "" : ", ") + v.sql + " AS " + QuoteName(sql_alias);
    out.columns.push_back(DescribeColumn(name, v.type));
    outputs_.push_back({sql_alias, std::move(v)});
  };
  auto expand = [&](const Source& src, const Position& pos) {
    for (const std::string& col : catalog_.Columns(src.table)) {
      Value v;
      v.type = ColumnType(src, col, pos);
      v.sql = src.sql_name + "." + QuoteName(col);
      add_output(col, std::move(v));
    }
  };
  for (const SelectItem& item : s.items) {
    switch (item.kind) {
      case SelectItem::Kind::kStar:
        if (sources_.empty())
          RaiseServer(kErrorsInCommand, 263, "42000", "Must specify table to select from.");
        for (const Source& src : sources_) expand(src, item.pos);
        break;
      case SelectItem::Kind::kQualifiedStar: {
        const Source* found = nullptr;
        for (const Source& src : sources_) {
          if (SameName(src.alias.empty() ? src.table : src.alias, item.qualifier)) found = &src;
        }
        if (found == nullptr) {
          RaiseServer(kErrorsInCommand, 107, "42000",
                      "The column prefix '" + item.qualifier +
                          "' does not match with a table name or alias name used in the query.");
        }
        expand(*found, item.pos);
        break;
      }
      case SelectItem::Kind::kExpr: {
        Value v = NonPredicate(*item.expr);
        std::string name = item.alias;
        if (name.empty() && item.expr->kind == Expr::Kind::kColumn) name = item.expr->text;
        add_output(name, std::move(v));
        break;
      }
    }
  }
  return items;
}

std::string Translator::OrderBy(const SelectStatement& s) {
  std::string order;
  int position = 0;
  for (const OrderItem& o : s.order_by) {
    ++position;
    std::string term;
    const Expr& e = *o.expr;
    Output* alias = nullptr;
    if (e.kind == Expr::Kind::kColumn && e.qualifier.empty()) {
      // An unqualified name in ORDER BY is a select-list column first.
      for (Output& out_col : outputs_) {
        if (SameName(out_col.name, e.text)) {
          alias = &out_col;
          break;
        }
      }
    } else if (e.kind == Expr::Kind::kInteger) {
      PinAt(e.pos);
      const size_t n = e.text.size() < 6 ? std::stoul(e.text) : 0;
      if (n < 1 || n > outputs_.size()) {
        RaiseServer(kErrorsInCommand, 108, "42000",
                    "The ORDER BY position number " + e.text +
                        " is out of range of the number of items in the select list.");
      }
      alias = &outputs_[n - 1];
    }
    if (alias != nullptr) {
      alias->ordered = true;
      term = QuoteName(alias->name) + CollationFor(alias->value.type);
    } else {
      if (!HasColumn(e)) {
        RaiseServer(kErrorsInCommand, 408, "42000",
                    "A constant expression was encountered in the ORDER BY list, position " +
                        std::to_string(position) + ".");
      }
      Value v = NonPredicate(e);
      term = v.sql + CollationFor(v.type);
    }
    order += (order.empty() ? "" : ", ") + term + (o.descending ? " DESC" : "");
  }
  return order;
}

TranslatedStatement Translator::TranslateUpdate(const UpdateStatement& u) {
  TranslatedStatement out;
  out.kind = TranslatedStatement::Kind::kUpdate;
  AddSource(TableRef{u.table.pos, u.table.name, ""});
  const Source& target = sources_.front();
  std::string sets;
  std::vector<std::string> seen;
  for (const Assignment& a : u.sets) {
    for (const std::string& s : seen) {
      if (SameName(s, a.column)) {
        RaiseServer(
            kErrorsInCommand, 264, "42000",
            "The column name '" + a.column +
                "' is specified more than once in the SET clause or column list of an INSERT.");
      }
    }
    seen.push_back(a.column);
    const SqlType type = ColumnType(target, a.column, a.pos);
    Value v = NonPredicate(*a.value);
    // The assigned value takes the column's type as SQL Server converts it on assignment.
    sets +=
        (sets.empty() ? "" : ", ") + QuoteName(a.column) + " = " + ConvertTo(v, type, true, a.pos);
  }
  std::string sql = "UPDATE " + QuoteName(u.table.name) + " SET " + sets;
  if (u.where) sql += " WHERE " + Predicate(*u.where).sql;
  out.sql = Finish(std::move(sql), out);
  return out;
}

TranslatedStatement Translator::TranslateInsert(const InsertStatement& s) {
  TranslatedStatement out;
  out.kind = TranslatedStatement::Kind::kUpdate;
  AddSource(TableRef{s.table.pos, s.table.name, ""});
  std::vector<SqlType> types;
  std::string columns;
  for (size_t i = 0; i < s.columns.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (SameName(s.columns[j], s.columns[i])) {
        RaiseServer(kErrorsInCommand, 264, "42000",
                    "The column name '" + s.columns[i] +
                        "' is specified more than once in the SET clause or column list of an "
                        "INSERT.");
      }
    }
    types.push_back(ColumnType(sources_.front(), s.columns[i], s.column_pos[i]));
    columns += (i ? ", " : "") + QuoteName(s.columns[i]);
  }
  // The values are constants and expressions of constants: no column of the target is in scope.
  sources_.clear();
  std::string rows;
  for (const std::vector<ExprPtr>& row : s.rows) {
    if (row.size() != types.size()) {
      RaiseServer(kErrorsInCommand, row.size() < types.size() ? 109 : 110, "42000",
                  row.size() < types.size()
                      ? "There are more columns in the INSERT statement than values specified in "
                        "the VALUES clause. The number of values in the VALUES clause must match "
                        "the number of columns specified in the INSERT statement."
                      : "There are fewer columns in the INSERT statement than values specified "
                        "in the VALUES clause. The number of values in the VALUES clause must "
                        "match the number of columns specified in the INSERT statement.");
    }
    std::string values;
    for (size_t i = 0; i < row.size(); ++i) {
      Value v = NonPredicate(*row[i]);
      // Each value takes the column's type as SQL Server converts it on assignment.
      values += (i ? ", " : "") + ConvertTo(v, types[i], true, row[i]->pos);
    }
    rows += (rows.empty() ? "(" : ", (") + values + ")";
  }
  std::string sql = "INSERT INTO " + QuoteName(s.table.name) + " (" + columns + ") VALUES " + rows;
  out.sql = Finish(std::move(sql), out);
  return out;
}

std::string Translator::Finish(std::string sql, TranslatedStatement& out,
                               std::vector<size_t>* order_out) {
  std::vector<size_t> order;
  std::string text = Placeholders(sql, &order);
  for (size_t index : order) {
    out.parameters.push_back(params_[index]);
    parameter_slots.push_back(param_slots_[index]);
  }
  if (order_out != nullptr) *order_out = std::move(order);
  // One clock reading per execution, shared by every GETDATE() of the statement.
  return uses_getdate_ ? kClockTable + text : text;
}

std::string Translator::Placeholders(const std::string& sql, std::vector<size_t>* order) const {
  std::string text;
  text.reserve(sql.size() + 64);
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '\x01') {
      text += sql[i];
      continue;
    }
    size_t end = sql.find('\x02', i);
    order->push_back(std::stoul(sql.substr(i + 1, end - i - 1)));
    text += '?';
    i = end;
  }
  return text;
}

}  // namespace orvo::db::tsql
