// platform/db/tsql/translator.h: parsed T-SQL statements rewritten for the embedded engine.
//
// TranslateStatement turns one parsed statement into SQLite's SQL, its parameters and its result
// columns. Column types come from the SchemaCatalog; every expression gets SQL Server's type
// (type_rules.h), and the SQL calls the registered functions (functions.h) wherever SQLite's
// own operators would give another answer: exact decimals, integer overflow, division by zero,
// DATEDIFF, CONVERT, GETDATE, case-insensitive text comparison and ordering. Every string
// literal becomes a bound parameter, and so do decimal literals and the constants folded into a
// decimal type; integers stay in the text unless the caller asks for them as parameters
// (LiteralSlots), and the translator's own type arguments always do.
//
// Thread safety: pure functions of their arguments (the catalog is only read).
#ifndef ORVO_PLATFORM_DB_TSQL_TRANSLATOR_H_
#define ORVO_PLATFORM_DB_TSQL_TRANSLATOR_H_

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/db/dialect.h"
#include "platform/db/tsql/ast.h"

namespace orvo::db::tsql {

// The integer literals of a batch that may become bound parameters, so that one translation
// serves every batch that differs from it only in their values. `by_offset` maps a literal's
// byte offset in the batch to its number; the translation adds to `free` each literal it bound
// as a parameter whose value it does not otherwise depend on (a literal whose value chose a type,
// was folded or was read for any other purpose is not free).
struct LiteralSlots {
  std::unordered_map<int32_t, int> by_offset;
  std::set<int> free;
  std::set<int> pinned;
};

// Raises DatabaseError naming the construct and its position when the statement uses something
// the translation does not cover, or names a table or column the catalog does not know. With
// `slots`, the integer literals it names are bound as parameters, and `parameter_slots` receives
// for each parameter the literal it binds (-1 for the translation's own values).
TranslatedStatement TranslateStatement(const Statement& statement, const SchemaCatalog& catalog,
                                       LiteralSlots* slots = nullptr,
                                       std::vector<int>* parameter_slots = nullptr);

}  // namespace orvo::db::tsql

#endif  // ORVO_PLATFORM_DB_TSQL_TRANSLATOR_H_
