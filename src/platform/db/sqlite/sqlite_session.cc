// An embedded session: one SQLite handle, its catalog, its batches and its transaction.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "orvo/object.h"
#include "platform/db/column_type.h"
#include "platform/db/sql_type.h"
#include "platform/db/sqlite/sqlite_internal.h"
#include "platform/db/sqlite/sqlite_storage.h"

namespace orvo::db::sqlite_internal {

struct Session::Prepared {
  sqlite3_stmt* stmt = nullptr;  // null for a recorded isolation statement
  const TranslatedStatement* source = nullptr;
  bool own_columns = false;    // the source's column list describes this statement
  size_t first_parameter = 0;  // its placeholders bind source->parameters from here on
  int parameters = 0;
  const ComputedColumns* computed = nullptr;  // the statement is the source's computed form
};

namespace {

// Bytes of its file that a session opened now maps (SetEmbeddedMemoryMapSize).
std::atomic<int64_t> g_memory_map_size{0};

// How many texts a connection keeps prepared.
constexpr size_t kKeptStatements = 64;

// On every path out of a batch: resets the kept statements it used (so that none holds a read
// transaction open or keeps an error) and finalizes the others.
struct PreparedGuard {
  std::vector<sqlite3_stmt*> kept;
  std::vector<sqlite3_stmt*> owned;
  ~PreparedGuard() {
    for (sqlite3_stmt* s : kept) sqlite3_reset(s);
    for (sqlite3_stmt* s : owned) sqlite3_finalize(s);
  }
};

void Bind(sqlite3* db, sqlite3_stmt* stmt, int index, const Variant& v) {
  const int rc = BindStoredValue(stmt, index, v);
  if (rc == SQLITE_MISMATCH) {
    Raise(SQLITE_MISMATCH, "an object cannot be bound as a statement parameter", Phase::kRun);
  }
  if (rc != SQLITE_OK) RaiseLast(db, Phase::kRun);
}

Variant ReadStored(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_NULL:
      return Variant::Null();
    default: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const int n = sqlite3_column_bytes(stmt, i);
      return std::string(p ? p : "", static_cast<size_t>(n));
    }
  }
}

// The storage class that every value of column `i` shares.
StorageClass CommonStorage(const std::vector<std::vector<Variant>>& rows, int i) {
  std::optional<VarType> common;
  for (const auto& row : rows) {
    const VarType t = row[i].type();
    if (t == VarType::kNull) continue;
    if (common && *common != t) return StorageClass::kNone;
    common = t;
  }
  if (!common) return StorageClass::kNone;
  if (*common == VarType::kInt64) return StorageClass::kInteger;
  if (*common == VarType::kDouble) return StorageClass::kReal;
  return StorageClass::kText;
}

// The type of column `i` (column_type.h); the stored values are converted to it.
ColumnInfo ResolveColumn(sqlite3_stmt* stmt, int i, const ColumnInfo* given, const Catalog& catalog,
                         std::vector<std::vector<Variant>>& rows) {
  ColumnEvidence evidence;
  const char* raw_name = sqlite3_column_name(stmt, i);
  evidence.name = raw_name ? raw_name : "";
  evidence.given = given;
  evidence.catalogued = [&]() -> std::optional<std::string> {
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    if (!table || !origin) return std::nullopt;
    return catalog.ColumnType(table, origin);
  };
  evidence.declared = [&]() -> std::optional<std::string> {
    const char* decl = sqlite3_column_decltype(stmt, i);
    if (!decl) return std::nullopt;
    return std::string(decl);
  };
  evidence.storage = [&] { return CommonStorage(rows, i); };
  ResolvedColumn resolved = ResolveColumnType(evidence);
  if (resolved.convert) {
    for (auto& row : rows) row[i] = FromStorage(row[i], *resolved.convert);
  }
  return std::move(resolved.info);
}

// True for a WAL-mode database file with neither log nor log index beside it: every change is in
// the file itself, and no connection has it open.
bool IsIdleWalFile(const std::string& path) {
  unsigned char header[20] = {};
  if (ReadFileHeader(path, header, sizeof header) != SQLITE_OK) return false;
  std::error_code ec;
  // Bytes 18 and 19 of the header, the read and write versions, are 2 in WAL mode.
  return header[18] == 2 && header[19] == 2 && !std::filesystem::exists(path + "-wal", ec) &&
         !std::filesystem::exists(path + "-shm", ec);
}

// The URI of `path` opened read-only as a file that nothing changes while it is read.
std::string ImmutableUri(const std::string& path) {
  std::string uri = "file:";
  if (!path.starts_with("/")) uri += "./";
  static const char* const kHex = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro&immutable=1";
}

// Whether a column of `kind` keeps a stored text or blob as the text it is.
bool KeepsText(SqlType::Kind kind) {
  using K = SqlType::Kind;
  switch (kind) {
    case K::kTinyInt:
    case K::kSmallInt:
    case K::kInt:
    case K::kBigInt:
    case K::kBit:
    case K::kDecimal:
    case K::kMoney:
    case K::kDateTime:
    case K::kSmallDateTime:
    case K::kDate:
    case K::kFloat:
    case K::kReal:
      return false;
    default:
      return true;
  }
}

// Adds a stored integer to `rows`, converted as FromStorage converts it.
void AddStoredInteger(int64_t v, const SqlType& type, RecordRows& rows) {
  using K = SqlType::Kind;
  switch (type.kind) {
    case K::kBit:
      rows.AddBool(v != 0);
      return;
    case K::kBigInt:
      rows.AddInteger(VarType::kInt64, v);
      return;
    case K::kInt:
      // Out of its range, a value comes back as it is stored.
      rows.AddInteger(v >= INT32_MIN && v <= INT32_MAX ? VarType::kInt32 : VarType::kInt64, v);
      return;
    case K::kTinyInt:
    case K::kSmallInt:
      rows.AddInteger(v >= INT16_MIN && v <= INT16_MAX ? VarType::kInt16 : VarType::kInt64, v);
      return;
    default:
      rows.Add(FromStorage(Variant(v), type));
      return;
  }
}

// Adds a stored text to `rows`, converted as FromStorage converts it; the usual cases without
// making an automation value on the way.
void AddStoredText(std::string_view t, const SqlType& type, RecordRows& rows) {
  using K = SqlType::Kind;
  switch (type.kind) {
    case K::kDecimal:
    case K::kMoney:
      // The plain form of the column's own scale, the usual one, straight into its packed form.
      if (rows.AddPlainDecimal(t, type.scale)) return;
      if (std::optional<Decimal> d = Decimal::Parse(t)) {
        if (d->scale() == type.scale) {
          rows.AddDecimal(*d);
          return;
        }
      } else {
        rows.AddText(t);  // not a number: as stored
        return;
      }
      break;
    case K::kDateTime:
    case K::kSmallDateTime:
    case K::kDate:
      if (auto d = DateTime::Parse(t))
        rows.AddDate(*d);
      else
        rows.AddText(t);
      return;
    default:
      if (KeepsText(type.kind)) {
        rows.AddText(t);
        return;
      }
      break;
  }
  rows.Add(FromStorage(Variant(std::string(t)), type));
}

// Adds column `i` of the current row to `rows`, converted from its storage form as FromStorage
// converts it. The column's value is read once (a session is used by one thread at a time, so
// the unprotected value is safe to read).
void AddStored(sqlite3_stmt* stmt, int i, const SqlType& type, RecordRows& rows) {
  sqlite3_value* value = sqlite3_column_value(stmt, i);
  const int storage = sqlite3_value_type(value);
  auto text = [value] {
    const char* p = static_cast<const char*>(sqlite3_value_blob(value));
    return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(value)));
  };
  switch (storage) {
    case SQLITE_NULL:
      rows.AddNull();
      return;
    case SQLITE_INTEGER:
      return AddStoredInteger(sqlite3_value_int64(value), type, rows);
    case SQLITE_TEXT:
      return AddStoredText(text(), type, rows);
    case SQLITE_BLOB:
      if (KeepsText(type.kind)) {
        rows.AddText(text());
        return;
      }
      break;
    default:
      break;
  }
  rows.Add(FromStorage(ReadStored(stmt, i), type));
}

// Whether a computed number goes into a column of `type` as it is: a decimal of its scale.
bool IsPlainDecimal(const ComputedColumns::Value& v, const SqlType& type) {
  static constexpr __int128 kLimit = [] {
    __int128 p = 1;
    for (int i = 0; i < Decimal::kMaxPrecision; ++i) p *= 10;
    return p;
  }();
  return (type.kind == SqlType::Kind::kDecimal || type.kind == SqlType::Kind::kMoney) &&
         v.scale == type.scale && v.scale <= Decimal::kMaxPrecision && v.unscaled < kLimit &&
         v.unscaled > -kLimit;
}

// Adds a computed value to `rows` as AddStored adds the value that the plain statement's
// column would have held.
void AddComputed(sqlite3_stmt* stmt, const ComputedColumns& computed,
                 const ComputedColumns::Value& v, const SqlType& type, RecordRows& rows) {
  using V = ComputedColumns::Value::Kind;
  switch (v.kind) {
    case V::kNull:
      rows.AddNull();
      return;
    case V::kColumn:
      return AddStored(stmt, v.column, type, rows);
    case V::kInteger:
      return AddStoredInteger(v.integer, type, rows);
    case V::kNumber:
      if (IsPlainDecimal(v, type)) return rows.AddDecimal(Decimal(v.unscaled, v.scale));
      return AddStoredText(computed.Text(v), type, rows);
    case V::kText:
      return AddStoredText(v.text, type, rows);
  }
}

// The computed value as ReadStored reads the value that the plain statement's column would have
// held.
Variant ComputedVariant(sqlite3_stmt* stmt, const ComputedColumns& computed,
                        const ComputedColumns::Value& v) {
  using V = ComputedColumns::Value::Kind;
  switch (v.kind) {
    case V::kNull:
      return Variant::Null();
    case V::kColumn:
      return ReadStored(stmt, v.column);
    case V::kInteger:
      return v.integer;
    default:
      return computed.Text(v);
  }
}

// Reads every row of `stmt` into `out`, each value converted from its storage form as it is
// read. A column typed only by its values (an expression) keeps them as stored and is typed
// after the last row. With `computed`, the first `columns` of the statement's columns are the
// caller's, and a computation that fails stops the reading with its message in `*failure`.
int ReadPacked(sqlite3_stmt* stmt, int columns, const ColumnInfo* given, const Catalog& catalog,
               const ComputedColumns* computed, PackedRowSet& out, const char** failure) {
  const auto n = static_cast<size_t>(columns);
  std::vector<ColumnEvidence> evidence(n);
  std::vector<ResolvedColumn> resolved(n);
  std::vector<char> by_values(n, 0);
  for (int i = 0; i < columns; ++i) {
    ColumnEvidence& e = evidence[static_cast<size_t>(i)];
    const char* raw_name = sqlite3_column_name(stmt, i);
    e.name = raw_name ? raw_name : "";
    e.given = given ? &given[i] : nullptr;
    e.catalogued = [stmt, i, &catalog]() -> std::optional<std::string> {
      const char* table = sqlite3_column_table_name(stmt, i);
      const char* origin = sqlite3_column_origin_name(stmt, i);
      if (!table || !origin) return std::nullopt;
      return catalog.ColumnType(table, origin);
    };
    e.declared = [stmt, i]() -> std::optional<std::string> {
      const char* decl = sqlite3_column_decltype(stmt, i);
      if (!decl) return std::nullopt;
      return std::string(decl);
    };
    char& asked = by_values[static_cast<size_t>(i)];
    e.storage = [&asked] {
      asked = 1;
      return StorageClass::kNone;
    };
    resolved[static_cast<size_t>(i)] = ResolveColumnType(e);
  }
  // The storage classes of the columns typed by their values.
  std::vector<std::optional<VarType>> common(n);
  std::vector<char> mixed(n, 0);
  out.rows = RecordRows(n);
  std::vector<ComputedColumns::Value> values(computed ? computed->count() : 0);
  const int* places = computed ? computed->places().data() : nullptr;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (computed != nullptr && !computed->Compute(stmt, values.data(), failure))
      return SQLITE_ERROR;
    for (int i = 0; i < columns; ++i) {
      const auto c = static_cast<size_t>(i);
      const ComputedColumns::Value* v =
          places != nullptr && places[c] >= 0 ? &values[static_cast<size_t>(places[c])] : nullptr;
      if (resolved[c].convert) {
        if (v != nullptr)
          AddComputed(stmt, *computed, *v, *resolved[c].convert, out.rows);
        else
          AddStored(stmt, i, *resolved[c].convert, out.rows);
        continue;
      }
      Variant value = v != nullptr ? ComputedVariant(stmt, *computed, *v) : ReadStored(stmt, i);
      if (by_values[c] && !value.is_null()) {
        if (!common[c])
          common[c] = value.type();
        else if (*common[c] != value.type())
          mixed[c] = 1;
      }
      out.rows.Add(value);
    }
    out.rows.EndRow();
  }
  out.rows.Seal();
  out.columns.clear();
  for (size_t c = 0; c < n; ++c) {
    if (by_values[c]) {
      StorageClass storage = StorageClass::kNone;
      if (common[c] && !mixed[c]) {
        storage = *common[c] == VarType::kInt64    ? StorageClass::kInteger
                  : *common[c] == VarType::kDouble ? StorageClass::kReal
                                                   : StorageClass::kText;
      }
      evidence[c].storage = [storage] { return storage; };
      resolved[c] = ResolveColumnType(evidence[c]);
    }
    out.columns.push_back(std::move(resolved[c].info));
  }
  return rc;
}

}  // namespace

Session::Session(const std::string& path, OpenMode mode, std::shared_ptr<Dialect> dialect,
                 const SqliteOpenHook& on_open, const SessionSettings& settings)
    : dialect_(std::move(dialect)), busy_limit_seconds_(settings.connection_timeout_seconds) {
  state_.settings = settings;
  const bool read_only = mode != OpenMode::kReadWrite;
  std::string name = path;
  int flags = mode == OpenMode::kUnwritable ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // A session is used by one thread at a time, so the connection needs no lock of its own:
  // without it every call into SQLite (each column of each row) skips a mutex round trip.
  flags |= SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::kUnwritable && IsIdleWalFile(path)) {
    name = ImmutableUri(path);
    flags |= SQLITE_OPEN_URI;
  }
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    ErrorRecord record =
        db_ ? MakeRecord(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), Phase::kOpen)
            : MakeRecord(rc, "", Phase::kOpen);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError({record});
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &Session::OnBusy, this);
    catalog_.Watch(db_);
    if (on_open) on_open(db_);
    if (!read_only && path != ":memory:") {
      Exec("PRAGMA journal_mode=WAL", Phase::kOpen);
      // A commit returns once its log is on disk, whatever the engine was built to default to.
      Exec("PRAGMA synchronous=FULL", Phase::kOpen);
    }
    if (mode == OpenMode::kQueryOnly) Exec("PRAGMA query_only=ON", Phase::kOpen);
    Exec("PRAGMA foreign_keys=ON", Phase::kOpen);
    if (const int64_t map = g_memory_map_size.load(std::memory_order_relaxed); map > 0) {
      Exec(("PRAGMA mmap_size=" + std::to_string(map)).c_str(), Phase::kOpen);
    }
    // Reads the file: a file that is not a database fails here, while opening.
    catalog_.Refresh(db_);
  } catch (const DatabaseError& e) {
    catalog_.Release();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    std::vector<ErrorRecord> records = e.records();
    for (ErrorRecord& r : records) {
      if (r.sql_state == "HY000") r.sql_state = "08001";
    }
    throw DatabaseError(std::move(records));
  } catch (...) {
    catalog_.Release();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
  busy_limit_seconds_ = state_.settings.command_timeout_seconds;
  state_.properties = MakeProperties(read_only);
  struct stat st {};
  if (path != ":memory:" && ::stat(path.c_str(), &st) == 0) {
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

bool Session::Current() noexcept {
  if (db_ == nullptr) return false;
  if (path_.empty()) return true;
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

Session::~Session() { Close(); }

void Session::Close() noexcept {
  if (db_ == nullptr) return;
  DropKeptStatements();
  sqlite3_finalize(schema_version_);
  schema_version_ = nullptr;
  catalog_.Release();
  // An open transaction rolls back with the handle.
  sqlite3_close_v2(db_);
  db_ = nullptr;
  state_.in_transaction = false;
  begin_pending_ = false;
}

bool Session::Reset() noexcept {
  if (db_ == nullptr) return false;
  try {
    // A transaction left open, by the caller or by a batch's own BEGIN, ends unwritten.
    state_.in_transaction = false;
    begin_pending_ = false;
    // A statement stepped and not reset would hold its read snapshot into the next call.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db_, stmt)) {
      if (sqlite3_stmt_busy(stmt)) sqlite3_reset(stmt);
    }
    if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK", Phase::kRun);
    if (sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_NONE) return false;
    // Temporary objects, or a schema changed under the kept statements: a new session is
    // simpler than undoing either.
    sqlite3_stmt* temp = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM temp.sqlite_master", -1, &temp, nullptr) !=
        SQLITE_OK) {
      return false;
    }
    const int rc = sqlite3_step(temp);
    sqlite3_finalize(temp);
    if (rc != SQLITE_DONE) return false;
    if (schema_changed_) return false;
    if (schema_version_ != nullptr) {
      const bool row = sqlite3_step(schema_version_) == SQLITE_ROW;
      const int64_t version = row ? sqlite3_column_int64(schema_version_, 0) : -1;
      sqlite3_reset(schema_version_);
      if (!row || version != kept_schema_) return false;
    }
    state_.Reset();
    return true;
  } catch (...) {
    return false;
  }
}

int Session::OnBusy(void* self, int count) {
  auto* s = static_cast<Session*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) s->busy_start_ = now;
  if (s->busy_limit_seconds_ > 0 &&
      now - s->busy_start_ >= std::chrono::seconds(s->busy_limit_seconds_)) {
    return 0;
  }
  // Short sleeps first: a writer in WAL mode usually holds its lock for a few milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 5 ? 1 << count : 20));
  return 1;
}

sqlite3* Session::handle() {
  if (db_ == nullptr) Raise(SQLITE_MISUSE, "the session is closed", Phase::kRun);
  return db_;
}

void Session::Exec(const char* sql, Phase phase) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : "";
    sqlite3_free(message);
    Raise(sqlite3_extended_errcode(db_), std::move(text), phase);
  }
}

void Session::RaiseClassified(sqlite3* db, Phase phase) {
  RaiseClassified(sqlite3_extended_errcode(db), sqlite3_errmsg(db), phase);
}

void Session::RaiseClassified(int code, const char* message, Phase phase) {
  // A failure raised by one of the dialect's functions, or a name the engine does not know,
  // carries the target database's SQLSTATE, number and text; SQLite's other failures keep the
  // provider's mapping.
  ErrorRecord record = MakeRecord(code, message, phase);
  if (auto known = dialect_->ClassifyRuntimeError(record.description)) {
    record.sql_state = known->sql_state;
    record.native_error = known->native_error;
    record.number = known->number;
    record.description = known->description;
  }
  throw DatabaseError({std::move(record)});
}

void Session::StartPendingTransaction(bool writes) {
  // A transaction whose first batch writes takes the write lock at once (BEGIN IMMEDIATE), so
  // that it waits in the busy handler for another writer instead of failing at its first write
  // with SQLITE_BUSY; one that starts by reading begins deferred and lets other writers go on.
  Exec(writes ? "BEGIN IMMEDIATE" : "BEGIN", Phase::kRun);
  begin_pending_ = false;
}

void Session::DropKeptStatements() noexcept {
  for (auto& [sql, stmts] : kept_) {
    for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
  }
  kept_.clear();
  kept_order_.clear();
}

void Session::CheckKeptStatements(sqlite3* db) {
  // A kept statement would prepare itself again when it runs after a change of the schema,
  // and fail only then, after the batch's earlier statements ran; prepared anew, the batch
  // fails before any of them runs.
  if (schema_version_ == nullptr &&
      sqlite3_prepare_v3(db, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT,
                         &schema_version_, nullptr) != SQLITE_OK) {
    RaiseLast(db, Phase::kRun);
  }
  const int rc = sqlite3_step(schema_version_);
  const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(schema_version_, 0) : -1;
  sqlite3_reset(schema_version_);
  if (rc != SQLITE_ROW) RaiseLast(db, Phase::kRun);
  if (version != kept_schema_) {
    if (kept_schema_ != -1) schema_changed_ = true;
    DropKeptStatements();
    kept_schema_ = version;
  }
  while (kept_order_.size() > kKeptStatements) {
    auto it = kept_.find(kept_order_.front());
    if (it != kept_.end()) {
      for (sqlite3_stmt* stmt : it->second) sqlite3_finalize(stmt);
      kept_.erase(it);
    }
    kept_order_.pop_front();
  }
}

std::vector<sqlite3_stmt*> Session::PrepareKept(sqlite3* db, const std::string& sql, bool* owned) {
  *owned = false;
  if (auto it = kept_.find(sql); it != kept_.end()) return it->second;
  std::vector<sqlite3_stmt*> stmts;
  const char* p = sql.data();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, p, static_cast<int>(end - p), SQLITE_PREPARE_PERSISTENT, &stmt,
                           &tail) != SQLITE_OK) {
      for (sqlite3_stmt* s : stmts) sqlite3_finalize(s);
      RaiseClassified(db, Phase::kPrepare);
    }
    p = tail;
    if (stmt != nullptr) stmts.push_back(stmt);  // none for blanks or a comment
  }
  // The texts are the translator's; a very long one (a large batch written out) is not kept.
  if (sql.size() > 64 * 1024) {
    *owned = true;
    return stmts;
  }
  kept_.emplace(sql, stmts);
  kept_order_.push_back(sql);
  return stmts;
}

BatchResult Session::Execute(std::string_view text) { return Run(text, nullptr); }

BatchResult Session::Run(std::string_view text, PackedRowSet* packed) {
  sqlite3* db = handle();
  catalog_.Refresh(db);
  CheckKeptStatements(db);
  const std::vector<TranslatedStatement> translated = dialect_->TranslateBatch(text, catalog_);

  // Translate all, prepare all: a batch with any statement that does not compile runs nothing.
  // Each statement is bound just before it runs, so that one kept statement can serve every
  // statement of the batch with the same text.
  PreparedGuard guard;
  std::vector<Prepared> prepared;
  for (const TranslatedStatement& ts : translated) {
    if (ts.kind == TranslatedStatement::Kind::kSetIsolation) {
      prepared.push_back(Prepared{nullptr, &ts, false});
      continue;
    }
    for (const Variant& v : ts.parameters) {
      if (v.type() == VarType::kObject) {
        Raise(SQLITE_MISMATCH, "an object cannot be bound as a statement parameter", Phase::kRun);
      }
    }
    bool owned = false;
    // A query whose reader computes some columns runs in that form.
    const std::vector<sqlite3_stmt*> stmts =
        PrepareKept(db, ts.computed ? ts.computed->sql() : ts.sql, &owned);
    (owned ? guard.owned : guard.kept)
        .insert((owned ? guard.owned : guard.kept).end(), stmts.begin(), stmts.end());
    size_t next_parameter = 0;
    const size_t first = prepared.size();
    for (sqlite3_stmt* stmt : stmts) {
      const int count = sqlite3_bind_parameter_count(stmt);
      if (next_parameter + static_cast<size_t>(count) > ts.parameters.size()) {
        Raise(SQLITE_RANGE, "the statement has more placeholders than parameters", Phase::kPrepare);
      }
      prepared.push_back(Prepared{stmt, &ts, false, next_parameter, count});
      next_parameter += static_cast<size_t>(count);
    }
    if (prepared.size() == first + 1) {
      prepared.back().own_columns = !ts.columns.empty();
      prepared.back().computed = ts.computed.get();
    } else if (ts.computed) {
      Raise(SQLITE_MISUSE, "a query with computed columns must be one statement", Phase::kPrepare);
    }
  }

  if (begin_pending_) {
    bool runs = false, writes = false;
    for (const Prepared& p : prepared) {
      if (p.stmt == nullptr) continue;
      runs = true;
      if (!sqlite3_stmt_readonly(p.stmt)) writes = true;
    }
    if (runs) StartPendingTransaction(writes);
  }

  BatchResult result;
  for (const Prepared& p : prepared) {
    if (p.stmt == nullptr) {
      if (p.source->isolation) state_.settings.isolation_level = *p.source->isolation;
      continue;
    }
    for (int i = 1; i <= p.parameters; ++i) {
      Bind(db, p.stmt, i, p.source->parameters[p.first_parameter + static_cast<size_t>(i - 1)]);
    }
    const ComputedColumns* computed = p.computed;
    const int columns =
        computed ? static_cast<int>(computed->visible()) : sqlite3_column_count(p.stmt);
    if (computed && computed->visible() > static_cast<size_t>(sqlite3_column_count(p.stmt))) {
      Raise(SQLITE_MISUSE, "a computed query has fewer columns than it shows", Phase::kRun);
    }
    const int64_t changes_before = sqlite3_total_changes64(db);
    const bool own = p.own_columns && p.source->columns.size() == static_cast<size_t>(columns);
    if (packed != nullptr && columns > 0) {
      // The first result set, packed as it is read; the caller takes no other.
      const char* failure = nullptr;
      if (ReadPacked(p.stmt, columns, own ? p.source->columns.data() : nullptr, catalog_, computed,
                     *packed, &failure) != SQLITE_DONE) {
        if (failure != nullptr) RaiseClassified(SQLITE_ERROR, failure, Phase::kRun);
        RaiseClassified(db, Phase::kRun);
      }
      packed = nullptr;
      result.results.emplace_back();
      sqlite3_reset(p.stmt);
      continue;
    }
    std::vector<std::vector<Variant>> rows;
    std::vector<ComputedColumns::Value> values(computed ? computed->count() : 0);
    int rc;
    while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
      const char* failure = nullptr;
      if (computed && !computed->Compute(p.stmt, values.data(), &failure)) {
        RaiseClassified(SQLITE_ERROR, failure, Phase::kRun);
      }
      std::vector<Variant> row;
      row.reserve(columns);
      for (int i = 0; i < columns; ++i) {
        const int place = computed ? computed->places()[static_cast<size_t>(i)] : -1;
        row.push_back(place < 0
                          ? ReadStored(p.stmt, i)
                          : ComputedVariant(p.stmt, *computed, values[static_cast<size_t>(place)]));
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) RaiseClassified(db, Phase::kRun);
    // Done with it: the next statement of the batch may be the same one bound anew (the names
    // and origins of its columns stay readable after a reset).
    sqlite3_reset(p.stmt);
    if (columns > 0) {
      RowSet set;
      for (int i = 0; i < columns; ++i) {
        set.columns.push_back(
            ResolveColumn(p.stmt, i, own ? &p.source->columns[i] : nullptr, catalog_, rows));
      }
      set.rows = std::move(rows);
      result.results.push_back(std::move(set));
    } else if (!sqlite3_stmt_readonly(p.stmt)) {
      // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE, so a statement
      // of another kind (DDL) that changed nothing counts 0.
      const bool changed = sqlite3_total_changes64(db) != changes_before;
      result.rows_affected.push_back(changed ? sqlite3_changes64(db) : 0);
    }
  }
  return result;
}

PackedRowSet Session::QueryPacked(std::string_view text) {
  PackedRowSet out;
  Run(text, &out);
  return out;
}

RowSet Session::Query(std::string_view text) {
  BatchResult batch = Execute(text);
  if (batch.results.empty()) return RowSet{};
  return std::move(batch.results.front());
}

std::optional<Variant> Session::Property(std::string_view name) {
  handle();
  return state_.Property(name);
}

std::vector<std::string> Session::PropertyNames() {
  handle();
  return state_.PropertyNames();
}

void Session::ApplySettings(const SessionSettings& settings) {
  state_.settings = settings;
  busy_limit_seconds_ = settings.command_timeout_seconds;
}

void Session::BeginTransaction() {
  handle();
  if (state_.in_transaction || !sqlite3_get_autocommit(db_)) {
    Raise(SQLITE_ERROR, "cannot start a transaction within a transaction", Phase::kRun);
  }
  state_.in_transaction = true;
  begin_pending_ = true;
}

void Session::Commit() {
  handle();
  if (!state_.in_transaction)
    Raise(SQLITE_ERROR, "cannot commit - no transaction is active", Phase::kRun);
  if (begin_pending_) {
    begin_pending_ = false;
    state_.in_transaction = false;
    return;
  }
  Exec("COMMIT", Phase::kRun);
  state_.in_transaction = false;
}

void Session::Rollback() {
  handle();
  if (!state_.in_transaction) {
    Raise(SQLITE_ERROR, "cannot rollback - no transaction is active", Phase::kRun);
  }
  state_.in_transaction = false;
  if (begin_pending_) {
    begin_pending_ = false;
    return;
  }
  // SQLite may already have rolled back after some failures (a full disk, for one).
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK", Phase::kRun);
}

}  // namespace orvo::db::sqlite_internal

namespace orvo::db {

void SetEmbeddedMemoryMapSize(int64_t bytes) {
  sqlite_internal::g_memory_map_size.store(bytes, std::memory_order_relaxed);
}

}  // namespace orvo::db
