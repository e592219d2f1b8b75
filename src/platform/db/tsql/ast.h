// platform/db/tsql/ast.h: the parsed form of the T-SQL statements that the translator accepts.
//
// The parser (parser.h) builds these trees; the translator (translator.h) rewrites them for the
// engine. Every node keeps the position of its first token for error messages.
//
// Thread safety: plain data.
#ifndef ORVO_PLATFORM_DB_TSQL_AST_H_
#define ORVO_PLATFORM_DB_TSQL_AST_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/sql_type.h"
#include "platform/db/tsql/tokenizer.h"

namespace orvo::db::tsql {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind {
    kInteger,  // text: the digits
    kDecimal,  // text: the literal as written ("1.50")
    kFloat,    // text: the literal as written ("1E5")
    kString,   // text: the value; unicode for N'...'
    kNull,
    kColumn,    // qualifier (may be empty) and text: the column name
    kUnary,     // op: "-", "+" or "NOT"; args[0]
    kBinary,    // op: + - * / % = <> != < > <= >= !< !> AND OR; args[0], args[1]
    kIn,        // args[0] IN (args[1..]); negated for NOT IN
    kCase,      // has_operand: args[0] is the simple CASE operand; then WHEN/THEN pairs;
                // has_else: the last arg is the ELSE value
    kFunction,  // text: the function name as written (upper-cased in `op`); args
    kDateDiff,  // op: the datepart keyword upper-cased; args[0], args[1]
    kConvert,   // target: the type; args[0]; style when given
  };
  Kind kind = Kind::kNull;
  Position pos;
  std::string text;
  std::string qualifier;
  std::string op;
  bool unicode = false;
  bool negated = false;
  bool has_operand = false;
  bool has_else = false;
  SqlType target;
  std::optional<int> style;
  std::vector<ExprPtr> args;
  int depth = 1;  // levels of the tree below and including this node
};

struct SelectItem {
  enum class Kind { kExpr, kStar, kQualifiedStar };
  Kind kind = Kind::kExpr;
  Position pos;
  ExprPtr expr;
  std::string alias;      // empty when none was given
  std::string qualifier;  // kQualifiedStar: the table or alias before ".*"
};

struct TableRef {
  Position pos;
  std::string name;   // as written
  std::string alias;  // empty when none
};

struct Join {
  enum class Kind { kInner, kLeft };
  Kind kind = Kind::kInner;
  TableRef table;
  ExprPtr on;
};

struct OrderItem {
  ExprPtr expr;
  bool descending = false;
};

struct SelectStatement {
  std::vector<SelectItem> items;
  std::optional<TableRef> from;
  std::vector<Join> joins;
  ExprPtr where;
  std::vector<OrderItem> order_by;
  std::optional<int64_t> top;  // "TOP n": at most n rows, the first n in ORDER BY's order
};

struct Assignment {
  Position pos;
  std::string column;
  ExprPtr value;
};

struct UpdateStatement {
  TableRef table;
  std::vector<Assignment> sets;
  ExprPtr where;
};

// INSERT INTO table (columns) VALUES (values), ...: every row gives one value per column.
struct InsertStatement {
  TableRef table;
  std::vector<std::string> columns;
  std::vector<Position> column_pos;
  std::vector<std::vector<ExprPtr>> rows;
};

struct Statement {
  enum class Kind { kSelect, kUpdate, kInsert, kSetIsolation };
  Kind kind = Kind::kSelect;
  Position pos;
  SelectStatement select;
  UpdateStatement update;
  InsertStatement insert;
  int32_t isolation = 0;  // kSetIsolation: ADO IsolationLevelEnum value
};

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_AST_H_
