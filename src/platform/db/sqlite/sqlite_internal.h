// platform/db/sqlite/sqlite_internal.h: the pieces of the embedded provider (private to it).
//
// Only the provider's own .cc files include this header: it carries sqlite3.h.
//
// Thread safety: a session and its catalog are used by one thread at a time.
#ifndef ORVO_PLATFORM_DB_SQLITE_SQLITE_INTERNAL_H_
#define ORVO_PLATFORM_DB_SQLITE_SQLITE_INTERNAL_H_

#include <sqlite3.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/column_catalogue.h"
#include "platform/db/dialect.h"
#include "platform/db/provider.h"
#include "platform/db/sqlite/sqlite_provider.h"

namespace orvo::db::sqlite_internal {

// --- Errors (sqlite_errors.cc) -------------------------------------------------------------

// Where a failure happened: preparing is a command-text failure, running or opening is not.
enum class Phase { kOpen, kPrepare, kRun };

// The diagnostic record of SQLite result `code` with its `message`.
ErrorRecord MakeRecord(int code, std::string message, Phase phase);
// The error of the last failed call on `db`.
[[noreturn]] void RaiseLast(sqlite3* db, Phase phase);
[[noreturn]] void Raise(int code, std::string message, Phase phase);

// --- Schema catalog (sqlite_catalog.cc) ----------------------------------------------------

// The declared T-SQL types of the file's columns, read from orvo_columns. A file without that
// table has an empty catalog. A table's rows are read when a statement first names the table
// (any letter case), and read again after the file changed.
class Catalog : public SchemaCatalog {
 public:
  // Notes the rows of orvo_columns that the connection `db` writes itself (its pre-update
  // hook); call once, on the connection that Refresh is given.
  void Watch(sqlite3* db);
  // Forgets the tables read when orvo_columns changed since the last refresh: this connection
  // wrote it, the schema changed, or another connection committed and the catalogue's rows are
  // no longer the ones read. Raises DatabaseError when the file cannot be read.
  void Refresh(sqlite3* db);
  // Finalizes the statements that the catalog keeps; call before the handle closes.
  void Release() noexcept;
  // Raises DatabaseError when orvo_columns cannot be read.
  std::optional<std::string> ColumnType(std::string_view table,
                                        std::string_view column) const override;
  std::vector<std::string> Columns(std::string_view table) const override;
  // Names what the catalogue holds: the count and a digest of orvo_columns' rows, read again
  // after each change of the file, so that a translation made under it is checked once against
  // what it read (see TsqlDialect) and then served while the catalogue stays the same, whatever
  // else in the file changes and on every connection that finds the same rows.
  std::string Fingerprint() const override { return fingerprint_; }

 private:
  // The fingerprint of orvo_columns as it is now (the file has the table).
  std::string Digest();
  // The table's rows, read on first use; null for a table that the catalogue does not list.
  const ColumnCatalogue::Table* Load(std::string_view table) const;

  sqlite3* db_ = nullptr;
  // Kept between refreshes: the read of the file's header, the look for orvo_columns, the read
  // of the table names and of one table's rows.
  sqlite3_stmt* header_ = nullptr;
  sqlite3_stmt* exists_ = nullptr;
  mutable sqlite3_stmt* names_ = nullptr;
  mutable sqlite3_stmt* table_rows_ = nullptr;
  sqlite3_stmt* rows_ = nullptr;           // every row of orvo_columns, for the digest
  sqlite3_stmt* others_ = nullptr;         // PRAGMA data_version: other connections' commits
  std::optional<int64_t> version_;         // file data version of the load
  std::optional<int64_t> schema_;          // the schema's version then
  std::optional<int64_t> others_version_;  // PRAGMA data_version then
  bool own_write_ = false;                 // a row of orvo_columns written here since (see Refresh)
  bool has_table_ = false;                 // whether the file has orvo_columns
  // Lower-case table name -> the spellings that orvo_columns stores it under (in their byte
  // order), read with the first table; nothing before.
  mutable std::optional<std::map<std::string, std::vector<std::string>>> spellings_;
  mutable ColumnCatalogue columns_;     // the tables read so far
  mutable std::set<std::string> read_;  // lower-case names of the tables read (listed or not)
  std::string fingerprint_;
};

// --- Properties (sqlite_properties.cc) -----------------------------------------------------

std::vector<std::pair<std::string, Variant>> MakeProperties(bool read_only);

// --- Dialect helper (passthrough_dialect.cc) -----------------------------------------------

// The ADO isolation value of a "SET TRANSACTION ISOLATION LEVEL ..." statement, or nothing.
std::optional<int32_t> ParseSetIsolation(std::string_view statement);

// --- Session (sqlite_session.cc) ------------------------------------------------------------

// How a session opens its file. Only kReadWrite converts the file to WAL mode; the other two
// refuse every write and leave the folder as they found it.
enum class OpenMode {
  kReadWrite,
  // Read-only by request on a file that this process could write: opened for writing with
  // writes refused, so that the engine removes its side files when the last connection closes.
  kQueryOnly,
  // A file or folder that this process cannot write: opened read-only. A WAL-mode file without
  // a log or index beside it (no connection has it open) is read as it is, without creating
  // them, as nothing could remove them afterwards.
  kUnwritable,
};

class Session : public ProviderSession {
 public:
  // Opens `path` (already checked to exist and to be a database). Raises DatabaseError; nothing
  // stays open then.
  Session(const std::string& path, OpenMode mode, std::shared_ptr<Dialect> dialect,
          const SqliteOpenHook& on_open, const SessionSettings& settings);
  ~Session() override;

  BatchResult Execute(std::string_view text) override;
  RowSet Query(std::string_view text) override;
  PackedRowSet QueryPacked(std::string_view text) override;
  std::optional<Variant> Property(std::string_view name) override;
  std::vector<std::string> PropertyNames() override;
  void ApplySettings(const SessionSettings& settings) override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return state_.in_transaction; }
  void Close() noexcept override;
  bool Reset() noexcept override;
  bool Current() noexcept override;

  // The isolation level that the last "SET TRANSACTION ISOLATION LEVEL" statement or setting
  // recorded (SQLite's own isolation applies whatever it is).
  int32_t isolation_level() const { return state_.settings.isolation_level; }

 private:
  struct Prepared;
  // Runs the batch; the first result set goes packed into `packed` when it is given.
  BatchResult Run(std::string_view text, PackedRowSet* packed);
  static int OnBusy(void* self, int count);
  sqlite3* handle();
  void Exec(const char* sql, Phase phase);
  void StartPendingTransaction(bool writes);
  // Raises the last failure of `db`, in the dialect's terms where it knows the message.
  [[noreturn]] void RaiseClassified(sqlite3* db, Phase phase);
  // The same for a failure with SQLite's result `code` and `message`.
  [[noreturn]] void RaiseClassified(int code, const char* message, Phase phase);
  // The prepared statements of `sql` (one per statement of the text), from the connection's
  // cache or prepared now and kept; `owned` is set when they are not kept and the caller
  // finalizes them.
  std::vector<sqlite3_stmt*> PrepareKept(sqlite3* db, const std::string& sql, bool* owned);
  // Forgets the kept statements when the schema changed since they were prepared, and the
  // oldest ones beyond the cache's size.
  void CheckKeptStatements(sqlite3* db);
  void DropKeptStatements() noexcept;

  sqlite3* db_ = nullptr;
  std::shared_ptr<Dialect> dialect_;
  Catalog catalog_;
  SessionState state_;
  int busy_limit_seconds_ = 0;  // 0: no limit
  std::chrono::steady_clock::time_point busy_start_;
  bool begin_pending_ = false;  // BeginTransaction was asked; BEGIN waits for the first statement
  // Prepared statements kept for the next batch with the same text: prepared once per
  // connection, reset and bound again each time.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> kept_;
  std::deque<std::string> kept_order_;  // oldest first
  sqlite3_stmt* schema_version_ = nullptr;
  int64_t kept_schema_ = -1;     // the schema version the kept statements were prepared under
  bool schema_changed_ = false;  // the schema version changed while the session was open
  std::string path_;             // the file opened, and its device and inode then
  uint64_t device_ = 0, inode_ = 0;
};

}  // namespace orvo::db::sqlite_internal

#endif  // ORVO_PLATFORM_DB_SQLITE_SQLITE_INTERNAL_H_
