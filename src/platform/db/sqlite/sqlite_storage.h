// platform/db/sqlite/sqlite_storage.h: values, the column catalogue and the file header of an
// embedded database file, for code that works on the file with SQLite itself (the provider's
// sessions, the schema generator and the data file loader, test fixtures).
//
// Values are bound in the storage form of sql_type.h: a value already converted by ToStorage
// goes in as it is; other values go in the form the provider binds a statement parameter in.
//
// Thread safety: functions without shared state; a handle is used by one thread at a time.
#ifndef ORVO_PLATFORM_DB_SQLITE_SQLITE_STORAGE_H_
#define ORVO_PLATFORM_DB_SQLITE_SQLITE_STORAGE_H_

#include <sqlite3.h>

#include <string>

#include "orvo/variant.h"
#include "platform/db/column_catalogue.h"

namespace orvo::db {

// Binds `value` to parameter `index` (from 1) of `stmt`: Empty, Null and Missing as NULL;
// integers and Booleans (0 or 1) as INTEGER; Double as REAL; Decimal as its exact digits and a
// date as "YYYY-MM-DD HH:MM:SS.fff", both TEXT; text as TEXT. Returns SQLite's result code;
// SQLITE_MISMATCH, without binding, for an object.
int BindStoredValue(sqlite3_stmt* stmt, int index, const Variant& value);

// Reads the column catalogue of `db` into `out` (emptied first). Returns SQLite's result code
// of the call that failed, or SQLITE_OK; a database without orvo_columns fails to prepare.
int ReadColumnCatalogue(sqlite3* db, ColumnCatalogue& out);

// Steps `stmt`, a statement whose rows are (table_name, column_name, ordinal, sql_type) of
// orvo_columns, to its end and adds the rows to `out` in the catalogue's order. Returns
// SQLite's result code of the step that failed, or SQLITE_OK. The statement is not reset.
int AddColumnRows(sqlite3_stmt* stmt, ColumnCatalogue& out);

// Reads the first `size` bytes of the file at `path` into `out` through SQLite's default VFS.
// Returns SQLite's result code: SQLITE_OK when all of them were read, SQLITE_IOERR_SHORT_READ
// (the rest zeros) for a shorter file, SQLITE_CANTOPEN when it cannot be opened.
//
// A database file that connections of this process may have open is never opened and closed
// any other way: the engine's locks on it are POSIX record locks, which the kernel drops, all of
// them, as soon as the process closes any descriptor of the file. Other processes would then
// take this one's connections for gone, and write over or remove the log they are using. The
// VFS knows its own descriptors, and keeps this one open until its connections hold no lock.
int ReadFileHeader(const std::string& path, unsigned char* out, int size);

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_SQLITE_SQLITE_STORAGE_H_
