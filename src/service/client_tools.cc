// What the library offers its clients beside the service classes: the embedded database file
// (orvo/database_file.h), the property string (orvo/property_string.h), kept sessions
// (orvo/sessions.h), the catalogs' folders (orvo/locale.h) and the field type names
// (orvo/recordset.h). Each is a thin entry over the subsystem that does the work.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/session_pool.h"
#include "orvo/database_file.h"
#include "orvo/error.h"
#include "orvo/locale.h"
#include "orvo/property_string.h"
#include "orvo/recordset.h"
#include "orvo/sessions.h"
#include "parse/cparse.h"
#include "platform/db/sqlite/sqlite_provider.h"
#include "platform/db/types.h"
#include "platform/resloader/catalog.h"
#include "schema/data_file.h"
#include "schema/database_file.h"
#include "schema/generator.h"

namespace orvo {

void CreateErpDatabaseFile(const ErpDatabaseOptions& options) {
  schema::CreateErpDatabase(options);
}

void LoadDataFile(const std::string& db_path, std::string_view json_text, std::string_view what) {
  schema::LoadDataFile(db_path, json_text, what);
}

void CheckDatabaseIntegrity(const std::string& path) { schema::CheckDatabaseIntegrity(path); }

void PlaceDatabaseFile(const std::string& built, const std::string& target, bool replace) {
  schema::PlaceDatabaseFile(built, target, replace);
}

std::string EmbeddedEngineVersion() { return db::SqliteLibraryVersion(); }

void SetEmbeddedMemoryMapSize(int64_t bytes) { db::SetEmbeddedMemoryMapSize(bytes); }

bool HasDsnProperty(std::string_view dsn, std::string_view key, bool* repeated) {
  if (repeated) *repeated = false;
  CParse parser;
  try {
    parser.ParseString(std::string(dsn));
  } catch (const Error&) {
    // A repeated key: the pairs before it still count.
    if (repeated) *repeated = true;
  }
  return parser.HasProperty(key);
}

void KeepSessions(size_t max_idle) { SessionPool::Instance().Configure(max_idle); }

size_t DefaultKeptSessions() { return SessionPool::DefaultSize(); }

std::vector<std::string> CatalogFolders() { return resloader::CatalogSearchPath(); }

const char* FieldTypeName(int32_t type) {
  return db::DataTypeName(static_cast<db::DataType>(type));
}

}  // namespace orvo
