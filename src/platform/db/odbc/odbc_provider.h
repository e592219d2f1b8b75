// platform/db/odbc/odbc_provider.h: the access layer's provider over ODBC (unixODBC).
//
// It serves two kinds of connection string (see odbc_connect_string.h): OLE DB strings for SQL
// Server (Provider=SQLOLEDB[.n], SQLNCLI..., MSOLEDBSQL...), mapped onto the ODBC driver that
// ORVO_ODBC_DRIVER names (FreeTDS by default), and Provider=MSDASQL, whose rest goes to the
// driver manager unchanged.
//
// Text crosses the driver as UTF-8 through the narrow calls for FreeTDS (told ClientCharset=UTF-8)
// and the SQLite driver, and as UTF-16 through the wide calls for any other driver of the SQL
// Server mapping (Microsoft's follows the process's locale in its narrow calls); a pass-through
// string uses the narrow calls unless ORVO_ODBC_WIDE=1. The process's locale is never changed.
//
// A session:
//   - sets the login timeout (ConnectionTimeout, or "Connect Timeout" of the string; 0 is no
//     limit), the query timeout of every statement (CommandTimeout) and the transaction
//     isolation (IsolationLevel: 256, 4096, 65536, 1048576);
//   - runs a batch as the server receives it and reads every one of its results; a failed
//     statement anywhere in the batch fails Execute with every diagnostic record, after the
//     batch has been read to its end;
//   - reads decimals exactly, dates and times as dates, text as UTF-8, NULL as Null, and reports
//     each column's ADO type and the database's type ("decimal(28,10)");
//   - answers the provider properties "DBMS Name", "DBMS Version", "Multiple Results" (1 or 0),
//     "Like Escape Clause" ("Y"/"N"), "Integrity Enhancement Facility" (Boolean), the four
//     function masks (32-bit) and a few names of the server, from the driver's information calls;
//   - uses manual commit for BeginTransaction, and ends the transaction on the connection.
//
// When the driver says the database is SQLite (the SQLite ODBC driver on a database file), the
// session speaks the dialect the provider was made with (SqliteOptions; the system registers the
// embedded engine's T-SQL dialect): the library's T-SQL is translated statement by statement, the
// dialect's SQL functions and collation are loaded through the driver's LoadExt option (the
// module named by ORVO_TSQL_EXTENSION, or the one installed with the system), and the declared
// types of orvo_columns give the results their T-SQL types.
//
// Thread safety: the provider may open sessions from any thread at once; one session is used by
// one thread at a time.
#ifndef ORVO_PLATFORM_DB_ODBC_ODBC_PROVIDER_H_
#define ORVO_PLATFORM_DB_ODBC_ODBC_PROVIDER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/db/provider.h"

namespace orvo::db {

class Dialect;

class OdbcProvider : public Provider {
 public:
  // What a session on SQLite behind the driver speaks: the dialect, and the extension module
  // that holds its functions (empty: none is loaded). Without a dialect (and not required), the
  // text goes to the driver as it stands, as to any other database.
  struct SqliteOptions {
    std::shared_ptr<Dialect> dialect;
    std::string extension;
    bool extension_required = false;  // an empty `extension` then fails the Open
    // When `extension` is empty: asked for it on the first Open, so that a process that never
    // opens an ODBC session does not look for the module; its answer is kept.
    std::function<std::string()> find_extension;
  };
  // Without options, SQLite behind the driver gets the text as it stands.
  OdbcProvider() = default;
  explicit OdbcProvider(SqliteOptions sqlite) : sqlite_(std::move(sqlite)) {}

  std::string_view Name() const override { return "ODBC"; }
  // Opens a session; raises DatabaseError with the driver's records (or the provider's own
  // record for a string it cannot map) when the connection cannot be made.
  std::unique_ptr<ProviderSession> Open(const ConnectionString& cs, std::string_view user,
                                        std::string_view password,
                                        const SessionSettings& settings) override;

 private:
  const std::string& Extension();

  SqliteOptions sqlite_;
  std::once_flag found_;
};

// Registers a provider with `sqlite` for the Provider values "sqloledb...", "sqlncli...",
// "msoledbsql..." and "msdasql...". Registering again replaces the provider. The system
// registers it with the T-SQL dialect and its extension module (service/registration.cc).
void RegisterOdbcProvider(OdbcProvider::SqliteOptions sqlite = {});

// The SQLite extension module that a session on SQLite loads: ORVO_TSQL_EXTENSION when set,
// otherwise OrvoMWBPriority/liborvo_tsql_ext.so in the folder of the binary that holds this
// code (the system library, installed or in the build tree; for a program linked with its own
// copy, the library folder of the program's prefix) when that file is there; empty when neither
// is known.
std::string TsqlExtensionPath();

}  // namespace orvo::db

#endif  // ORVO_PLATFORM_DB_ODBC_ODBC_PROVIDER_H_
