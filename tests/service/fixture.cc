/*
 * Gives a test an empty ERP database in a temporary folder of its own, and one SQLite connection
 * to fill and query it. Insert gathers rows in an open transaction, so the methods that hand out
 * the path or run other SQL first commit through Flush. Insert converts values by the column types
 * of a catalogue, which is read at opening and again after Exec. The destructor commits, closes
 * the connection and deletes the folder.
 */
#include "service/fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "platform/db/column_catalogue.h"
#include "platform/db/sql_type.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/sqlite/sqlite_storage.h"
#include "schema/generator.h"

namespace orvo::testing {

struct ErpFile::Connection {
  explicit Connection(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and the destructor does not run
      // for a constructor that throws.
      sqlite3_close(db);
      throw std::runtime_error("cannot open " + path);
    }
    // Waits up to 10 seconds for another connection's lock before giving up.
    sqlite3_busy_timeout(db, 10000);
    ReadCatalogue();
  }
  ~Connection() { sqlite3_close(db); }

  void Check(int rc) const {
    // Accepts the results of a step as well as of a plain call.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  void Run(const std::string& sql) const {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // Copied before the free below releases SQLite's buffer.
      std::string message = err ? err : sqlite3_errmsg(db);
      sqlite3_free(err);
      throw std::runtime_error(message);
    }
  }
  void ReadCatalogue() { Check(db::ReadColumnCatalogue(db, catalogue)); }

  sqlite3* db = nullptr;
  db::ColumnCatalogue catalogue;
  bool in_transaction = false;
};

ErpFile::ErpFile(std::string_view name) {
  static std::atomic<int> counter{0};
  // The process id separates concurrent test processes, the counter the objects within one.
  dir_ = (std::filesystem::temp_directory_path() /
          ("orvo-service-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
             .string();
  std::filesystem::create_directories(dir_);
  path_ = dir_ + "/" + std::string(name) + ".db";
  schema::GenerateOptions options;
  options.path = path_;
  options.empty = true;
  schema::CreateErpDatabase(options);
  connection_ = std::make_unique<Connection>(path_);
}

ErpFile::~ErpFile() {
  try {
    Flush();
  } catch (const std::exception&) {
    // The file goes away with its folder anyway.
  }
  // Closes the file before its folder is removed.
  connection_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void ErpFile::Flush() const {
  // Other connections see inserted rows only after the commit.
  if (!connection_->in_transaction) return;
  connection_->in_transaction = false;
  connection_->Run("COMMIT");
}

const std::string& ErpFile::path() const {
  Flush();
  return path_;
}

std::string ErpFile::Dsn(std::string_view language) const {
  Flush();
  std::string dsn = "ConnectString={Provider=SQLite;Data Source=" + path_ +
                    "};DBMS Name=SQLite;DBMS Version=" + db::SqliteLibraryVersion() +
                    ";UserName=planner";
  if (!language.empty()) dsn += ";Language=" + std::string(language);
  return dsn;
}

void ErpFile::Insert(std::string_view table, const Row& row) {
  Connection& c = *connection_;
  std::string cols, marks;
  std::vector<Variant> values;
  for (const auto& [column, value] : row) {
    auto type_text = c.catalogue.ColumnType(table, column);
    auto type = type_text ? db::SqlType::Parse(*type_text) : std::nullopt;
    // An unknown table or column ends here, before a transaction is begun.
    if (!type) throw std::runtime_error("no column " + std::string(table) + "." + column);
    values.push_back(db::ToStorage(value, *type));
    cols += (cols.empty() ? "" : ",") + column;
    marks += marks.empty() ? "?" : ",?";
  }
  // The first row opens the transaction and later ones join it, which spares a commit per row.
  if (!c.in_transaction) {
    c.Run("BEGIN");
    c.in_transaction = true;
  }
  std::string sql = "INSERT INTO " + std::string(table) + " (" + cols + ") VALUES (" + marks + ")";
  sqlite3_stmt* st = nullptr;
  c.Check(sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr));
  int rc = SQLITE_OK;
  for (size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
    // SQLite numbers parameters from 1.
    rc = db::BindStoredValue(st, static_cast<int>(i + 1), values[i]);
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  // Finalized before the check, so that a throw does not leak the statement.
  sqlite3_finalize(st);
  c.Check(rc);
}

void ErpFile::Exec(std::string_view sql) {
  // SQLite does not nest transactions, so the open one must end in case the text begins its own.
  Flush();
  connection_->Run(std::string(sql));
  // The text may have changed the tables that later rows go into.
  connection_->ReadCatalogue();
}

Variant ErpFile::Scalar(std::string_view sql) {
  Flush();
  sqlite3* db = connection_->db;
  sqlite3_stmt* st = nullptr;
  connection_->Check(sqlite3_prepare_v2(db, std::string(sql).c_str(), -1, &st, nullptr));
  // Stays as constructed when the query yields no row; a null in the first column gives
  // Variant::Null() instead.
  Variant out;
  if (sqlite3_step(st) == SQLITE_ROW) {
    switch (sqlite3_column_type(st, 0)) {
      case SQLITE_INTEGER:
        out = Variant(static_cast<int64_t>(sqlite3_column_int64(st, 0)));
        break;
      case SQLITE_FLOAT:
        out = Variant(sqlite3_column_double(st, 0));
        break;
      case SQLITE_NULL:
        out = Variant::Null();
        break;
      default:
        // The string copies the text, which belongs to the statement and is gone after finalize.
        out = Variant(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    }
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace orvo::testing
