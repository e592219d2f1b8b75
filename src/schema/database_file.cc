#include "schema/database_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "orvo/error.h"
#include "platform/db/sqlite/sqlite_storage.h"
#include "schema/erp_schema.h"
#include "schema/generator.h"

namespace orvo::schema {
namespace {

[[noreturn]] void Fail(std::string reason) {
  throw Error(errc::kInvalidProcedureCall, kSchemaSource, std::move(reason));
}

// The messages are composite texts of catalog keys, shown in the caller's language.
std::string Exists(const std::string& target) {
  return "~$~数据库文件已存在：^|^" + target + "^|^~$~；加上 --force 就会替换它";
}

std::string CannotMove(const std::string& target) {
  return "~$~无法把新数据库移到：^|^" + target + " (" + std::strerror(errno) + ")";
}

std::string CannotReplace(const std::string& target, const std::string& why) {
  return "~$~无法替换数据库文件：^|^" + target + " (" + why + ")";
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db OpenExisting(const std::string& path) {
  // A "file:" name would be read as a URI by the packaged library; it is a plain path here.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    Fail("~$~无法打开数据库文件：^|^" + path + " (" +
         (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ")");
  }
  sqlite3_busy_timeout(raw, 30000);
  return db;
}

void Exec(sqlite3* db, const std::string& sql, const std::string& path) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    Fail("~$~无法升级数据库文件：^|^" + path + " (" + why + ")");
  }
}

// Whether `table` (letter case ignored, as the engine compares names) lacks `column`; false when
// the file has no such table.
bool Lacks(sqlite3* db, const LaterColumn& later, const std::string& path) {
  sqlite3_stmt* raw = nullptr;
  const std::string sql =
      "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
      "name = ?1 COLLATE NOCASE), (SELECT count(*) FROM pragma_table_info(?1) "
      "WHERE name = ?2 COLLATE NOCASE)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    Fail("~$~无法升级数据库文件：^|^" + path + " (" + sqlite3_errmsg(db) + ")");
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  sqlite3_bind_text(raw, 1, later.table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, later.column.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(raw) != SQLITE_ROW) {
    Fail("~$~无法升级数据库文件：^|^" + path + " (" + sqlite3_errmsg(db) + ")");
  }
  return sqlite3_column_int(raw, 0) > 0 && sqlite3_column_int(raw, 1) == 0;
}

bool AnyLacking(sqlite3* db, const std::string& path) {
  for (const LaterColumn& later : LaterColumns()) {
    if (Lacks(db, later, path)) return true;
  }
  return false;
}

void RemoveSideFiles(const std::string& path) {
  for (const char* suffix : kSideFileSuffixes) {
    std::error_code ec;
    std::filesystem::remove(path + suffix, ec);
    if (ec) Fail("~$~无法删除旧文件：^|^" + path + suffix + " (" + ec.message() + ")");
  }
}

// True when `path` begins with the engine's file header. Read through the engine, as the file
// may be a database that connections have open (sqlite_storage.h).
bool IsDatabaseFile(const std::string& path) {
  unsigned char header[16] = {};
  return db::ReadFileHeader(path, header, sizeof header) == SQLITE_OK &&
         std::memcmp(header, "SQLite format 3", 16) == 0;
}

// Copies `built` over the database `target` with the engine's backup, in one of its
// transactions on `target`.
void CopyOver(const std::string& built, const std::string& target) {
  Db source = OpenExisting(built);
  Db dest = OpenExisting(target);
  sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
  if (backup == nullptr) Fail(CannotReplace(target, sqlite3_errmsg(dest.get())));
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    Fail(CannotReplace(target, sqlite3_errstr(rc)) + "^|^~$~；旧数据库保持不变");
  }
}

void RemoveBuilt(const std::string& built) {
  std::error_code ignored;
  std::filesystem::remove(built, ignored);
  for (const char* suffix : kSideFileSuffixes) std::filesystem::remove(built + suffix, ignored);
}

}  // namespace

void PlaceDatabaseFile(const std::string& built, const std::string& target, bool replace) {
  // The last connection to close a database removes its log and index once everything is in the
  // file; one that remains means the file alone is not the whole database (a close that could
  // not write it back), and a rename would leave the rest behind.
  for (const char* suffix : kSideFileSuffixes) {
    std::error_code ec;
    if (std::filesystem::exists(built + suffix, ec) || ec) {
      Fail("~$~无法把新数据库移到：^|^" + target + " (" + built + suffix + ": not written back)");
    }
  }
  if (replace) {
    if (IsDatabaseFile(target)) {
      CopyOver(built, target);
      RemoveBuilt(built);
      return;
    }
    RemoveSideFiles(target);
    if (::rename(built.c_str(), target.c_str()) != 0) {
      Fail(CannotMove(target));
    }
    return;
  }
  // No database is there: what side files remain belong to one that is gone. The side files of
  // one that is there are its connections' own, and stay.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) Fail(Exists(target));
  RemoveSideFiles(target);
  if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  if (errno == EEXIST) Fail(Exists(target));
  if (errno != EINVAL && errno != ENOSYS) Fail(CannotMove(target));
  // A file system without the no-replace rename: a hard link fails when the name is taken.
  if (::link(built.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) Fail(Exists(target));
    Fail(CannotMove(target));
  }
  ::unlink(built.c_str());
}

bool UpgradeDatabaseFile(const std::string& path) {
  if (!IsDatabaseFile(path)) Fail("~$~无法打开数据库文件：^|^" + path + " (not a database)");
  Db db = OpenExisting(path);
  // Most files need nothing: that is found with a read, without the write lock.
  if (!AnyLacking(db.get(), path)) return false;
  Exec(db.get(), "BEGIN IMMEDIATE", path);
  bool changed = false;
  try {
    // Asked again under the lock: another process may have upgraded the file meanwhile.
    for (const LaterColumn& later : LaterColumns()) {
      if (!Lacks(db.get(), later, path)) continue;
      for (const std::string& sql : SqliteAddColumnDdl(later)) Exec(db.get(), sql, path);
      changed = true;
    }
    Exec(db.get(), "COMMIT", path);
  } catch (...) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return changed;
}

void CheckDatabaseIntegrity(const std::string& path) {
  Db db = OpenExisting(path);
  sqlite3_stmt* raw = nullptr;
  std::string problem;
  if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check(1)", -1, &raw, nullptr) != SQLITE_OK) {
    problem = sqlite3_errmsg(db.get());
  } else if (sqlite3_step(raw) == SQLITE_ROW) {
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    if (text == nullptr || std::strcmp(text, "ok") != 0) problem = text ? text : "no answer";
  } else {
    problem = sqlite3_errmsg(db.get());
  }
  sqlite3_finalize(raw);
  if (!problem.empty()) Fail("~$~新数据库没有通过完整性检查：^|^" + path + " (" + problem + ")");
}

}  // namespace orvo::schema
