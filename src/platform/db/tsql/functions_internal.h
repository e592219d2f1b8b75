// platform/db/tsql/functions_internal.h: the pieces that the files of the registered SQL
// functions share (functions.cc, functions_numeric.cc, functions_datetime.cc, collations.cc).
//
// The same files are built into the loadable extension (ORVO_TSQL_EXTENSION), where SQLite is
// reached through the routines that the loading engine passes.
//
// Thread safety: stateless helpers.
#ifndef ORVO_PLATFORM_DB_TSQL_FUNCTIONS_INTERNAL_H_
#define ORVO_PLATFORM_DB_TSQL_FUNCTIONS_INTERNAL_H_

#ifdef ORVO_TSQL_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#include <string>
#include <string_view>

#include "platform/db/tsql/exact.h"

namespace orvo::db::tsql::fn {

using exact::Dec;
using exact::Status;

struct FunctionDef {
  const char* name;
  int args;
  bool deterministic;
  void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

// Registers `count` functions; SQLITE_OK or the first error.
int Register(sqlite3* db, const FunctionDef* defs, size_t count);
int RegisterNumericFunctions(sqlite3* db);   // functions_numeric.cc
int RegisterDatetimeFunctions(sqlite3* db);  // functions_datetime.cc
int RegisterCollations(sqlite3* db);         // collations.cc
// orvo_dec_eval (dec_eval.cc, registered with the numeric functions).
void DecEval(sqlite3_context* ctx, int argc, sqlite3_value** argv);
// Registers orvo_dec_eval on `db`, with the connection's own memory of the numbers it read.
int RegisterDecEval(sqlite3* db);

// True when one of the first `count` arguments is NULL.
bool AnyNull(int argc, sqlite3_value** argv, int count);
std::string_view TextOf(sqlite3_value* v);
// A decimal argument; false (with SQL Server's error set) when it does not read as a number.
bool ReadDec(sqlite3_context* ctx, sqlite3_value* v, Dec* out);
// The same without a call: nothing when read, else the failure's message.
const char* ReadDecOrError(sqlite3_value* v, Dec* out);
void ResultDec(sqlite3_context* ctx, const Dec& d);
void ResultStatus(sqlite3_context* ctx, Status st, const Dec& d);
void ResultText(sqlite3_context* ctx, const std::string& s);
// The first `n` characters of `s` (n < 0: all); *cut tells whether anything was left out.
std::string_view CutChars(std::string_view s, int n, bool* cut);

}  // namespace orvo::db::tsql::fn

#endif  // ORVO_PLATFORM_DB_TSQL_FUNCTIONS_INTERNAL_H_
