// The schema catalog of an embedded file: orvo_columns, a table's rows when a statement names it.
#include <algorithm>
#include <atomic>
#include <cctype>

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

// Numbers the catalogs' states in the process: each refresh that found the file changed, in any
// connection, gets a number of its own.
std::atomic<uint64_t> next_state{1};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void Catalog::Refresh(sqlite3* db) {
  // The pager's data version changes with every change of the file, this connection's own
  // included, but it is brought up to date only when a read transaction starts. So a cheap
  // statement that reads the file's header comes first, and the version is read while that
  // statement still holds its read transaction. Both statements run before every batch, so
  // they are prepared once per connection and kept.
  db_ = db;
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
  {
    ResetOnExit reset_exists{exists_};
    if (sqlite3_step(exists_) != SQLITE_ROW) RaiseLast(db, Phase::kRun);
    has_table_ = sqlite3_column_int(exists_, 0) > 0;
  }
  columns_.Clear();
  read_.clear();
  spellings_.reset();
  fingerprint_ = "orvo_columns@" + std::to_string(next_state.fetch_add(1));
  if (versioned) {
    version_ = version;
  } else {
    version_.reset();
  }
}

const ColumnCatalogue::Table* Catalog::Load(std::string_view table) const {
  std::string key = Lower(table);
  if (read_.count(key) != 0) return columns_.Find(table);
  if (has_table_ && db_ != nullptr) {
    // The table names first (from the primary key's index), then the rows of each spelling of
    // this one: a search of that index, not a pass over the whole catalogue for each table.
    auto prepare = [&](sqlite3_stmt*& stmt, const char* sql) {
      if (stmt == nullptr && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                                                nullptr) != SQLITE_OK) {
        RaiseLast(db_, Phase::kRun);
      }
    };
    if (!spellings_) {
      prepare(names_, "SELECT DISTINCT table_name FROM orvo_columns");
      ResetOnExit reset_names{names_};
      std::map<std::string, std::vector<std::string>> spellings;
      int rc;
      while ((rc = sqlite3_step(names_)) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(names_, 0);
        std::string name = t ? std::string(reinterpret_cast<const char*>(t),
                                           static_cast<size_t>(sqlite3_column_bytes(names_, 0)))
                             : std::string();
        spellings[Lower(name)].push_back(std::move(name));
      }
      if (rc != SQLITE_DONE) RaiseLast(db_, Phase::kRun);
      // The catalogue's order of tables is their names' byte order.
      for (auto& [lower, names] : spellings) std::sort(names.begin(), names.end());
      spellings_ = std::move(spellings);
    }
    if (auto it = spellings_->find(key); it != spellings_->end()) {
      prepare(table_rows_,
              "SELECT table_name, column_name, ordinal, sql_type FROM orvo_columns "
              "WHERE table_name = ?1");
      for (const std::string& name : it->second) {
        ResetOnExit reset_rows{table_rows_};
        sqlite3_bind_text(table_rows_, 1, name.data(), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT);
        if (AddColumnRows(table_rows_, columns_) != SQLITE_OK) RaiseLast(db_, Phase::kRun);
      }
    }
  }
  read_.insert(std::move(key));
  return columns_.Find(table);
}

std::optional<std::string> Catalog::ColumnType(std::string_view table,
                                               std::string_view column) const {
  const ColumnCatalogue::Table* t = Load(table);
  if (t == nullptr) return std::nullopt;
  return columns_.ColumnType(table, column);
}

std::vector<std::string> Catalog::Columns(std::string_view table) const {
  Load(table);
  return columns_.Columns(table);
}

void Catalog::Release() noexcept {
  sqlite3_finalize(header_);
  sqlite3_finalize(exists_);
  sqlite3_finalize(names_);
  sqlite3_finalize(table_rows_);
  names_ = nullptr;
  header_ = nullptr;
  exists_ = nullptr;
  table_rows_ = nullptr;
  db_ = nullptr;
}

}  // namespace orvo::db::sqlite_internal
