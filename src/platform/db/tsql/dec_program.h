// platform/db/tsql/dec_program.h: a decimal expression evaluated in one SQL function call.
//
// The translator turns a tree of decimal operations (arithmetic, CAST, CEILING, ROUND,
// comparisons and CASE over them) into one call orvo_dec_eval('program', a1, a2, ...): each
// distinct column the tree reads is one argument, read once a row, and the operations work on
// 128-bit scaled integers from argument to result, with no text in between (values beyond 128
// bits go through exact.h). The result is the decimal text of the last operation, or 1/0/NULL
// for a comparison. Every operation gives what the function of the same name gives
// (orvo_dec_add and the others), errors and NULLs included, and the operands of each operation
// are read in the order that those functions read them.
//
// The program is prefix notation, tokens separated by one blank:
//   expr := "a" N            argument N (1 is the first after the program)
//         | "k" DECIMAL      a constant
//         | OP P S expr expr OP one of + - * /, result precision P and scale S
//         | "n" expr         negation
//         | "c" P S expr     conversion to decimal(P,S)
//         | "C" S expr       CEILING, at scale S
//         | "R" D T P S expr ROUND to D digits (T 1: cut), of a decimal(P,S)
//         | "q" N (cond expr){N} ("e" expr | "x")   CASE WHEN ... [ELSE ...] END
//   cond := CMP expr expr    CMP one of = # < > l g (=, <>, <, >, <=, >=)
// A whole program is an expr or a cond.
//
// Thread safety: the compiled program is cached on the statement (SQLite's auxiliary data),
// which SQLite keeps per statement; the functions are re-entrant.
#ifndef ORVO_PLATFORM_DB_TSQL_DEC_PROGRAM_H_
#define ORVO_PLATFORM_DB_TSQL_DEC_PROGRAM_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/db/dialect.h"

namespace orvo::db::tsql {

// One node of a decimal expression tree, as the translator builds it.
struct DecNode {
  enum class Kind { kArg, kConst, kBinary, kNeg, kCast, kCeiling, kRound, kCompare, kCase };
  Kind kind = Kind::kArg;
  char op = 0;            // kBinary: + - * /; kCompare: = # < > l g
  int precision = 0;      // kBinary, kCast, kRound
  int scale = 0;          // kBinary, kCast, kCeiling, kRound
  int digits = 0;         // kRound
  bool truncate = false;  // kRound
  bool has_else = false;  // kCase
  std::string text;       // kArg: the SQL of the argument; kConst: the decimal text
  // Operands; kCase: condition, result, condition, result, ..., [else].
  std::vector<std::shared_ptr<const DecNode>> kids;
};
using DecTree = std::shared_ptr<const DecNode>;

// The SQL call that evaluates `tree`: orvo_dec_eval('program', arguments...), every distinct
// argument SQL once.
std::string DecProgramSql(const DecTree& tree);

// The program of `tree` as DecProgramSql writes it into its call, and the SQL of each of its
// arguments in order.
void DecProgramParts(const DecTree& tree, std::string* program, std::vector<std::string>* args);

// A result column computed by the reader: `program` over the statement's result columns
// `arguments` (the first is argument 1).
struct DecColumn {
  std::string program;
  std::vector<int> arguments;
};

// The computed form of a query (dialect.h): `sql`, whose first `visible` columns the caller
// sees, with its column places[i] computed as columns[places[i]] (places[i] -1: the engine's).
// The programs of a row are evaluated together: each argument is read once, and a step that two
// of them share (the same operation on the same operands) is worked out once. Nothing when a
// program does not compile or more than 64 steps are shared.
std::shared_ptr<const ComputedColumns> MakeDecColumns(std::string sql, size_t visible,
                                                      std::vector<int> places,
                                                      const std::vector<DecColumn>& columns);

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_DEC_PROGRAM_H_
