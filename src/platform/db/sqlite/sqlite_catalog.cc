// The schema catalog of an embedded file: orvo_columns.
#include "platform/db/sql_type.h"
#include "platform/db/sqlite/sqlite_internal.h"
#include "platform/db/sqlite/sqlite_storage.h"

namespace orvo::db::sqlite_internal {
namespace {

// Finalizes on every path out.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

void Catalog::Refresh(sqlite3* db) {
  // The pager's data version changes with every change of the file, this connection's own
  // included, but it is brought up to date only when a read transaction starts. So the cheap
  // look into sqlite_master comes first, and the version is read while that statement still
  // holds its read transaction.
  Statement exists;
  if (sqlite3_prepare_v2(db,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                         -1, &exists.stmt, nullptr) != SQLITE_OK) {
    RaiseLast(db, Phase::kRun);
  }
  sqlite3_bind_text(exists.stmt, 1, kColumnsTable, -1, SQLITE_STATIC);
  // count(*) always gives a row, so the statement is still active when the version is read.
  if (sqlite3_step(exists.stmt) != SQLITE_ROW) RaiseLast(db, Phase::kRun);
  const bool has_table = sqlite3_column_int(exists.stmt, 0) > 0;
  unsigned int version = 0;
  const bool versioned =
      sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
  if (versioned && version_ && *version_ == version) return;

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

}  // namespace orvo::db::sqlite_internal
