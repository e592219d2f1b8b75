// The schema catalog of an embedded file: orvo_columns, a table's rows when a statement names it.
//
// The engine's pre-update hook (built into the system's SQLite) tells which rows a connection
// writes; its declaration is there only on request.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void Catalog::Watch(sqlite3* db) {
  sqlite3_preupdate_hook(
      db,
      [](void* self, sqlite3*, int, const char* database, const char* table, sqlite3_int64,
         sqlite3_int64) {
        if (sqlite3_stricmp(table, kColumnsTable) == 0 && sqlite3_stricmp(database, "main") == 0) {
          static_cast<Catalog*>(self)->own_write_ = true;
        }
      },
      this);
}

void Catalog::Refresh(sqlite3* db) {
  // The pager's data version changes with every change of the file, this connection's own
  // included, but it is brought up to date only when a read transaction starts. So a cheap
  // statement that reads the file's header comes first, and the version is read while that
  // statement still holds its read transaction. The statements run before every batch, so
  // they are prepared once per connection and kept.
  db_ = db;
  auto prepare = [&](sqlite3_stmt*& stmt, const char* sql) {
    if (stmt == nullptr &&
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      RaiseLast(db, Phase::kRun);
    }
  };
  prepare(header_, "PRAGMA schema_version");
  ResetOnExit reset_header{header_};
  if (sqlite3_step(header_) != SQLITE_ROW) RaiseLast(db, Phase::kRun);
  const int64_t schema = sqlite3_column_int64(header_, 0);
  unsigned int version = 0;
  const bool versioned =
      sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
  // A row of orvo_columns written here: looked at now, and again at every batch until the
  // transaction it was written in has ended (committed, rolled back, or partly rolled back to a
  // savepoint, which no version shows).
  const bool own_write = own_write_;
  if (!own_write && versioned && version_ && *version_ == version) return;

  // Whether another connection committed since (this one's own commits leave the number as it
  // is); with the schema's version unchanged and no row of orvo_columns written here, the
  // catalogue is still the one read.
  prepare(others_, "PRAGMA data_version");
  int64_t others = 0;
  {
    ResetOnExit reset_others{others_};
    if (sqlite3_step(others_) != SQLITE_ROW) RaiseLast(db, Phase::kRun);
    others = sqlite3_column_int64(others_, 0);
  }
  // What the catalogue was read under, noted once it is known to be current (a failure below
  // leaves it as it was, so that the next batch looks again).
  auto noted = [&] {
    if (versioned) {
      version_ = version;
    } else {
      version_.reset();
    }
    schema_ = schema;
    others_version_ = others;
    if (sqlite3_get_autocommit(db) != 0) own_write_ = false;
  };
  if (!own_write && !fingerprint_.empty() && schema_ && *schema_ == schema && others_version_ &&
      *others_version_ == others) {
    return noted();
  }

  prepare(exists_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  sqlite3_bind_text(exists_, 1, kColumnsTable, -1, SQLITE_STATIC);
  bool has_table = false;
  {
    ResetOnExit reset_exists{exists_};
    if (sqlite3_step(exists_) != SQLITE_ROW) RaiseLast(db, Phase::kRun);
    has_table = sqlite3_column_int(exists_, 0) > 0;
  }
  // Another connection's change may be anything: the catalogue's rows are read whole and
  // compared by their digest, and the tables read so far stay as they are when it holds the
  // same rows as before.
  std::string fingerprint = has_table ? Digest() : std::string("orvo_columns:none");
  noted();
  if (fingerprint == fingerprint_) return;
  has_table_ = has_table;
  columns_.Clear();
  read_.clear();
  spellings_.reset();
  fingerprint_ = std::move(fingerprint);
}

std::string Catalog::Digest() {
  if (rows_ == nullptr &&
      sqlite3_prepare_v3(db_, "SELECT table_name, column_name, ordinal, sql_type FROM orvo_columns",
                         -1, SQLITE_PREPARE_PERSISTENT, &rows_, nullptr) != SQLITE_OK) {
    RaiseLast(db_, Phase::kRun);
  }
  ResetOnExit reset_rows{rows_};
  // FNV-1a over every value of every row, in the order the file holds them, each value ended
  // by its type's mark (so that no two rows' values run together); with the count of rows and
  // of bytes beside it.
  uint64_t hash = 1469598103934665603ULL;
  uint64_t rows = 0, bytes = 0;
  auto mix = [&](const unsigned char* p, size_t n, int type) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ULL;
    hash = (hash ^ (0x100u | static_cast<unsigned>(type))) * 1099511628211ULL;
    bytes += n;
  };
  int rc;
  while ((rc = sqlite3_step(rows_)) == SQLITE_ROW) {
    ++rows;
    for (int i = 0; i < 4; ++i) {
      const int type = sqlite3_column_type(rows_, i);
      if (type == SQLITE_INTEGER) {
        const int64_t v = sqlite3_column_int64(rows_, i);
        unsigned char raw[sizeof v];
        std::memcpy(raw, &v, sizeof v);
        mix(raw, sizeof raw, type);
      } else {
        // Text, or any other value as the text that the catalogue would read from it.
        const unsigned char* t = sqlite3_column_text(rows_, i);
        mix(t, t ? static_cast<size_t>(sqlite3_column_bytes(rows_, i)) : 0, t ? type : 0);
      }
    }
  }
  if (rc != SQLITE_DONE) RaiseLast(db_, Phase::kRun);
  char out[80];
  std::snprintf(out, sizeof out, "orvo_columns:%llu:%llu:%016llx",
                static_cast<unsigned long long>(rows), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(hash));
  return out;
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
  sqlite3_finalize(rows_);
  sqlite3_finalize(others_);
  rows_ = nullptr;
  others_ = nullptr;
  names_ = nullptr;
  header_ = nullptr;
  exists_ = nullptr;
  table_rows_ = nullptr;
  db_ = nullptr;
}

}  // namespace orvo::db::sqlite_internal
