// platform/db/tsql/parser.h: the parser of the T-SQL subset that the library's statements use.
//
// ParseBatch reads a whole command text into statements. Statements may be separated by ";" or
// follow each other directly: a new statement begins where a statement keyword (SELECT, UPDATE,
// SET) stands at the top level after a complete statement. The subset:
//
//   SELECT items [FROM table {[INNER|LEFT [OUTER]] JOIN table ON cond}] [WHERE cond]
//          [ORDER BY expr [ASC|DESC], ...]
//     items: expr | expr [AS] alias | alias = expr | t.* | *
//   UPDATE table SET column = expr, ... [WHERE cond]
//   SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED|READ COMMITTED|REPEATABLE READ|SERIALIZABLE
//   expressions: literals, columns, + - * / %, comparisons, AND, OR, NOT, [NOT] IN (list),
//     searched and simple CASE, parentheses, and function calls (the translator decides which
//     functions it knows), DATEDIFF(datepart, a, b), CONVERT(type, expr [, style])
//
// Anything else raises DatabaseError naming the construct and where it stands (tokenizer.h for
// lexical errors).
//
// Thread safety: pure functions.
#ifndef ORVO_PLATFORM_DB_TSQL_PARSER_H_
#define ORVO_PLATFORM_DB_TSQL_PARSER_H_

#include <string_view>
#include <vector>

#include "platform/db/tsql/ast.h"

namespace orvo::db::tsql {

// The statements of `text`, in order. Raises DatabaseError when any part of the text is not in
// the subset; then no statement is returned.
std::vector<Statement> ParseBatch(std::string_view text);

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_PARSER_H_
