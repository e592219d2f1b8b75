// CreateErpDatabase: the file, the schema, the transaction and the clean-up after a failure.
#include "schema/generator.h"

#include <filesystem>

#include "orvo/error.h"
#include "platform/db/sqlite/sqlite_storage.h"
#include "schema/demo_data.h"
#include "schema/erp_schema.h"

namespace orvo::schema {

void RaiseSqlite(sqlite3* db) {
  throw Error(-2147467259, kSchemaSource, db ? sqlite3_errmsg(db) : "out of memory");
}

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) RaiseSqlite(db);
}

Inserter::Inserter(sqlite3* db, const std::string& table, std::vector<std::string> columns,
                   GenerateSummary& summary)
    : db_(db), count_(summary[table]) {
  const TableDef* def = FindTable(table);
  std::string sql = "INSERT INTO \"" + table + "\" (";
  std::string marks;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDef* c = def ? def->Find(columns[i]) : nullptr;
    if (c == nullptr) throw Error(-2147467259, kSchemaSource, "unknown column " + columns[i]);
    types_.push_back(*db::SqlType::Parse(c->sql_type));
    sql += (i ? ", \"" : "\"") + c->name + "\"";
    marks += i ? ", ?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) RaiseSqlite(db);
}

Inserter::~Inserter() { sqlite3_finalize(stmt_); }

void Inserter::Row(const std::vector<Variant>& values) {
  for (size_t i = 0; i < types_.size(); ++i) {
    const Variant stored =
        i < values.size() ? db::ToStorage(values[i], types_[i]) : Variant::Null();
    if (db::BindStoredValue(stmt_, static_cast<int>(i + 1), stored) != SQLITE_OK) {
      RaiseSqlite(db_);
    }
  }
  if (sqlite3_step(stmt_) != SQLITE_DONE) RaiseSqlite(db_);
  sqlite3_reset(stmt_);
  ++count_;
}

DateTime At(int32_t day_serial, int64_t ms) {
  day_serial += static_cast<int32_t>(ms / 86400000);
  ms %= 86400000;
  CivilTime c = DateTime::FromSerial(day_serial).ToCivil();
  c.hour = static_cast<int>(ms / 3600000);
  c.minute = static_cast<int>(ms / 60000 % 60);
  c.second = static_cast<int>(ms / 1000 % 60);
  c.millisecond = static_cast<int>(ms % 1000);
  return DateTime::FromCivil(c);
}

namespace {

void RemoveDatabaseFiles(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path + suffix, ec);
  }
}

}  // namespace

GenerateSummary CreateErpDatabase(const GenerateOptions& options) {
  if (options.path.empty()) {
    throw Error(errc::kInvalidProcedureCall, kSchemaSource, "没有指定数据库文件");
  }
  if (options.lines < 0 || options.spread_days < 0) {
    throw Error(errc::kInvalidProcedureCall, kSchemaSource, "工序计划行数和天数不能为负数");
  }
  std::error_code ec;
  if (std::filesystem::exists(options.path, ec) || ec) {
    if (!options.overwrite) {
      throw Error(58, kSchemaSource, "~$~数据库文件已存在：^|^" + options.path);
    }
    RemoveDatabaseFiles(options.path);
  }

  // A "file:" name would be read as a URI by the packaged library; it is a plain path here.
  const std::string name = options.path.starts_with("file:") ? "./" + options.path : options.path;
  sqlite3* db = nullptr;
  GenerateSummary summary;
  try {
    // One thread writes the file: the handle needs no mutex of its own.
    if (sqlite3_open_v2(name.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
      throw Error(-2147467259, kSchemaSource,
                  "~$~无法创建数据库文件：^|^" + options.path + " (" + message + ")");
    }
    // The file is new and private until this call returns: no journal is needed while loading.
    Exec(db, "PRAGMA journal_mode=OFF");
    Exec(db, "PRAGMA synchronous=OFF");
    // A large page cache keeps the index builds of millions of lines in memory.
    Exec(db, "PRAGMA cache_size=-262144");
    Exec(db, "PRAGMA temp_store=MEMORY");
    Exec(db, "BEGIN");
    for (const std::string& sql : SqliteTableDdl()) Exec(db, sql);
    if (!options.empty) {
      Rng rng(options.seed);
      const Masters masters = WriteMasters(db, rng, summary);
      WriteCatalogs(db, summary);
      WriteOrders(db, rng, masters, options, summary);
    }
    for (const std::string& sql : SqliteIndexDdl()) Exec(db, sql);
    Exec(db, "COMMIT");
    Exec(db, "PRAGMA analysis_limit=1000");
    Exec(db, "ANALYZE");
    Exec(db, "PRAGMA synchronous=FULL");
    Exec(db, "PRAGMA journal_mode=WAL");
    if (sqlite3_close(db) != SQLITE_OK) RaiseSqlite(db);
    db = nullptr;
  } catch (...) {
    sqlite3_close_v2(db);
    RemoveDatabaseFiles(options.path);
    throw;
  }
  if (options.progress && !options.empty) options.progress(options.lines, options.lines);
  return summary;
}

}  // namespace orvo::schema
