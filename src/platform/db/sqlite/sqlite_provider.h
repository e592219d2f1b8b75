// platform/db/sqlite/sqlite_provider.h: the embedded SQLite provider.
//
// Connection string: "Provider=SQLite;Data Source=PATH" ("Database" and "Filename" are
// synonyms of "Data Source"). Further keywords:
//   Mode=Read (or "Read Only=True"): the file is opened read-only.
// The file must exist and be a database (an empty file is an empty database): a missing file
// or one that is not a database is an error that names it, and the file is left as it was.
// "Data Source=:memory:" opens a private in-memory database (for tests).
//
// A read-only session never writes the file, never changes its journal mode and leaves no
// side files behind; a file that this process cannot write (or whose folder it cannot write)
// is always opened read-only. Read-write sessions open the file in WAL mode with a busy
// handler, so that readers never block the writer: the connection timeout bounds the wait while
// opening, the command timeout every later wait (0 waits without limit). Every command text goes
// through a Dialect first; the default one runs the text as plain SQLite. The whole batch is
// translated and prepared before any statement runs, so a batch that does not compile changes
// nothing.
//
// Transactions: BeginTransaction only marks the session; the BEGIN is sent with the first
// batch that runs, as "BEGIN IMMEDIATE" when that batch writes (the write lock is taken at
// once, waiting in the busy handler for another writer, so a transaction that starts by
// writing never fails half-way with SQLITE_BUSY) and as a deferred "BEGIN" when it only reads
// (readers do not hold up writers). A transaction that reads first and writes later may still
// fail its first write with SQLITE_BUSY when another writer committed in between.
//
// Errors carry SQLite's extended result code as NativeError, an SQLSTATE (42000 syntax,
// 42S02 missing table, 42S22 missing column, 23000 constraint, 08001 cannot open, HYT00 lock
// wait expired, HY000 other), the automation number -2147217900 for command-text errors
// (SQLSTATE class 42) and -2147467259 for every other failure, and SQLite's own message.
//
// Thread safety: the provider may open sessions on any thread at once; a session is used by one
// thread at a time.
#ifndef ORVO_PLATFORM_DB_SQLITE_SQLITE_PROVIDER_H_
#define ORVO_PLATFORM_DB_SQLITE_SQLITE_PROVIDER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/dialect.h"
#include "platform/db/provider.h"

namespace orvo::db {

inline constexpr const char* kSqliteSource = "Orvo SQLite Provider";

// Called with every new database handle (a sqlite3*) before the session uses it: where a
// dialect registers its functions and collations. A hook that throws fails the Open.
using SqliteOpenHook = std::function<void(void* sqlite3_handle)>;

class SqliteProvider : public Provider {
 public:
  // A null dialect is the pass-through dialect (MakePassThroughDialect).
  explicit SqliteProvider(std::shared_ptr<Dialect> dialect = nullptr,
                          SqliteOpenHook on_open = nullptr);
  std::string_view Name() const override { return "SQLite"; }
  // User and password are not used: the file's permissions decide. Raises DatabaseError.
  std::unique_ptr<ProviderSession> Open(const ConnectionString& cs, std::string_view user,
                                        std::string_view password,
                                        const SessionSettings& settings) override;
  // The file that a session of `cs` opens for writing: none for a string without a file, for a
  // file that is opened read-only (by request, or as this process cannot write it) or in memory.
  static std::optional<std::string> WritableFile(const ConnectionString& cs);

 private:
  std::shared_ptr<Dialect> dialect_;
  SqliteOpenHook on_open_;
};

// Registers a SqliteProvider for the Provider values "sqlite" and "sqlite3", with any suffix
// after a point ("SQLite.1"). Registering again replaces the provider.
void RegisterSqliteProvider(std::shared_ptr<Dialect> dialect = nullptr,
                            SqliteOpenHook on_open = nullptr);

// The dialect that runs the text as plain SQLite: the batch is split into its statements, a
// "SET TRANSACTION ISOLATION LEVEL ..." statement is recognised and recorded, every other
// statement runs as written, without parameters.
std::shared_ptr<Dialect> MakePassThroughDialect();

// The version of the SQLite library the provider runs on, e.g. "3.40.1" (its "DBMS Version").
std::string SqliteLibraryVersion();

// How many bytes of its file each embedded session opened from now on reads through a memory
// map (0, the default: none). A server whose sessions are kept sets it, so that a kept session
// does not copy every page it reads out of the system's cache; a one-call process leaves it
// off, since the mapped pages would count in its resident memory. Thread-safe.
void SetEmbeddedMemoryMapSize(int64_t bytes);

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_SQLITE_SQLITE_PROVIDER_H_
