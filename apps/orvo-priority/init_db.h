// init_db.h: `init-db`, a new embedded ERP database.
//
// The database is built under a temporary name next to the target and moved into place only
// when everything succeeded, so a failure never leaves a file behind (an interrupting SIGINT,
// SIGTERM or SIGHUP included; the leftovers of a run killed outright are removed by the next run
// for the same target). An existing file is replaced only when asked; the side files of an
// older database under the target's name are never replayed onto the new file
// (orvo/database_file.h), and the new file passes the engine's integrity check before it
// takes the target's name. With --data the rows of a JSON file are loaded after the demo data, or
// into the empty schema (orvo/database_file.h); a row that does not fit fails the whole
// database.
//
// Thread safety: one call at a time per target path.
#ifndef ORVO_APPS_ORVO_PRIORITY_INIT_DB_H_
#define ORVO_APPS_ORVO_PRIORITY_INIT_DB_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvo/datetime.h"

namespace orvo::cli {

struct InitDbOptions {
  std::string path;
  std::optional<int64_t> lines;  // work-bill lines of the demo data
  std::optional<uint64_t> seed;  // the generator's seed
  std::optional<DateTime> date;  // the "today" of the demo data
  bool empty = false;            // the schema only
  std::optional<std::string> data_file;
  bool force = false;  // replace an existing file
  // Called now and then while the demo data is written: (lines done, lines in all).
  std::function<void(int64_t, int64_t)> progress;
};

// Creates the database. Raises orvo::Error with a one-line reason on any failure; the target
// path is then untouched.
void InitDb(const InitDbOptions& options);

}  // namespace orvo::cli

#endif  // ORVO_APPS_ORVO_PRIORITY_INIT_DB_H_
