// The schema catalog of an embedded file: orvo_columns.
#include "platform/db/sql_type.h"
#include "platform/db/sqlite/sqlite_internal.h"
#include "platform/db/sqlite/sqlite_storage.h"

namespace orvo::db::sqlite_internal {
namespace {

// Resets the statement on every path out, so that it ends its read transaction.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() { sqlite3_reset(stmt); }
};

}  // namespace

void Catalog::Refresh(sqlite3* db) {
  // The pager's data version changes with every change of the file, this connection's own
  // included, but it is brought up to date only when a read transaction starts. So a cheap
  // statement that reads the file's header comes first, and the version is read while that
  // statement still holds its read transaction. Both statements run before every batch, so
  // they are prepared once per connection and kept.
  if (header_ == nullptr &&
      sqlite3_prepare_v3(db, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT, &header_,
                         nullptr) != SQLITE_OK) {
    RaiseLast(db, Phase::kRun);
  }
  ResetOnExit reset_header{header_};
  if (sqlite3_step(header_) != SQLITE_ROW) RaiseLast(db, Phase::kRun);
  unsigned int version = 0;
  const bool versioned =
      sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
  if (versioned && version_ && *version_ == version) return;

  if (exists_ == nullptr) {
    if (sqlite3_prepare_v3(db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                           -1, SQLITE_PREPARE_PERSISTENT, &exists_, nullptr) != SQLITE_OK) {
      RaiseLast(db, Phase::kRun);
    }
    sqlite3_bind_text(exists_, 1, kColumnsTable, -1, SQLITE_STATIC);
  }
  bool has_table = false;
  {
    ResetOnExit reset_exists{exists_};
    if (sqlite3_step(exists_) != SQLITE_ROW) RaiseLast(db, Phase::kRun);
    has_table = sqlite3_column_int(exists_, 0) > 0;
  }
  ColumnCatalogue columns;
  if (has_table && ReadColumnCatalogue(db, columns) != SQLITE_OK) RaiseLast(db, Phase::kRun);
  columns_ = std::move(columns);
  fingerprint_ = columns_.Digest();
  if (versioned) {
    version_ = version;
  } else {
    version_.reset();
  }
}

void Catalog::Release() noexcept {
  sqlite3_finalize(header_);
  sqlite3_finalize(exists_);
  header_ = nullptr;
  exists_ = nullptr;
}

}  // namespace orvo::db::sqlite_internal
