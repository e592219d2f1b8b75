// platform/db/tsql/tsql_dialect.h: the T-SQL dialect of the embedded SQLite engine.
//
// TsqlDialect translates the library's SQL Server statements, unchanged, into SQLite statements
// that give SQL Server's answers (parser.h, translator.h). A translated batch is cached by its
// text with its integer literals taken out: a batch that differs from a cached one only in such
// numbers costs a cache lookup, its numbers bound as the translation's parameters (a number
// whose value the translation depends on, such as one that chooses a type, keeps the value it
// had in the key). A cached translation is served after a check that the catalog still declares
// the same types for what the statement uses, made once for each fingerprint of the catalog
// (every time for a catalog without one). The cache holds a bounded number of texts and forgets
// the oldest first.
//
// What the translated statements compute as SQL Server does: decimals are stored as exact
// decimal text; each decimal expression (its operations, comparisons and CASE) is one call of a
// registered function that reads every column once and computes on 128-bit scaled integers with
// SQL Server's result precision and scale (dec_program.h), and a query gives its decimal
// columns in a computed form as well (dialect.h), in which the reader evaluates a row's columns
// together; a quotient is cut to its scale; integer arithmetic checks for overflow; division by
// zero fails with SQL Server's message; DATEDIFF counts boundaries; text compares and sorts
// without regard to letter case and trailing blanks; GETDATE() is read once per execution of a
// statement (a materialised common table expression), in the host's local time at datetime
// precision. Run-time failures carry SQL Server's own texts; ClassifyTsqlRuntimeError gives
// their SQLSTATE and error number.
//
// The translated SQL calls functions and collations that must be installed on every SQLite
// handle that runs it: RegisterTsqlSqliteFunctions does that (the embedded provider calls it
// from its on-open hook); the loadable extension orvo_tsql_ext does the same for an engine that
// another driver opens.
//
// Thread safety: TranslateBatch may be called from many threads at once (the cache takes a
// shared lock to read and an exclusive one to insert). RegisterTsqlSqliteFunctions is called on
// the handle's own thread.
#ifndef ORVO_PLATFORM_DB_TSQL_TSQL_DIALECT_H_
#define ORVO_PLATFORM_DB_TSQL_TSQL_DIALECT_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/db/dialect.h"
#include "platform/db/provider.h"

namespace orvo::db {

class TsqlDialect : public Dialect {
 public:
  explicit TsqlDialect(size_t cache_capacity = 512);
  ~TsqlDialect() override;

  // Translates every statement of `text`. Raises DatabaseError (SQLSTATE 42000, source "Orvo
  // T-SQL Translator", the construct and its line and column) when any statement is outside
  // the subset, and SQL Server's own texts for unknown tables and columns; nothing is returned
  // then, so that no statement of the batch runs.
  std::vector<TranslatedStatement> TranslateBatch(std::string_view text,
                                                  const SchemaCatalog& catalog) override;
  // SQL Server's SQLSTATE and error number for the run-time texts of the dialect's functions
  // (ClassifyTsqlRuntimeError).
  std::optional<ErrorRecord> ClassifyRuntimeError(std::string_view message) const override;

  // Translate without the cache (for measurements).
  std::vector<TranslatedStatement> TranslateUncached(std::string_view text,
                                                     const SchemaCatalog& catalog) const;

  struct Stats {
    size_t hits = 0;
    size_t misses = 0;
    size_t entries = 0;
  };
  Stats stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::shared_ptr<Dialect> MakeTsqlDialect();

// Installs the translated statements' functions and collations on a sqlite3* handle. Raises
// DatabaseError when SQLite refuses them.
void RegisterTsqlSqliteFunctions(void* sqlite3_handle);

// The error record that SQL Server reports for a message that one of those functions raised
// ("Divide by zero error encountered." is SQLSTATE 22012, native error 8134), or nothing when
// the message is SQLite's own. A provider uses it to report run-time failures as SQL Server
// does.
std::optional<ErrorRecord> ClassifyTsqlRuntimeError(std::string_view message);

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_TSQL_TSQL_DIALECT_H_
