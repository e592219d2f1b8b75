// schema/database_file.h: putting a newly built embedded database in place, and checking it.
//
// A new database is built under a temporary name and then moved to its target. The engine keeps
// side files beside a database (its rollback journal, its log and the log's index); they belong
// to the file that wrote them, and left beside a new file of the same name the engine would
// replay them onto it. Replacing a database that connections have open must go through the
// engine, or those connections would go on with the old file and later write its log under the
// new file's name.
//
// Failures raise orvo::Error(5) with a one-line reason.
//
// Thread safety: one call per target at a time.
#ifndef ORVO_SCHEMA_DATABASE_FILE_H_
#define ORVO_SCHEMA_DATABASE_FILE_H_

#include <string>

#include "orvo/database_file.h"

namespace orvo::schema {

// The suffixes of the engine's side files of a database (orvo/database_file.h).
inline constexpr auto& kSideFileSuffixes = kDatabaseSideFileSuffixes;

// Moves the database `built` (closed, complete) to `target`.
// Without `replace`, `target` must not exist (also when it appears during this call): the side
// files of an older database under that name are removed and `built` is renamed. With `replace`,
// an existing database at `target` gets the new content through the engine in one transaction,
// so that its open connections see the old or the new database and never a mix, and `built` is
// removed; any other file at `target` is replaced in one rename, its side files removed first.
// A side file beside `built` (a close that could not write everything back) fails the move.
// On failure `target` is as it was and `built` is left to the caller.
void PlaceDatabaseFile(const std::string& built, const std::string& target, bool replace);

// Brings the embedded database at `path`, made by an older version of the system, up to the
// schema: each table that lacks a column it gained later (LaterColumns) gets it, null in the
// rows already there, with its row of orvo_columns and its indexes. All in one transaction that
// holds the engine's write lock, so that several processes may upgrade one file at once, beside
// servers and writers that have it open: one adds what is missing, the others find nothing left
// to do. A table that the file does not have is left alone. True when the file was changed;
// nothing is written (and no write lock is asked for) when nothing is missing.
bool UpgradeDatabaseFile(const std::string& path);

// Runs the engine's integrity check over the whole database at `path`. Raises orvo::Error with
// the first problem it reports.
void CheckDatabaseIntegrity(const std::string& path);

}  // namespace orvo::schema

#endif  // ORVO_SCHEMA_DATABASE_FILE_H_
