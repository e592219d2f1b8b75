// orvo/database_file.h: the embedded engine's database file, made, filled, checked and put in
// place by a client.
//
// A client that runs on the embedded engine (a database file opened as "Provider=SQLite;Data
// Source=PATH" in the property string's ConnectString) makes a new file with the ERP schema and,
// unless asked for an empty one, demo data that is the same for the same options; loads rows of
// a JSON data file into it; checks it; and moves it to its place. A new database is built under
// a temporary name and moved to its target only when it is complete: the engine keeps side files
// beside a database (kDatabaseSideFileSuffixes) that belong to the file that wrote them, and left
// beside a new file of the same name the engine would replay them onto it.
//
// Failures raise orvo::Error with a one-line reason (these are tools, not service methods).
//
// Thread safety: one call per file at a time; EmbeddedEngineVersion and
// SetEmbeddedMemoryMapSize from any thread.
#ifndef ORVO_DATABASE_FILE_H_
#define ORVO_DATABASE_FILE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "orvo/datetime.h"
#include "orvo/export.h"

namespace orvo {

// The suffixes of the engine's side files of a database: its rollback journal, its log and the
// log's index.
inline constexpr const char* kDatabaseSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

struct ErpDatabaseOptions {
  std::string path;      // the new database file
  int64_t lines = 2000;  // work-bill lines (SHWorkBillEntry rows), 0 or more
  uint64_t seed = 1;     // the same seed, date and lines give the same rows
  DateTime date = DateTime::FromCivil(2026, 12, 18);  // the lines centre on this day
  int spread_days = 10;    // lines start from date - spread to date + spread
  bool empty = false;      // the schema only, no rows
  bool overwrite = false;  // replace an existing file
  // Called now and then while lines are written, and once at the end (done == total).
  std::function<void(int64_t done, int64_t total)> progress;
};

// Makes the database options.path: the ERP schema and, unless options.empty, the demo data
// (work centres and their groups, teams and employees, devices, orders with their work bills and
// routed lines spread over the days around options.date). Raises for an existing file (unless
// options.overwrite) and for a file that cannot be written; a partly written file is removed.
ORVO_API void CreateErpDatabaseFile(const ErpDatabaseOptions& options);

// Loads the rows of the JSON document `json_text` ({"table": [{"column": value, ...}, ...]};
// `what` names it in messages) into the database file at `db_path`, in one transaction. A row
// that does not fit its table raises, naming the table, row and column, and stores nothing.
ORVO_API void LoadDataFile(const std::string& db_path, std::string_view json_text,
                           std::string_view what);

// Runs the engine's integrity check over the whole database at `path`; raises with the first
// problem it reports.
ORVO_API void CheckDatabaseIntegrity(const std::string& path);

// Moves the complete, closed database `built` to `target`. Without `replace`, `target` must not
// exist; with it, an existing database at `target` gets the new content through the engine in
// one transaction (its open connections see the old or the new database, never a mix). On
// failure `target` is as it was and `built` is left to the caller.
ORVO_API void PlaceDatabaseFile(const std::string& built, const std::string& target, bool replace);

// The version of the embedded engine ("3.40.1").
ORVO_API std::string EmbeddedEngineVersion();

// How many bytes of its file each embedded session opened from now on reads through a memory
// map (0, the default: none). A server whose sessions are kept (orvo/sessions.h) sets it; a
// one-call process leaves it off, since the mapped pages would count in its resident memory.
ORVO_API void SetEmbeddedMemoryMapSize(int64_t bytes);

}  // namespace orvo

#endif  // ORVO_DATABASE_FILE_H_
