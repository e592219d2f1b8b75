// The embedded provider: connection string keywords and the opening of sessions.
#include "platform/db/sqlite/sqlite_provider.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "orvo/object.h"
#include "platform/db/sqlite/sqlite_internal.h"

namespace orvo::db {
namespace {

using sqlite_internal::MakeRecord;
using sqlite_internal::Phase;

[[noreturn]] void RaiseOpen(std::string description) {
  ErrorRecord record = MakeRecord(SQLITE_CANTOPEN, "", Phase::kOpen);
  record.description = std::move(description);
  throw DatabaseError({record});
}

bool IsTrue(std::string_view v) {
  return EqualsNoCase(v, "true") || EqualsNoCase(v, "yes") || v == "1" || v == "-1";
}

// OLE DB's Mode keyword ("Read", "ReadWrite", "Share Deny None", numbers of adModeRead...):
// read-only when it asks to read and not to write.
bool IsReadOnlyMode(std::string mode) {
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mode == "1") return true;  // adModeRead
  return mode.find("read") != std::string::npos && mode.find("write") == std::string::npos;
}

// True when this process may write the file and create the engine's side files beside it.
bool CanWrite(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  return ::access(path.c_str(), W_OK) == 0 && ::access(dir.c_str(), W_OK) == 0;
}

bool MatchesSqlite(std::string_view lower) {
  const std::string_view base = lower.substr(0, lower.find('.'));
  return base == "sqlite" || base == "sqlite3";
}

// The file named by `cs`, and whether it asks to be opened read-only.
std::optional<std::string> FileOf(const ConnectionString& cs, bool* read_only) {
  *read_only = false;
  if (auto mode = cs.Get("Mode")) *read_only = IsReadOnlyMode(*mode);
  if (auto ro = cs.GetAny({"Read Only", "ReadOnly"})) *read_only = *read_only || IsTrue(*ro);
  return cs.GetAny({"Data Source", "DataSource", "Database", "Filename", "File Name"});
}

}  // namespace

std::optional<std::string> SqliteProvider::WritableFile(const ConnectionString& cs) {
  bool read_only = false;
  std::optional<std::string> path = FileOf(cs, &read_only);
  if (!path || path->empty() || *path == ":memory:" || read_only) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec) || !CanWrite(*path)) return std::nullopt;
  return path;
}

SqliteProvider::SqliteProvider(std::shared_ptr<Dialect> dialect, SqliteOpenHook on_open)
    : dialect_(dialect ? std::move(dialect) : MakePassThroughDialect()),
      on_open_(std::move(on_open)) {}

std::unique_ptr<ProviderSession> SqliteProvider::Open(const ConnectionString& cs,
                                                      std::string_view user,
                                                      std::string_view password,
                                                      const SessionSettings& settings) {
  bool read_only = false;
  const std::optional<std::string> path = FileOf(cs, &read_only);
  if (!path || path->empty()) RaiseOpen("连接字符串中没有指定数据库文件");

  std::string name = *path;
  if (name != ":memory:") {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) {
      RaiseOpen("~$~数据库文件不存在：^|^" + name);
    }
    // The library is built to read "file:" names as URIs, whose parameters could change how the
    // file is opened; a path of the connection string is always a plain file name.
    if (name.starts_with("file:")) name = "./" + name;
  }
  sqlite_internal::OpenMode mode = sqlite_internal::OpenMode::kReadWrite;
  if (name != ":memory:" && !CanWrite(name)) {
    mode = sqlite_internal::OpenMode::kUnwritable;
  } else if (read_only) {
    mode = sqlite_internal::OpenMode::kQueryOnly;
  }
  // Whether the file is a database is the engine's to say, when the session first reads it (an
  // empty file is its empty database): the file is opened and closed only by the engine, which
  // keeps the locks of this process's other connections to it (sqlite_storage.h).
  try {
    return std::make_unique<sqlite_internal::Session>(name, mode, dialect_, on_open_, settings);
  } catch (const DatabaseError& e) {
    if (!e.records().empty() && (e.records().front().native_error & 0xff) == SQLITE_NOTADB) {
      RaiseOpen("~$~不是数据库文件：^|^" + *path);
    }
    throw;
  }
}

void RegisterSqliteProvider(std::shared_ptr<Dialect> dialect, SqliteOpenHook on_open) {
  ProviderRegistry::Instance().Register(
      &MatchesSqlite, std::make_shared<SqliteProvider>(std::move(dialect), std::move(on_open)));
}

std::string SqliteLibraryVersion() { return sqlite3_libversion(); }

}  // namespace orvo::db
